/*
 * Holds the sinks to the formatting of a standard stream, by comparing the text that both produce
 * or that reaches the stream behind the sink.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>

#include "base/StreamSink.h"
#include "base/TextSink.h"

namespace marbloon {

namespace {

// What the messages write must read as a stream wrote it.
TEST(TextSink, WritesTextAndNumbersAsAStreamDoes) {
  StringSink sink;
  std::ostringstream stream;
  const std::string path = "a b.png";
  const std::uint64_t big = std::numeric_limits<std::uint64_t>::max();
  // The magnitude of this minimum, 9223372036854775808, does not fit the signed type, so a sink
  // that simply negated it before writing digits would overflow.
  const std::int64_t small = std::numeric_limits<std::int64_t>::min();
  const std::size_t more = 3;
  sink << "tick " << big << ' ' << small << " " << path << " (" << more << ") " << 0 << "\n";
  stream << "tick " << big << ' ' << small << " " << path << " (" << more << ") " << 0 << "\n";
  EXPECT_EQ(sink.text(), stream.str());
}

TEST(StreamSink, PassesTextToItsStream) {
  std::ostringstream stream;
  StreamSink sink(stream);
  sink << "beep at tick " << 42u << "\n";
  EXPECT_EQ(stream.str(), "beep at tick 42\n");
}

}  // namespace

}  // namespace marbloon

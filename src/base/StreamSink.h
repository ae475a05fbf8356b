#pragma once

#include <ostream>

#include "base/TextSink.h"

namespace marbloon {

// A sink that writes to a C++ stream, flushing at each line's end as std::endl did; for the
// native program's standard output and error and for tests.
class StreamSink final : public TextSink {
 public:
  explicit StreamSink(std::ostream& stream) : stream_(stream) {}
  void write(std::string_view text) override {
    stream_ << text;
    if (!text.empty() && text.back() == '\n') stream_.flush();
  }

 private:
  std::ostream& stream_;
};

}  // namespace marbloon

#include "session/Recording.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marbloon::session {

using namespace marbloon::pc;

namespace {

std::string Sample() {
  RecordingWriter writer;
  std::string text = writer.Header(786520, std::vector<std::uint8_t>{0x4c, 0x04, 0x00, 0xff});
  text += writer.Line(0, KeyTyped{{'1', 0x02}});
  text += writer.Line(3, ClockTicks{1});
  text += writer.Line(3, MouseMoved{-4, 2});
  text += writer.Line(4, MouseButtons{1});
  text += writer.Line(9, ClockTicks{5});
  RecordingEnd end;
  end.idle = 11;
  end.how = RecordingEnd::How::kStopped;
  end.status = 143;
  end.screen = 0x5f3e00aa;
  return text + writer.End(end);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(Recording, WhatIsWrittenReadsBack) {
  const std::string text = Sample();
  EXPECT_EQ(Lines(text)[0], "marbloon recording 1");
  EXPECT_EQ(Lines(text)[3].substr(0, 12), "0 key 31 02 ");
  const Recording r = ParseRecording(text);
  EXPECT_EQ(r.startTick, 786520u);
  EXPECT_EQ(r.file, (std::vector<std::uint8_t>{0x4c, 0x04, 0x00, 0xff}));
  ASSERT_EQ(r.changes.size(), 5u);
  const std::vector<std::pair<std::uint64_t, Change>> expected = {{0, KeyTyped{{'1', 0x02}}},
                                                                  {3, ClockTicks{1}},
                                                                  {3, MouseMoved{-4, 2}},
                                                                  {4, MouseButtons{1}},
                                                                  {9, ClockTicks{5}}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(r.changes[i].idle, expected[i].first) << i;
    EXPECT_TRUE(r.changes[i].change == expected[i].second) << i;
    EXPECT_EQ(r.changes[i].line, static_cast<int>(i) + 4);
  }
  ASSERT_TRUE(r.end);
  EXPECT_EQ(r.end->idle, 11u);
  EXPECT_EQ(r.end->how, RecordingEnd::How::kStopped);
  EXPECT_EQ(r.end->status, 143);
  EXPECT_EQ(r.end->screen, 0x5f3e00aau);

  RecordingWriter none;
  EXPECT_FALSE(ParseRecording(none.Header(0, std::nullopt)).file);
  RecordingWriter empty;
  EXPECT_EQ(ParseRecording(empty.Header(0, std::vector<std::uint8_t>{})).file,
            std::vector<std::uint8_t>{});
}

// A held key's repeats are kept apart from presses, and so is their taking back, so that a
// replay leaves in the keyboard buffer what the window left.
TEST(Recording, RepeatsAndTheirTakingBackReadBack) {
  RecordingWriter writer;
  std::string text = writer.Header(0, std::nullopt);
  text += writer.Line(0, KeyTyped{{'4', 0x05}});
  text += writer.Line(12, KeyTyped{{'4', 0x05}, true});
  text += writer.Line(15, RepeatsTakenBack{});
  EXPECT_EQ(Lines(text)[4].substr(0, 13), "12 repeat 34 ");
  EXPECT_EQ(Lines(text)[5].substr(0, 11), "3 takeback ");
  const Recording r = ParseRecording(text);
  ASSERT_EQ(r.changes.size(), 3u);
  EXPECT_TRUE(r.changes[0].change == (Change{KeyTyped{{'4', 0x05}, false}}));
  EXPECT_TRUE(r.changes[1].change == (Change{KeyTyped{{'4', 0x05}, true}}));
  EXPECT_TRUE(r.changes[2].change == Change{RepeatsTakenBack{}});
  EXPECT_EQ(r.changes[2].idle, 15u);
}

TEST(Recording, CutAtTheEndOfALineReadsAsFarAsItGoes) {
  const std::vector<std::string> lines = Lines(Sample());
  for (std::size_t keep = 3; keep < lines.size(); ++keep) {
    const Recording r =
        ParseRecording(Join(std::vector<std::string>(lines.begin(), lines.begin() + keep)));
    EXPECT_FALSE(r.end) << keep;
    EXPECT_EQ(r.changes.size(), keep - 3);
    EXPECT_EQ(r.lines, static_cast<int>(keep));
  }
}

TEST(Recording, DamageIsNamedWithItsLine) {
  const std::vector<std::string> lines = Lines(Sample());
  const std::string good = Join(lines);
  auto edited = [&](std::size_t index, const std::string& line, bool resign = false) {
    std::vector<std::string> copy = lines;
    copy[index] = line;
    return resign ? ResignRecording(Join(copy)) : Join(copy);
  };
  auto swapped = [&](std::size_t a, std::size_t b) {
    std::vector<std::string> copy = lines;
    std::swap(copy[a], copy[b]);
    return Join(copy);
  };
  auto without = [&](std::size_t index) {
    std::vector<std::string> copy = lines;
    copy.erase(copy.begin() + static_cast<std::ptrdiff_t>(index));
    return Join(copy);
  };
  // A change line, given a valid check: what the reader makes of its content.
  auto change = [&](const std::string& content) { return edited(5, content + " 0000", true); };

  struct Case {
    const char* name;
    std::string text;
    int line;
    const char* says;
  } cases[] = {
      {"empty", "", 1, "the file is empty"},
      {"random bytes", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), 1,
       "not a Marbloon recording"},
      {"a script", "0 key 1\n+5 end\n", 1, "not a Marbloon recording"},
      {"another version", "marbloon recording 2\n" + good.substr(good.find('\n') + 1), 1,
       "version \"2\""},
      {"only the first line, cut", "marbloon recording 1", 1, "cut short"},
      {"no start", "marbloon recording 1\n", 2, "before its start"},
      {"a line cut in the middle", good.substr(0, good.size() - 6), 9, "cut short"},
      {"a change line cut in the middle", Join({lines[0], lines[1], lines[2]}) + "3 tic", 4,
       "cut short"},
      {"an edited key", edited(3, "0 key 32 02" + lines[3].substr(11)), 4, "check does not match"},
      {"an edited start", edited(1, "start 786521" + lines[1].substr(12)), 2,
       "check does not match"},
      {"an edited file", edited(2, "file 4 4c0400fe" + lines[2].substr(15)), 3,
       "check does not match"},
      {"two lines swapped", swapped(5, 6), 6, "check does not match"},
      {"a line lost", without(4), 5, "check does not match"},
      {"no check", edited(4, "3 tick 5"), 5, "no check"},
      {"a control byte", edited(4, "3 tick\t" + lines[4].substr(7)), 5, "a byte"},
      {"a line after the end", good + lines[4] + "\n", 10, "after the end"},
      {"an unknown change", change("1 jump 3"), 6, "unknown change \"jump\""},
      {"no change", change("1"), 6, "expected \"IDLES CHANGE"},
      {"a negative idle step", change("-1 tick"), 6, "the idles since the line before"},
      {"a leading zero", change("01 tick"), 6, "the idles since the line before"},
      {"a huge idle step", change("99999999999999999999 tick"), 6, "the idles since"},
      {"no ticks", change("1 tick 0"), 6, "at least a tick"},
      {"a day of ticks", change("1 tick 1573040"), 6, "the ticks"},
      {"a key of one digit", change("1 key 1 02"), 6, "the character must be 2 hexadecimal"},
      {"a key in capitals", change("1 key 4A 02"), 6, "the character must be 2 hexadecimal"},
      {"a key without scan code", change("1 key 31"), 6, "IDLES key|repeat CHARACTER SCAN"},
      {"a wild motion", change("1 move 70000 0"), 6, "the motion must be"},
      {"minus zero", change("1 move -0 0"), 6, "the motion must be"},
      {"a third button", change("1 buttons 4"), 6, "the buttons"},
      {"two blanks", change("1  tick"), 6, "unknown change \"\""},
      {"an end of a third kind", edited(8, "2 end crash 0 5f3e00aa 0000", true), 9,
       "\"exit\" or \"stop\""},
      {"a status out of range", edited(8, "2 end stop 256 5f3e00aa 0000", true), 9, "the status"},
      {"a short screen check", edited(8, "2 end stop 0 5f3e00 0000", true), 9, "screen's check"},
      {"a file of the wrong size", edited(2, "file 5 4c0400ff 0000", true), 3, "10 hexadecimal"},
      {"a file without its size", edited(2, "file 0000", true), 3, "\"file none\" or"},
      {"a file in capitals", edited(2, "file 4 4C0400FF 0000", true), 3, "hexadecimal digits"},
      {"a start past midnight", edited(1, "start 1573040 0000", true), 2, "the start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ParseRecording(c.text);
      ADD_FAILURE() << "read without complaint";
    } catch (const RecordingError& e) {
      EXPECT_EQ(e.line(), c.line) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
    }
  }
}

TEST(Recording, WindowsLineEndsAreTaken) {
  std::string text = Sample();
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(ParseRecording(crlf).changes.size(), 5u);
}

}  // namespace
}  // namespace marbloon::session

#include "session/Recording.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marbloon::session {

using namespace marbloon::pc;

namespace {

// Nine lines: three of header, five changes and the end. Tests pick them by index from 0, so
// lines[3] is the key, lines[4] the first tick and lines[8] the end; a change added or moved here
// shifts the indices and line numbers of the damage cases. The idles passed in count from the
// start of the run, but the text holds steps: 0, 3, 3, 4, 9 and the end's 11 are written as 0, 3,
// 0, 1, 5 and 2.
std::string Sample() {
  RecordingWriter writer;
  std::string text = writer.header(786520, std::vector<std::uint8_t>{0x4c, 0x04, 0x00, 0xff});
  text += writer.line(0, KeyTyped{{'1', 0x02}});
  text += writer.line(3, ClockTicks{1});
  text += writer.line(3, MouseMoved{-4, 2});
  text += writer.line(4, MouseButtons{1});
  text += writer.line(9, ClockTicks{5});
  RecordingEnd end;
  end.idle = 11;
  end.how = RecordingEnd::How::kStopped;
  end.status = 143;
  end.screen = 0x5f3e00aa;
  return text + writer.end(end);
}

// The recording in `text`, which must read.
Recording Read(const std::string& text) {
  // An EXPECT, since ASSERT cannot be used in a function that returns a value. After a failure the
  // caller goes on with an empty Recording, so tests assert the number of changes before they
  // index them.
  Result<Recording> r = ParseRecording(text);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? std::move(r).value() : Recording{};
}

// The text must end in a newline. Only then does the last find give a real position and bring
// start to text.size(); with npos, end + 1 would wrap to 0 and the loop would begin again.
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

// Undoes Lines. The last line gets its newline too, so a text cut within a line has to be made by
// adding the piece after the join.
std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(Recording, WhatIsWrittenReadsBack) {
  const std::string text = Sample();
  EXPECT_EQ(Lines(text)[0], "marbloon recording 2");
  // The character is written as its code in hexadecimal, '1' as 31, followed by the scan code. The
  // comparison stops before the line's check.
  EXPECT_EQ(Lines(text)[3].substr(0, 12), "0 key 31 02 ");
  const Recording r = Read(text);
  EXPECT_EQ(r.startTick, 786520u);
  EXPECT_EQ(r.file, (std::vector<std::uint8_t>{0x4c, 0x04, 0x00, 0xff}));
  ASSERT_EQ(r.changes.size(), 5u);
  // Idles as the reader gives them back, summed from the steps in the text: the last is 0 + 3 + 0
  // + 1 + 5 = 9.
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

  // No file and a file of no bytes are different things and must stay so: the first reads back as
  // an unset optional, the second as an empty vector.
  RecordingWriter none;
  EXPECT_FALSE(Read(none.header(0, std::nullopt)).file);
  RecordingWriter empty;
  EXPECT_EQ(Read(empty.header(0, std::vector<std::uint8_t>{})).file, std::vector<std::uint8_t>{});
}

// A held key's repeats are kept apart from presses, and so is their taking back, so that a
// replay leaves in the keyboard buffer what the window left.
TEST(Recording, RepeatsAndTheirTakingBackReadBack) {
  RecordingWriter writer;
  std::string text = writer.header(0, std::nullopt);
  text += writer.line(0, KeyTyped{{'4', 0x05}});
  text += writer.line(12, KeyTyped{{'4', 0x05}, true});
  text += writer.line(15, RepeatsTakenBack{});
  // Steps again: the repeat at idle 12 follows the key at 0, and the taking back at 15 follows the
  // repeat, which leaves 3.
  EXPECT_EQ(Lines(text)[4].substr(0, 13), "12 repeat 34 ");
  EXPECT_EQ(Lines(text)[5].substr(0, 11), "3 takeback ");
  const Recording r = Read(text);
  ASSERT_EQ(r.changes.size(), 3u);
  EXPECT_TRUE(r.changes[0].change == (Change{KeyTyped{{'4', 0x05}, false}}));
  EXPECT_TRUE(r.changes[1].change == (Change{KeyTyped{{'4', 0x05}, true}}));
  EXPECT_TRUE(r.changes[2].change == Change{RepeatsTakenBack{}});
  EXPECT_EQ(r.changes[2].idle, 15u);
}

// Cut at the end of a line (a killed program) or in the middle of one (a full disk): the whole
// lines still read, the half line is left out and said.
TEST(Recording, CutShortReadsAsFarAsItGoes) {
  const std::vector<std::string> lines = Lines(Sample());
  for (std::size_t keep = 3; keep < lines.size(); ++keep) {
    const std::string whole = Join(std::vector<std::string>(lines.begin(), lines.begin() + keep));
    for (const std::string& half : {std::string(), lines[keep].substr(0, 3), lines[keep]}) {
      SCOPED_TRACE(std::to_string(keep) + " lines and \"" + half + "\"");
      const Recording r = Read(whole + half);
      EXPECT_FALSE(r.end);
      EXPECT_EQ(r.changes.size(), keep - 3);
      EXPECT_EQ(r.lines, static_cast<int>(keep));
      EXPECT_EQ(r.cutInLine, !half.empty());
    }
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
      {"another version", "marbloon recording 3\n" + good.substr(good.find('\n') + 1), 1,
       "version \"3\"; this program reads versions 1 to 2"},
      {"only the first line, cut", "marbloon recording 2", 1, "cut short"},
      {"no start", "marbloon recording 2\n", 2, "before its start"},
      {"the start cut in the middle", lines[0] + "\nstart 78", 2, "cut short"},
      {"the file cut in the middle", Join({lines[0], lines[1]}) + "file 4 4c", 3, "cut short"},
      {"half a line after the end", good + "0 k", 10, "cut short"},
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
      {"no ticks", change("1 tick 0"), 6, "the ticks must be a whole number from 1"},
      {"a gap no run makes", change("65 tick"), 6,
       "the idles since the line before must be a whole number from 0 to 64"},
      {"more idles than ticks allow", edited(3, "64 key 31 02 0000", true), 5,
       "a run idles at most 64 times a tick"},
      {"a run of one", change("1 run 1"), 6, "the run must be a whole number from 2 to 182"},
      {"a run too long", change("1 run 183"), 6, "the run must be"},
      {"a run with ticks", change("1 run 5 2"), 6, "expected \"IDLES run IDLES_IN_A_ROW\""},
      {"a day of ticks", change("1 tick 1573040"), 6, "the ticks"},
      {"a key of one digit", change("1 key 1 02"), 6, "the character must be 2 hexadecimal"},
      {"a key in capitals", change("1 key 4A 02"), 6, "the character must be 2 hexadecimal"},
      {"a key without scan code", change("1 key 31"), 6, "IDLES key CHARACTER SCAN"},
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
    const Result<Recording> r = ParseRecording(c.text);
    ASSERT_FALSE(r.ok()) << "read without complaint";
    EXPECT_EQ(r.error().rfind("line " + std::to_string(c.line) + ": ", 0), 0u) << r.error();
    EXPECT_NE(r.error().find(c.says), std::string::npos) << r.error();
    EXPECT_EQ(r.error().find('\n'), std::string::npos) << r.error();
  }
}

// A recording holds at most what a real run of a day and an hour records: its ticks, and twice
// as many idles. The line that goes past is refused; one that only reaches it reads.
TEST(Recording, ARecordingCoversAtMostADayAndAnHour) {
  const std::string head = "marbloon recording 2\nstart 0 0000\nfile none 0000\n";
  auto runs = [](std::uint64_t ticks) {
    std::string text;
    for (; ticks >= kMaxRun; ticks -= kMaxRun) text += "1 run " + std::to_string(kMaxRun) + " 0\n";
    if (ticks > 1) text += "1 run " + std::to_string(ticks) + " 0\n";
    if (ticks == 1) text += "1 tick 0\n";
    return text;
  };
  // Idles without ticks, kMaxIdlesPerTick a line.
  auto gaps = [](std::uint64_t idles) {
    std::string text;
    for (; idles >= kMaxIdlesPerTick; idles -= kMaxIdlesPerTick)
      text += std::to_string(kMaxIdlesPerTick) + " takeback 0\n";
    if (idles > 0) text += std::to_string(idles) + " takeback 0\n";
    return text;
  };
  const int headLines = 3;
  const auto runLines = static_cast<int>((kMaxRecordedTicks + kMaxRun - 1) / kMaxRun);
  const std::uint64_t idlesAfterTicks = kMaxRecordedIdles - kMaxRecordedTicks;
  const auto gapLines =
      static_cast<int>((idlesAfterTicks + kMaxIdlesPerTick - 1) / kMaxIdlesPerTick);
  const auto shotLines = static_cast<int>((kMaxRecordedTicks - 40) / kMaxRun + 1);
  struct Case {
    const char* name;
    std::string text;
    int line;  // the line refused; 0: it reads
    const char* says;
  } cases[] = {
      {"every tick there is", runs(kMaxRecordedTicks), 0, ""},
      {"a tick more", runs(kMaxRecordedTicks) + "1 tick 0\n", headLines + runLines + 1,
       "goes on past 1638583 ticks (a day and an hour)"},
      {"many ticks at once", "1 tick 1573039 0\n1 tick 65545 0\n", headLines + 2,
       "goes on past 1638583 ticks"},
      {"runs of the shot game for days", "1 run 40 0\n0 key 32 00 0\n" + runs(100 * kMaxRun * 1000),
       headLines + 2 + shotLines, "goes on past 1638583 ticks"},
      {"every idle there is", runs(kMaxRecordedTicks) + gaps(idlesAfterTicks) + "0 takeback 0\n", 0,
       ""},
      {"an idle more", runs(kMaxRecordedTicks) + gaps(idlesAfterTicks) + "1 takeback 0\n",
       headLines + runLines + gapLines + 1, "goes on past idle 3277166"},
      {"a run past the idles",
       runs(kMaxRecordedTicks - 10) + gaps(idlesAfterTicks) + "1 run 20 0\n",
       headLines + runLines + gapLines + 1, "goes on past idle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<Recording> r = ParseRecording(ResignRecording(head + c.text));
    if (c.line == 0) {
      EXPECT_TRUE(r.ok()) << r.error();
      continue;
    }
    ASSERT_FALSE(r.ok()) << "read without complaint";
    EXPECT_EQ(r.error().rfind("line " + std::to_string(c.line) + ": ", 0), 0u) << r.error();
    EXPECT_NE(r.error().find(c.says), std::string::npos) << r.error();
  }
}

// Idles one after another with a tick and nothing else are one line, of at most kMaxRun: a
// long wait costs a line every ten seconds, not every tick, and reads back tick for tick.
TEST(Recording, TicksInARowAreOneLine) {
  RecordingWriter writer;
  std::string text = writer.header(0, std::nullopt);
  text += writer.line(0, KeyTyped{{'1', 0x02}});
  // 200 idles, 3 to 202, with a tick each. The length of a run is known only once it is over or
  // full, so what a call returns may belong to ticks of earlier calls; only the joined text is
  // meaningful.
  for (std::uint64_t idle = 3; idle < 3 + 200; ++idle) text += writer.line(idle, ClockTicks{1});
  text += writer.line(202, KeyTyped{{'2', 0x03}});  // in the run's last idle, after its tick
  text += writer.line(204, ClockTicks{1});          // alone: a tick line as before
  text += writer.line(204, MouseButtons{1});
  text += writer.line(205, ClockTicks{1});
  text += writer.line(206, ClockTicks{2});  // more than a tick ends a run
  RecordingEnd end;
  end.idle = 207;
  text += writer.end(end);
  const std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), 12u);
  // The full run covers idles 3 to 184 and the next starts one later, at 185, with the 18 left
  // over. Steps count from a run's last idle, so the key at 202 is 0 away. The ticks at 204 and
  // 205 stay apart because the buttons come between them.
  const char* expected[] = {"3 run 182 ",   "1 run 18 ", "0 key 32 03 ", "2 tick ",
                            "0 buttons 1 ", "1 tick ",   "1 tick 2 ",    "1 end exit 0 00000000 "};
  for (std::size_t i = 0; i < std::size(expected); ++i)
    EXPECT_EQ(lines[i + 4].substr(0, lines[i + 4].size() - 4), expected[i]) << i;

  const Recording r = Read(text);
  ASSERT_EQ(r.changes.size(), 8u);
  EXPECT_EQ(r.changes[1].idle, 3u);
  EXPECT_EQ(r.changes[1].run, 182u);
  EXPECT_EQ(r.changes[2].idle, 185u);
  // 185 + 18 - 1: the first idle counts as part of the run.
  EXPECT_EQ(r.changes[2].lastIdle(), 202u);
  EXPECT_EQ(r.changes[3].idle, 202u);
  EXPECT_EQ(r.end->idle, 207u);
  EXPECT_EQ(WriteRecording(r), text);
}

// A recording of the first version, every tick a line of its own, still reads and replays;
// runs are not part of it.
TEST(Recording, TheFirstVersionStillReads) {
  // The same five ticks in a row would be a single run line in version 2; here they make five
  // lines after the three of header.
  RecordingWriter writer(1);
  std::string text = writer.header(786520, std::nullopt);
  for (std::uint64_t idle = 1; idle <= 5; ++idle) text += writer.line(idle, ClockTicks{1});
  EXPECT_EQ(Lines(text)[0], "marbloon recording 1");
  EXPECT_EQ(Lines(text).size(), 8u);
  const Recording r = Read(text);
  EXPECT_EQ(r.version, 1);
  ASSERT_EQ(r.changes.size(), 5u);
  EXPECT_EQ(r.changes[4].idle, 5u);
  EXPECT_EQ(WriteRecording(r), text);

  // The checks are made anew, with x as placeholder, so that the word run itself is refused and
  // not a wrong check.
  const Result<Recording> run = ParseRecording(
      ResignRecording(Join({Lines(text)[0], Lines(text)[1], Lines(text)[2], "1 run 5 x"})));
  ASSERT_FALSE(run.ok());
  EXPECT_NE(run.error().find("line 4: unknown change \"run\""), std::string::npos) << run.error();
}

// The ticket is an optional fourth line, after the file, and moves the changes down by one.
// Anywhere else, or in version 1, the reader takes the line for a change and stumbles over the
// word ticket where the idles should be, which is why those two cases expect a message about
// idles.
TEST(Recording, ARunForABoardCarriesItsTicket) {
  RecordingWriter writer;
  std::string text = writer.header(786520, std::nullopt, "0123456789abcdef");
  text += writer.line(1, ClockTicks{3});
  EXPECT_EQ(Lines(text)[3].substr(0, 24), "ticket 0123456789abcdef ");
  const Recording r = Read(text);
  EXPECT_EQ(r.ticket, "0123456789abcdef");
  ASSERT_EQ(r.changes.size(), 1u);
  EXPECT_EQ(WriteRecording(r), text);
  EXPECT_EQ(Read(Sample()).ticket, "") << "a run for no board has none";

  struct Case {
    const char* name;
    std::vector<std::string> lines;  // re-signed
    const char* error;
  } cases[] = {
      {"no id",
       {"marbloon recording 2", "start 0", "file none", "ticket"},
       "line 4: expected \"ticket ID\""},
      {"not hex",
       {"marbloon recording 2", "start 0", "file none", "ticket 12G4"},
       "line 4: expected \"ticket ID\""},
      {"too long",
       {"marbloon recording 2", "start 0", "file none", "ticket " + std::string(65, 'a')},
       "line 4: expected \"ticket ID\""},
      {"two",
       {"marbloon recording 2", "start 0", "file none", "ticket ab cd"},
       "line 4: expected \"ticket ID\""},
      {"not the fourth line",
       {"marbloon recording 2", "start 0", "file none", "1 tick", "ticket ab"},
       "line 5: the idles since the line before must be a whole number"},
      {"in the first version",
       {"marbloon recording 1", "start 0", "file none", "ticket ab"},
       "line 4: the idles since the line before must be a whole number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = c.lines;
    // Starts at 1 because the first line carries no check. The others need a last field for the
    // re-signing to replace.
    for (std::size_t i = 1; i < lines.size(); ++i) lines[i] += " 0000";  // checks made anew
    const Result<Recording> bad = ParseRecording(ResignRecording(Join(lines)));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().find(c.error), 0u) << bad.error();
  }
}

// As a Windows editor saves a file: CR LF line ends, and UTF-8's byte-order mark before the
// first line, which is no part of it (nor of its check). A mark anywhere else is damage.
TEST(Recording, WindowsLineEndsAndAByteOrderMarkAreTaken) {
  const std::string text = Sample();
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string mark = "\xEF\xBB\xBF";
  const Recording plain = Read(text);
  for (const std::string& variant : {crlf, mark + text, mark + crlf}) {
    SCOPED_TRACE(variant.substr(0, 12));
    const Recording read = Read(variant);
    EXPECT_EQ(read.changes.size(), 5u);
    EXPECT_EQ(read.lines, plain.lines);
    EXPECT_EQ(read.end.has_value(), plain.end.has_value());
  }
  const std::size_t second = text.find('\n') + 1;
  const std::string misplaced[] = {
      mark + mark + text,
      text.substr(0, second) + mark + text.substr(second),
  };
  for (const std::string& variant : misplaced) {
    SCOPED_TRACE(variant.substr(0, 12));
    EXPECT_FALSE(ParseRecording(variant).ok());
  }
  EXPECT_EQ(ParseRecording(mark).error(), "line 1: the file is empty: not a recording");
}

}  // namespace
}  // namespace marbloon::session

/*
 * Checks how HighScores reads and writes its score file, and what it keeps in memory, by running
 * it against an in-memory file system that can be told to fail, cut a write or stop at a chosen
 * call. The file is made of 128-byte records: score then holder's name for the timed game, and the
 * same pair again from byte 256 for the shot game. Table-driven tests lay down a byte image, arm a
 * fault if the case has one, run one operation, then compare the file's bytes, the loaded values
 * and the count of open handles.
 */
#include "scores/HighScores.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "files/MemoryFileSystem.h"
#include "highscores_images.h"

namespace marbloon::scores {

using namespace marbloon::files;

namespace {

using namespace marbloon::scores::images;

using Operation = std::function<void(HighScores&)>;

// Gives a test one empty file system and one HighScores on top of it. The table-driven tests hide
// both behind locals of the same names, so that no case inherits a file, a log or a fault from the
// case before it.
class HighScoresTest : public ::testing::Test {
 protected:
  MemoryFileSystem files;
  // Must stay below files: members are built in the order they are declared, and this one is built
  // from that one.
  HighScores scores{files};
};

TEST_F(HighScoresTest, NoFileLoadsTheDefaultsAndLeavesAnEmptyFile) {
  ASSERT_FALSE(files.exists(kPath));
  scores.LoadHighScores();
  EXPECT_EQ(ValuesOf(scores), kDefaults);
  EXPECT_TRUE(files.exists(kPath));
  EXPECT_TRUE(files.File(kPath).empty());  // a default is never written
  EXPECT_EQ(files.openHandles(), 0u);
}

// Numbers are two bytes, low byte first, so "DC 05" is 0x05DC, or 1500. Bytes beyond the end of
// the file count as zeros: a lone 2A at byte 256 gives the shot score 42, and its name length,
// missing altogether, gives "". A score that isn't positive brings in the default score and the
// default name together, whatever name is stored.
TEST_F(HighScoresTest, FileImagesLoadAsTheseValues) {
  // A name record spends two of its 128 bytes on the length, which leaves 126 for characters; 126
  // is the "7E 00" in the image below.
  const std::string longName(126, 'N');
  struct Case {
    const char* what;
    Bytes image;
    // A stored length is honoured even if the file ends first: length 5 with just "AB" behind it
    // loads as "AB" and three zero bytes. "FF FF" is -1 and "00 80" is -32768, so scores are
    // signed. The image filled with 0x77 would show up as a wrong score or name if a load took in
    // bytes that belong to no field.
    Values values;
  } cases[] = {
      {"empty file", {}, kDefaults},
      {"after one timed save of AB",
       Image(132, {{0, "DC 05"}, {128, "02 00 41 42"}}),
       {1500, "AB", 800, "ZKW"}},
      {"257 bytes: the shot score is byte 256 alone",
       Image(257, {{256, "2A"}}),
       {1100, "ZKW", 42, ""}},
      {"257 bytes ending in a zero", Image(257, {}), kDefaults},
      {"zero score: the stored name gives way to the default",
       Image(388, {{0, "00 00"}, {128, "03 00" + Hex("BOB")}, {256, "10 00"}, {384, "01 00 58"}}),
       {1100, "ZKW", 16, "X"}},
      {"negative scores",
       Image(390, {{0, "FF FF"}, {128, "02 00 58 59"}, {256, "00 80"}, {384, "02 00 58 59"}}),
       kDefaults},
      {"positive score with an empty name",
       Image(130, {{0, "05 00"}, {128, "00 00"}}),
       {5, "", 800, "ZKW"}},
      {"name cut by the end of the file",
       Image(388, {{256, "01 00"}, {384, "05 00 41 42"}}),
       {1100, "ZKW", 1, std::string("AB\0\0\0", 5)}},
      {"name length cut by the end of the file",
       Image(385, {{256, "01 00"}, {384, "03"}}),
       {1100, "ZKW", 1, std::string(3, '\0')}},
      {"longest name",
       Image(256, {{0, "FF 7F"}, {128, "7E 00" + Hex(longName)}}),
       {32767, longName, 800, "ZKW"}},
      {"8-bit characters as typed",
       Image(132, {{0, "01 00"}, {128, "02 00 E9 FC"}}),
       {1, "\xE9\xFC", 800, "ZKW"}},
      {"unused bytes and bytes past record 4 are never read",
       Image(700, {{0, "2C 01"}, {128, "01 00 41"}, {256, "90 01"}, {384, "00 00"}, {600, "FF 00"}},
             0x77),
       {300, "A", 400, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem files;
    files.SetFile(kPath, c.image);
    HighScores scores(files);
    scores.LoadHighScores();
    EXPECT_EQ(ValuesOf(scores), c.values);
    // A load must leave the bytes as they were, even where it replaced a stored score or name with
    // the default in memory.
    EXPECT_EQ(Diff(files.File(kPath), c.image), "");
    EXPECT_EQ(files.openHandles(), 0u);
  }
}

// 127 is the smallest length refused. "FF FF" checks that the length is taken as unsigned, 65535:
// as a signed number it would be -1 and slip under the limit.
TEST_F(HighScoresTest, StoredNameLengthAbove126IsBadRecordLength) {
  struct Case {
    std::size_t offset;
    const char* length;
  } cases[] = {{128, "7F 00"}, {384, "7F 00"}, {128, "00 01"}, {384, "FF FF"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + ": " + c.length);
    MemoryFileSystem files;
    // Both scores are positive, so neither game falls back to its defaults here. In the cases at
    // 384 the timed pair is sound and the fault comes up after it has been read.
    const Bytes image = Image(512, {{0, "10 00"}, {256, "20 00"}, {c.offset, c.length}});
    files.SetFile(kPath, image);
    HighScores scores(files);
    // Puts in memory a value that is neither the default nor in the image, so that a load which
    // stored the timed pair before checking the shot name would show.
    scores.SetBestForTest(HighScores::Board::kTimed, 1234, "OLD");
    try {
      scores.LoadHighScores();
      ADD_FAILURE() << "loaded";
    } catch (const FileError& e) {
      EXPECT_STREQ(e.what(), "Bad record length");
      EXPECT_EQ(e.file(), kPath);
    }
    EXPECT_EQ(ValuesOf(scores), (Values{1234, "OLD", 0, ""}));  // nothing half-loaded
    EXPECT_EQ(Diff(files.File(kPath), image), "");
    EXPECT_EQ(files.openHandles(), 0u);
  }
}

// Log entries are offset+length. A load fetches a name in two steps, length first: "read 128+2"
// and then "read 130+2" for "AB". A save covers its two records in one span, 128 bytes of score
// record plus 2 of length plus the name, so "XYZW" gives 134. Reading and writing inside one
// exclusive open means another copy can't change the file between the two.
TEST_F(HighScoresTest, OperationsReadAndWriteInOrderInsideOneLockedOpen) {
  struct Case {
    const char* what;
    Operation operation;
    std::vector<std::string> log;
  } cases[] = {
      {"load",
       [](HighScores& s) { s.LoadHighScores(); },
       {"open shared", "read 0+2", "read 128+2", "read 130+2", "read 256+2", "read 384+2",
        "read 386+3", "close"}},
      // A save reads what its one write keeps of the two records, then writes them at once.
      {"timed save",
       [](HighScores& s) { s.SaveTimedHighScore(1500, "XYZW"); },
       {"open exclusive", "read 0+134", "write 0+134", "flush", "close"}},
      {"shot save",
       [](HighScores& s) { s.SaveShotHighScore(900, ""); },
       {"open exclusive", "read 256+130", "write 256+130", "flush", "close"}},
      {"timed reset",
       [](HighScores& s) { s.ResetTimedHighScore(); },
       {"open exclusive", "read 0+130", "write 0+130", "flush", "close"}},
      {"shot reset",
       [](HighScores& s) { s.ResetShotHighScore(); },
       {"open exclusive", "read 256+130", "write 256+130", "flush", "close"}},
      {"new best over a lower one",
       [](HighScores& s) { (void)s.StoreNewBest(HighScores::Board::kShot, 901, "NEW"); },
       {"open exclusive", "read 256+133", "write 256+133", "flush", "close"}},
      {"new best that another copy beat meanwhile",
       [](HighScores& s) { (void)s.StoreNewBest(HighScores::Board::kShot, 900, "NEW"); },
       {"open exclusive", "read 256+133", "close"}},
      {"defaults", [](HighScores& s) { s.ApplyHighScoreDefaults(); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem files;
    // The shot best in this image is 900, which decides the last two saves of the table: 901 is
    // written, while 900 merely ties and the file is closed without a write or a flush.
    files.SetFile(kPath, BothGames());
    HighScores scores(files);
    c.operation(scores);
    EXPECT_EQ(files.log(), c.log);
  }
}

// A reset writes the score -1 ("FF FF") and a zero name length; since -1 isn't positive, the next
// load yields the defaults. A write beyond the end of the file fills the gap with zeros, so a shot
// reset on an empty file makes 256 + 128 + 2 = 386 bytes. Old bytes outside the new score, length
// and name survive: "BOB" over "ABCDEFGHIJ" leaves "BOBDEFGHIJ", and the length 3 hides the rest.
TEST_F(HighScoresTest, SavesAndResetsGiveTheseFileImages) {
  const Bytes timedAB = Image(132, {{0, "DC 05"}, {128, "02 00 41 42"}});
  struct Case {
    const char* what;
    Bytes before;
    Operation operation;
    Bytes after;
    Values loaded;  // by a load that follows
  } cases[] = {
      {"timed save of AB on an empty file",
       {},
       [](HighScores& s) { s.SaveTimedHighScore(1500, "AB"); },
       timedAB,
       {1500, "AB", 800, "ZKW"}},
      {"timed reset on an empty file",
       {},
       [](HighScores& s) { s.ResetTimedHighScore(); },
       Image(130, {{0, "FF FF"}, {128, "00 00"}}),
       kDefaults},
      {"shot reset on an empty file",
       {},
       [](HighScores& s) { s.ResetShotHighScore(); },
       Image(386, {{256, "FF FF"}, {384, "00 00"}}),
       kDefaults},
      {"shot save after a timed one keeps the timed records",
       timedAB,
       [](HighScores& s) { s.SaveShotHighScore(6000, "ZED"); },
       Image(389, {{0, "DC 05"}, {128, "02 00 41 42"}, {256, "70 17"}, {384, "03 00 5A 45 44"}}),
       {1500, "AB", 6000, "ZED"}},
      {"a shorter name leaves the old tail behind it",
       Image(140, {{0, "10 00"}, {128, "0A 00" + Hex("ABCDEFGHIJ")}}),
       [](HighScores& s) { s.SaveTimedHighScore(200, "BOB"); },
       Image(140, {{0, "C8 00"}, {128, "03 00" + Hex("BOBDEFGHIJ")}}),
       {200, "BOB", 800, "ZKW"}},
      {"unused bytes are kept",
       BothGames(),
       [](HighScores& s) { s.SaveTimedHighScore(-2, "Q"); },
       Image(400, {{0, "FE FF"}, {128, "01 00 51 42"}, {256, "84 03"}, {384, "03 00" + Hex("CDE")}},
             0xEE),
       {1100, "ZKW", 900, "CDE"}},
      {"an empty name is its two length bytes",
       {},
       [](HighScores& s) { s.SaveShotHighScore(7, ""); },
       Image(386, {{256, "07 00"}, {384, "00 00"}}),
       {1100, "ZKW", 7, ""}},
      {"the longest name fills its record",
       {},
       [](HighScores& s) { s.SaveTimedHighScore(1, std::string(126, 'N')); },
       Image(256, {{0, "01 00"}, {128, "7E 00" + Hex(std::string(126, 'N'))}}),
       {1, std::string(126, 'N'), 800, "ZKW"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem files;
    files.SetFile(kPath, c.before);
    HighScores scores(files);
    c.operation(scores);
    EXPECT_EQ(Diff(files.File(kPath), c.after), "");
    EXPECT_EQ(files.openHandles(), 0u);
    // Needed before comparing values, because a save changes the file and not the scores held in
    // memory.
    scores.LoadHighScores();
    EXPECT_EQ(ValuesOf(scores), c.loaded);
  }
}

TEST_F(HighScoresTest, SavesLeaveMemoryAloneAndResetsBringBackTheDefaults) {
  const Values before{3000, "TIM", 0, ""};
  // Run again before the second reset, since the first one has already replaced the shot score of
  // 0 with its default.
  auto set = [&] { SetValues(scores, before); };
  set();
  scores.SaveTimedHighScore(5000, "NEW");
  scores.SaveShotHighScore(5000, "NEW");
  EXPECT_EQ(ValuesOf(scores), before);

  // The defaults go to whichever game has no positive score: the shot score of 0 becomes 800,
  // while the timed 3000 stays.
  scores.ResetShotHighScore();
  EXPECT_EQ(ValuesOf(scores), (Values{3000, "TIM", 800, "ZKW"}));
  set();
  scores.ResetTimedHighScore();  // the defaults run for both games
  EXPECT_EQ(ValuesOf(scores), kDefaults);
}

// 127 is one over the limit. 300 is 0x012C, whose low byte alone, 44, would look acceptable, and
// 70000 doesn't fit in the two length bytes at all, so the check has to be made on the full length
// of the string.
TEST_F(HighScoresTest, NameLongerThan126IsRefusedBeforeTheFileIsTouched) {
  struct Case {
    bool shot;
    std::size_t length;
    bool fileExists;
  } cases[] = {{false, 127, false}, {true, 127, true}, {false, 300, true}, {true, 70000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shot ? "shot " : "timed ") + std::to_string(c.length));
    MemoryFileSystem files;
    if (c.fileExists) files.SetFile(kPath, BothGames());
    HighScores scores(files);
    const std::string name(c.length, 'L');
    try {
      c.shot ? scores.SaveShotHighScore(100, name) : scores.SaveTimedHighScore(100, name);
      ADD_FAILURE() << "saved";
    } catch (const FileError& e) {
      EXPECT_STREQ(e.what(), "Bad record length");
      EXPECT_EQ(e.file(), kPath);
    }
    // Not even an open is logged, which is why a refused name can't leave a new empty file behind.
    EXPECT_TRUE(files.log().empty());
    EXPECT_EQ(files.exists(kPath), c.fileExists);
    if (c.fileExists) {
      EXPECT_EQ(Diff(files.File(kPath), BothGames()), "");
    }
  }
}

// Tells the fault test which half of the file must survive. A kNone case needs fileUnchanged set,
// because the choice of byte range further down would treat it like kShot.
enum class Game { kTimed, kShot, kNone };

// Fault numbers count calls of that kind: FailRead(3) hits the third read of a load, the
// characters of the timed name, when the timed score has already been read. EAGAIN, a lock held
// elsewhere, gives "Permission denied", whereas EACCES gives "Path/File access error".
TEST_F(HighScoresTest, FaultsEndWithTheirMessageAndSpareTheOtherGame) {
  auto saveTimed = [](HighScores& s) { s.SaveTimedHighScore(4321, "LONGERNAME"); };
  auto saveShot = [](HighScores& s) { s.SaveShotHighScore(4321, "LONGERNAME"); };
  auto load = [](HighScores& s) { s.LoadHighScores(); };
  struct Case {
    const char* what;
    std::function<void(MemoryFileSystem&)> fault;
    Operation operation;
    Game writes;  // the game whose records the operation writes
    // True where the failure comes before the write, or the write itself fails or is put back.
    // False for a failing flush or close: the new records are already in the file by then, so just
    // the other game's half can be compared.
    bool fileUnchanged;
    const char* message;
  } cases[] = {
      {"no space for the records", [](auto& f) { f.FailWrite(1, ENOSPC); }, saveTimed, Game::kTimed,
       true, "Disk full"},
      {"short write, put back", [](auto& f) { f.ShortenWrite(1, 5); }, saveTimed, Game::kTimed,
       true, "Disk full"},
      {"nothing written", [](auto& f) { f.ShortenWrite(1, 0); }, saveShot, Game::kShot, true,
       "Disk full"},
      {"file too large", [](auto& f) { f.FailWrite(1, EFBIG); }, saveShot, Game::kShot, true,
       "Disk full"},
      {"quota", [](auto& f) { f.FailWrite(1, EDQUOT); }, saveTimed, Game::kTimed, true,
       "Disk full"},
      {"read-only file, save", [](auto& f) { f.SetReadOnly(kPath, true); }, saveTimed, Game::kTimed,
       true, "Path/File access error"},
      {"read-only file, reset", [](auto& f) { f.SetReadOnly(kPath, true); },
       [](HighScores& s) { s.ResetShotHighScore(); }, Game::kShot, true, "Path/File access error"},
      {"write refused", [](auto& f) { f.FailWrite(1, EACCES); }, saveShot, Game::kShot, true,
       "Path/File access error"},
      {"the save's read fails", [](auto& f) { f.FailRead(1, EIO); }, saveShot, Game::kShot, true,
       "Device I/O error"},
      {"lock violation on a write", [](auto& f) { f.FailWrite(1, EAGAIN); }, saveTimed,
       Game::kTimed, true, "Permission denied"},
      {"other copy writing, load", [](auto& f) { f.HoldLock(kPath, FileSystem::Lock::kExclusive); },
       load, Game::kNone, true, "Permission denied"},
      {"other copy reading, save", [](auto& f) { f.HoldLock(kPath, FileSystem::Lock::kShared); },
       saveShot, Game::kShot, true, "Permission denied"},
      {"flush with no space", [](auto& f) { f.FailFlush(ENOSPC); }, saveTimed, Game::kTimed, false,
       "Disk full"},
      {"flush fails", [](auto& f) { f.FailFlush(EIO); }, saveShot, Game::kShot, false,
       "Device I/O error"},
      {"close fails after a save", [](auto& f) { f.FailClose(EIO); }, saveTimed, Game::kTimed,
       false, "Device I/O error"},
      {"read fails", [](auto& f) { f.FailRead(3, EIO); }, load, Game::kNone, true,
       "Device I/O error"},
      {"write fails", [](auto& f) { f.FailWrite(1, EIO); }, saveShot, Game::kShot, true,
       "Device I/O error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem files;
    const Bytes before = BothGames();
    files.SetFile(kPath, before);
    c.fault(files);
    HighScores scores(files);
    const Values inMemory{10, "MEM", 20, "ORY"};
    SetValues(scores, inMemory);
    try {
      c.operation(scores);
      ADD_FAILURE() << "no failure";
    } catch (const FileError& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.file(), kPath);
    }
    EXPECT_EQ(files.openHandles(), 0u);
    // Holds for loads as well as saves: a load that fails midway must not have replaced either
    // pair.
    EXPECT_EQ(ValuesOf(scores), inMemory);
    const Bytes after = files.File(kPath);
    if (c.fileUnchanged) {
      EXPECT_EQ(Diff(after, before), "");
    } else {
      // The other game's records, byte for byte.
      const std::size_t from = c.writes == Game::kTimed ? 256 : 0;
      // With the 400-byte image, a timed save must spare bytes 256 to 399 and a shot save bytes 0
      // to 255.
      const std::size_t to = c.writes == Game::kTimed ? before.size() : 256;
      // Guards the iterator arithmetic below, which would run past the end of a file that had
      // become shorter.
      ASSERT_GE(after.size(), to);
      EXPECT_EQ(Diff(Bytes(after.begin() + from, after.begin() + to),
                     Bytes(before.begin() + from, before.begin() + to)),
                "");
    }
  }
}

// The file as a later start of the game loads it.
Values LoadedFrom(const Bytes& image) {
  // A separate file system and HighScores, so the result rests on the bytes alone and not on
  // anything the saving object remembers or on a fault still armed.
  MemoryFileSystem files;
  files.SetFile(kPath, image);
  HighScores scores(files);
  scores.LoadHighScores();
  return ValuesOf(scores);
}

// A save stopped anywhere, by a kill between two calls or by a disk that takes only part of a
// write, leaves the score and its holder both as they were or both as saved.
TEST_F(HighScoresTest, NoKillOrCutWriteSplitsAScoreFromItsHolder) {
  const Bytes before = Image(133, {{0, "2C 01"}, {128, "03 00" + Hex("OLD")}});
  const Values old{300, "OLD", 800, "ZKW"};
  const Values saved{1500, "NEWCOMER", 800, "ZKW"};
  struct Case {
    std::string what;
    std::function<void(MemoryFileSystem&)> fault;
  };
  std::vector<Case> cases;
  // Call 6 lies beyond the last call of a save, so that case runs to its end.
  for (int call = 1; call <= 6; ++call)  // open, read, write, flush, close, none
    cases.push_back({"killed at call " + std::to_string(call),
                     [call](MemoryFileSystem& f) { f.KillAt(call); }});
  // The save is 128 + 2 + 8 = 138 bytes for "NEWCOMER", so counts 0 to 137 try each possible cut.
  // If the name changes, this bound must change with it.
  for (std::size_t count = 0; count < 138; ++count)
    cases.push_back({"write cut after " + std::to_string(count) + " bytes",
                     [count](MemoryFileSystem& f) { f.ShortenWrite(1, count); }});
  // Multiples of 7 take in 133, exactly the old size, and end at 140, the one limit with room for
  // all 138 bytes.
  for (std::size_t limit = 0; limit <= 140; limit += 7)
    cases.push_back({"no room past " + std::to_string(limit) + " bytes",
                     [limit](MemoryFileSystem& f) { f.LimitSize(limit); }});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem files;
    files.SetFile(kPath, before);
    HighScores scores(files);
    c.fault(files);
    std::string failure = "none";
    try {
      (void)scores.StoreNewBest(HighScores::Board::kTimed, 1500, "NEWCOMER");
    } catch (const FileError& e) {
      failure = e.what();
    }
    const Bytes after = files.File(kPath);
    const Values loaded = LoadedFrom(after);
    // Fails on a mixture such as 1500 with "OLD" or 300 with "NEWCOMER". After a kill either whole
    // pair is acceptable, as it depends on whether the write had been made.
    EXPECT_TRUE(loaded == old || loaded == saved) << ::testing::PrintToString(loaded);
    if (failure == "Disk full") {
      EXPECT_EQ(loaded, old);
      // Only bytes past the old end (133) may have come, as zeros.
      EXPECT_EQ(Diff(Bytes(after.begin(), after.begin() + 133), before), "");
      EXPECT_TRUE(std::all_of(after.begin() + 133, after.end(), [](auto b) { return b == 0; }));
    }
    // A call that returns without an error promises that the new best is in the file.
    if (failure == "none") {
      EXPECT_EQ(loaded, saved);
    }
  }
}

// Two copies of the game each beat the best they loaded at the title; whichever saves second
// finds the other's best in the file and keeps the higher one.
TEST_F(HighScoresTest, NewBestIsStoredOnlyOverALowerOne) {
  const Bytes title = Image(133, {{0, "E8 03"}, {128, "03 00" + Hex("OLD")}});  // 1000
  struct Case {
    const char* what;
    Bytes meanwhile;  // what the other copy left in the file
    bool stored;
    Values loaded;  // by the next title
  } cases[] = {
      {"nobody else saved", title, true, {1500, "ACE", 800, "ZKW"}},
      {"a lower best saved meanwhile",
       Image(133, {{0, "B0 04"}, {128, "03 00" + Hex("MID")}}),
       true,
       {1500, "ACE", 800, "ZKW"}},
      {"a higher best saved meanwhile",
       Image(133, {{0, "D0 07"}, {128, "03 00" + Hex("TOP")}}),
       false,
       {2000, "TOP", 800, "ZKW"}},
      {"the same best saved meanwhile",
       Image(134, {{0, "DC 05"}, {128, "04 00" + Hex("TWIN")}}),
       false,
       {1500, "TWIN", 800, "ZKW"}},
      {"reset meanwhile",
       Image(130, {{0, "FF FF"}, {128, "00 00"}}),
       true,
       {1500, "ACE", 800, "ZKW"}},
      {"a best below the defaults",
       Image(133, {{0, "05 00"}, {128, "03 00" + Hex("LOW")}}),
       true,
       {1500, "ACE", 800, "ZKW"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem files;
    files.SetFile(kPath, title);
    HighScores scores(files);
    scores.LoadHighScores();
    // Changes the file behind the object's back: memory still holds 1000, which 1500 beats in all
    // cases. Only a comparison with the score now in the file can turn down 1500 against 2000, or
    // against an equal 1500, where the earlier holder stays.
    files.SetFile(kPath, c.meanwhile);
    EXPECT_EQ(scores.StoreNewBest(HighScores::Board::kTimed, 1500, "ACE"), c.stored);
    EXPECT_EQ(scores.timedHighName(), "ACE");  // the games keep the name they asked for
    if (!c.stored) {
      EXPECT_EQ(Diff(files.File(kPath), c.meanwhile), "");
    }
    // Memory took "ACE" even where nothing was stored, so a fresh load is needed to see whose best
    // the file holds.
    scores.LoadHighScores();
    EXPECT_EQ(ValuesOf(scores), c.loaded);
    EXPECT_EQ(files.openHandles(), 0u);
  }
}

// What the player reads on standard error: the file, the cause, and a way out.
TEST_F(HighScoresTest, ReportsNameTheCauseAndWhatToDo) {
  Bytes noise(512);
  // Record 2 starts at byte 128: 128 * 97 + 13 leaves 0x8D in one byte and the next is 0xEE, so
  // the length reads 0xEE8D, the 61069 in the expected report. Changing either constant changes
  // that text.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 97 + 13);
  struct Case {
    const char* what;
    std::function<void(MemoryFileSystem&)> setUp;
    Operation operation;
    const char* report;
  } cases[] = {
      {"a file of random bytes", [&](auto& f) { f.SetFile(kPath, noise); },
       [](HighScores& s) { s.LoadHighScores(); },
       "Bad record length: marbloon.dat: record 2 gives the holder's name 61069 characters, more "
       "than the 126 a record holds, so this is no score file of the game's, or it is damaged; "
       "move it aside to start afresh with the default best scores (the game never deletes it)"},
      {"another copy holding the file",
       [](auto& f) { f.HoldLock(kPath, FileSystem::Lock::kShared); },
       [](HighScores& s) { s.ResetTimedHighScore(); },
       "Permission denied: marbloon.dat: another copy of the game is using it; let that copy "
       "finish, or close it, and start again"},
      {"a write cut short", [](auto& f) { f.ShortenWrite(1, 40); },
       [](HighScores& s) { s.SaveShotHighScore(900, "CDE"); },
       "Disk full: marbloon.dat: the disk took only 40 of the 133 bytes of the save, so it holds "
       "what it held before; free some space on the disk and play again"},
      {"a write cut short that cannot be put back",
       [](auto& f) {
         f.ShortenWrite(1, 40);
         // Calls are counted across all kinds: open, read, the write cut to 40 bytes, and fourth
         // the write that should put the old bytes back. Stopping there makes the report warn of a
         // damaged record.
         f.KillAt(4);
       },
       [](HighScores& s) { s.SaveShotHighScore(900, "CDE"); },
       "Disk full: marbloon.dat: the disk took only 40 of the 133 bytes of the save, and putting "
       "back what it held failed (marbloon.dat: Input/output error): the record may be damaged; "
       "move the file aside to start afresh if it no longer loads; free some space on the disk "
       "and play again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem files;
    c.setUp(files);
    HighScores scores(files);
    try {
      c.operation(scores);
      ADD_FAILURE() << "no failure";
    } catch (const FileError& e) {
      EXPECT_EQ(e.report(), c.report);
    }
  }
}

// An open creates a missing file, so ENOENT here points to a missing folder, hence "Path not
// found". EWOULDBLOCK is the answer to a lock held elsewhere and shares its message with the lock
// cases above.
TEST_F(HighScoresTest, RefusedOpenGivesThePlatformMessage) {
  struct Case {
    int error;
    const char* message;
  } cases[] = {{ENOENT, "Path not found"},
               {ENOTDIR, "Path not found"},
               {EACCES, "Path/File access error"},
               {EISDIR, "Path/File access error"},
               {EROFS, "Path/File access error"},
               {EMFILE, "Too many files"},
               {ENFILE, "Too many files"},
               {EWOULDBLOCK, "Permission denied"},
               {ENOSPC, "Disk full"},
               {ENAMETOOLONG, "Bad file name"},
               {ELOOP, "Path not found"},
               {EIO, "Device I/O error"},
               {ENXIO, "Device I/O error"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    MemoryFileSystem files;
    files.RefuseOpen(c.error);
    // A path other than the default shows that the error carries the path the object was given.
    HighScores scores(files, "games/marbloon.dat");
    try {
      scores.LoadHighScores();
      ADD_FAILURE() << "opened";
    } catch (const FileError& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.file(), "games/marbloon.dat");
    }
    EXPECT_FALSE(files.exists("games/marbloon.dat"));
  }
}

TEST_F(HighScoresTest, ReadOnlyOrSharedFileStillLoads) {
  files.SetFile(kPath, BothGames());
  files.SetReadOnly(kPath, true);
  // A load opens with a shared lock, which can coexist with another shared one; the same lock held
  // by another copy makes a save fail with "Permission denied".
  files.HoldLock(kPath, FileSystem::Lock::kShared);
  scores.LoadHighScores();
  EXPECT_EQ(ValuesOf(scores), (Values{1500, "AB", 900, "CDE"}));
  EXPECT_EQ(files.openHandles(), 0u);
}

}  // namespace
}  // namespace marbloon::scores

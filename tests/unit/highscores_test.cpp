#include "scores/HighScores.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "files/MemoryFileSystem.h"
#include "highscores_images.h"

namespace marbloon::scores {

using namespace marbloon::files;

namespace {

using namespace marbloon::scores::images;

using Operation = std::function<void(HighScores&)>;

class HighScoresTest : public ::testing::Test {
 protected:
  MemoryFileSystem files;
  HighScores scores{files};
};

TEST_F(HighScoresTest, NoFileLoadsTheDefaultsAndLeavesAnEmptyFile) {
  ASSERT_FALSE(files.Exists(kPath));
  scores.LoadHighScores();
  EXPECT_EQ(ValuesOf(scores), kDefaults);
  EXPECT_TRUE(files.Exists(kPath));
  EXPECT_TRUE(files.File(kPath).empty());  // a default is never written
  EXPECT_EQ(files.openHandles(), 0u);
}

TEST_F(HighScoresTest, FileImagesLoadAsTheseValues) {
  const std::string longName(126, 'N');
  struct Case {
    const char* what;
    Bytes image;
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
    EXPECT_EQ(Diff(files.File(kPath), c.image), "");
    EXPECT_EQ(files.openHandles(), 0u);
  }
}

TEST_F(HighScoresTest, StoredNameLengthAbove126IsBadRecordLength) {
  struct Case {
    std::size_t offset;
    const char* length;
  } cases[] = {{128, "7F 00"}, {384, "7F 00"}, {128, "00 01"}, {384, "FF FF"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + ": " + c.length);
    MemoryFileSystem files;
    const Bytes image = Image(512, {{0, "10 00"}, {256, "20 00"}, {c.offset, c.length}});
    files.SetFile(kPath, image);
    HighScores scores(files);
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
      {"timed save",
       [](HighScores& s) { s.SaveTimedHighScore(1500, "XYZW"); },
       {"open exclusive", "write 0+2", "write 128+6", "flush", "close"}},
      {"shot save",
       [](HighScores& s) { s.SaveShotHighScore(900, ""); },
       {"open exclusive", "write 256+2", "write 384+2", "flush", "close"}},
      {"timed reset",
       [](HighScores& s) { s.ResetTimedHighScore(); },
       {"open exclusive", "write 0+2", "write 128+2", "flush", "close"}},
      {"shot reset",
       [](HighScores& s) { s.ResetShotHighScore(); },
       {"open exclusive", "write 256+2", "write 384+2", "flush", "close"}},
      {"defaults", [](HighScores& s) { s.ApplyHighScoreDefaults(); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem files;
    files.SetFile(kPath, BothGames());
    HighScores scores(files);
    c.operation(scores);
    EXPECT_EQ(files.log(), c.log);
  }
}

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
    scores.LoadHighScores();
    EXPECT_EQ(ValuesOf(scores), c.loaded);
  }
}

TEST_F(HighScoresTest, SavesLeaveMemoryAloneAndResetsBringBackTheDefaults) {
  const Values before{3000, "TIM", 0, ""};
  auto set = [&] { SetValues(scores, before); };
  set();
  scores.SaveTimedHighScore(5000, "NEW");
  scores.SaveShotHighScore(5000, "NEW");
  EXPECT_EQ(ValuesOf(scores), before);

  scores.ResetShotHighScore();
  EXPECT_EQ(ValuesOf(scores), (Values{3000, "TIM", 800, "ZKW"}));
  set();
  scores.ResetTimedHighScore();  // the defaults run for both games
  EXPECT_EQ(ValuesOf(scores), kDefaults);
}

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
    EXPECT_TRUE(files.log().empty());
    EXPECT_EQ(files.Exists(kPath), c.fileExists);
    if (c.fileExists) {
      EXPECT_EQ(Diff(files.File(kPath), BothGames()), "");
    }
  }
}

enum class Game { kTimed, kShot, kNone };

TEST_F(HighScoresTest, FaultsEndWithTheirMessageAndSpareTheOtherGame) {
  auto saveTimed = [](HighScores& s) { s.SaveTimedHighScore(4321, "LONGERNAME"); };
  auto saveShot = [](HighScores& s) { s.SaveShotHighScore(4321, "LONGERNAME"); };
  auto load = [](HighScores& s) { s.LoadHighScores(); };
  struct Case {
    const char* what;
    std::function<void(MemoryFileSystem&)> fault;
    Operation operation;
    Game writes;  // the game whose records the operation writes
    bool fileUnchanged;
    const char* message;
  } cases[] = {
      {"no space for the score", [](auto& f) { f.FailWrite(1, ENOSPC); }, saveTimed, Game::kTimed,
       true, "Disk full"},
      {"no space for the name", [](auto& f) { f.FailWrite(2, ENOSPC); }, saveShot, Game::kShot,
       false, "Disk full"},
      {"short write of the name", [](auto& f) { f.ShortenWrite(2, 5); }, saveTimed, Game::kTimed,
       false, "Disk full"},
      {"nothing of the score written", [](auto& f) { f.ShortenWrite(1, 0); }, saveShot, Game::kShot,
       true, "Disk full"},
      {"file too large", [](auto& f) { f.FailWrite(2, EFBIG); }, saveShot, Game::kShot, false,
       "Disk full"},
      {"quota", [](auto& f) { f.FailWrite(1, EDQUOT); }, saveTimed, Game::kTimed, true,
       "Disk full"},
      {"read-only file, save", [](auto& f) { f.SetReadOnly(kPath, true); }, saveTimed, Game::kTimed,
       true, "Path/File access error"},
      {"read-only file, reset", [](auto& f) { f.SetReadOnly(kPath, true); },
       [](HighScores& s) { s.ResetShotHighScore(); }, Game::kShot, true, "Path/File access error"},
      {"write refused", [](auto& f) { f.FailWrite(2, EACCES); }, saveShot, Game::kShot, false,
       "Path/File access error"},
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
    EXPECT_EQ(ValuesOf(scores), inMemory);
    const Bytes after = files.File(kPath);
    if (c.fileUnchanged) {
      EXPECT_EQ(Diff(after, before), "");
    } else {
      // The other game's records, byte for byte.
      const std::size_t from = c.writes == Game::kTimed ? 256 : 0;
      const std::size_t to = c.writes == Game::kTimed ? before.size() : 256;
      ASSERT_GE(after.size(), to);
      EXPECT_EQ(Diff(Bytes(after.begin() + from, after.begin() + to),
                     Bytes(before.begin() + from, before.begin() + to)),
                "");
    }
  }
}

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
               {EIO, "Device I/O error"},
               {ENXIO, "Device I/O error"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    MemoryFileSystem files;
    files.RefuseOpen(c.error);
    HighScores scores(files, "games/marbloon.dat");
    try {
      scores.LoadHighScores();
      ADD_FAILURE() << "opened";
    } catch (const FileError& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.file(), "games/marbloon.dat");
    }
    EXPECT_FALSE(files.Exists("games/marbloon.dat"));
  }
}

TEST_F(HighScoresTest, ReadOnlyOrSharedFileStillLoads) {
  files.SetFile(kPath, BothGames());
  files.SetReadOnly(kPath, true);
  files.HoldLock(kPath, FileSystem::Lock::kShared);
  scores.LoadHighScores();
  EXPECT_EQ(ValuesOf(scores), (Values{1500, "AB", 900, "CDE"}));
  EXPECT_EQ(files.openHandles(), 0u);
}

}  // namespace
}  // namespace marbloon::scores

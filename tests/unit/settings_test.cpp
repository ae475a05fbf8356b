/*
 * Checks how settings travel from TOML text to the options a run uses. ReadSettings turns text
 * into a Settings value or one line of error, LoadSettings finds the file and expands its folders,
 * and ApplySettings fills a parsed command line with what that line left open.
 * CheckSettingsDataDir comes after that merge, because a folder named on the command line excuses
 * a missing one in the file. Folder rules take a FolderEnvironment built by the test, so the
 * Windows and the XDG rules can both be tried on one system.
 */
#include "run/Settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "files/Folders.h"
#include "live/KeyMapping.h"
#include "run/CommandLine.h"
#include "run/DataFolder.h"
#include "temp_folder.h"

namespace marbloon::run {
namespace {

namespace fs = std::filesystem;

TEST(Settings, TheFileOfDefaultsReadsBackAsTheDefaults) {
  // Windows's file names its own folders, where the XDG ones mean nothing.
  FolderEnvironment windows;
  // A filled appData is the only difference between the two environments, and it alone turns the
  // text to Windows's wording.
  windows.system.appData = "C:\\Users\\Ann\\AppData\\Roaming";
  const struct {
    const char* what;
    FolderEnvironment env;
    const char* names;
    // Must be absent from the text, so a default file that mixes the folders of both systems
    // fails.
    const char* namesNot;
  } systems[] = {
      {"XDG", {}, "$XDG_CONFIG_HOME", "%APPDATA%"},
      {"Windows", windows, "%APPDATA%\\Marbloon\\marbloon.toml", "XDG"},
  };
  for (const auto& system : systems) {
    SCOPED_TRACE(system.what);
    const std::string text = DefaultSettingsText(system.env);
    Result<Settings> read = ReadSettings(text, "marbloon.toml");
    ASSERT_TRUE(read) << read.error();
    // Ties the written defaults to the ones in the struct: changing a value in one place and not
    // in the other fails here.
    EXPECT_TRUE(*read == Settings{});
    EXPECT_NE(text.find(system.names), std::string::npos) << text;
    EXPECT_EQ(text.find(system.namesNot), std::string::npos) << text;
    for (const char* key :
         {"scale", "aspect", "fullscreen", "mute", "volume", "pause-on-focus-loss", "crt",
          "data-dir", "xdg-data", "screenshots", "board", "player", "ghost", "[keys]", "left",
          "right", "fire", "pause", "leave"}) {
      SCOPED_TRACE(key);
      // The newline in front asks for the key at the very start of a line, so a key that is only
      // mentioned in a "# ..." comment does not count.
      EXPECT_NE(text.find(std::string("\n") + key), std::string::npos) << "every setting is there";
    }
  }
  EXPECT_TRUE(ReadSettings("", "empty.toml")) << "an empty file is all defaults";
}

TEST(Settings, GoodFilesSetWhatTheySay) {
  using live::PlayAction;
  // Joins the names of an action's keys with single spaces in the order they are held, so right =
  // ["d", "pad:rb"] compares as "d pad:rb".
  auto keys = [](const Settings& s, PlayAction action) {
    std::string names;
    for (const live::KeyBinding& key : s.window.keys.keys(action))
      names += (names.empty() ? "" : " ") + live::KeyName(key);
    return names;
  };
  struct Case {
    const char* what;
    const char* text;
    // A std::function, because the checks on keys capture the lambda above and a capturing lambda
    // does not convert to a plain function pointer.
    std::function<void(const Settings&)> check;
  } cases[] = {
      {"the window",
       "scale = 3\naspect = \"square\"\nfullscreen = true\nmute = true\nvolume = 40\n"
       "crt = \"scanlines\"\npause-on-focus-loss = false\n",
       [](const Settings& s) {
         EXPECT_EQ(s.window.scale, 3);
         EXPECT_TRUE(s.window.squareAspect);
         EXPECT_TRUE(s.window.fullscreen);
         EXPECT_TRUE(s.window.mute);
         EXPECT_EQ(s.window.volume, 40);
         EXPECT_EQ(s.window.crt, live::Crt::kScanlines);
         EXPECT_FALSE(s.window.pauseOnFocusLoss);
       }},
      {"the folders and the board",
       "data-dir = \"~/scores\"\nscreenshots = \"/tmp/shots\"\nboard = \"scores.example:7411\"\n"
       "player = \"Ad\xc3\xa9 L. \xe3\x81\x82\"\nghost = \"best\"\n",
       [](const Settings& s) {
         EXPECT_EQ(s.ghost, "best");
         EXPECT_EQ(s.dataDir, "~/scores");
         // Not in this file, so it keeps its default; a file that gives data-dir may not turn
         // xdg-data on as well.
         EXPECT_FALSE(s.xdgData);
         EXPECT_EQ(s.screenshots, "/tmp/shots");
         EXPECT_EQ(s.board, "scores.example:7411");
         // Letters outside ASCII must come through byte for byte; the ban on control characters in
         // a name must not catch UTF-8 bytes from 0x80 up.
         EXPECT_EQ(s.player, "Ad\xc3\xa9 L. \xe3\x81\x82");
       }},
      {"Windows paths as TOML writes them",
       "data-dir = 'C:\\Users\\ada'\nscreenshots = \"D:\\\\Pictures\"\n",
       [](const Settings& s) {
         // TOML's single quotes keep a backslash as it is, while in double quotes two of them make
         // one. The C++ literals double each backslash once more.
         EXPECT_EQ(s.dataDir, "C:\\Users\\ada");
         EXPECT_EQ(s.screenshots, "D:\\Pictures");
       }},
      {"an IPv6 board", "board = \"[::1]:80\"\nxdg-data = true\n",
       [](const Settings& s) {
         // The brackets keep the address's own colons apart from the one before the port.
         EXPECT_EQ(s.board, "[::1]:80");
         EXPECT_TRUE(s.xdgData);
       }},
      {"keys, one or a list; the others keep their defaults",
       "[keys]\nleft = \"a\"\nright = [\"d\", \"pad:rb\"]\n",
       [&keys](const Settings& s) {
         // The new key replaces the default ones and is not added to them, and a single string
         // works like a list of one.
         EXPECT_EQ(keys(s, PlayAction::kLeft), "a");
         EXPECT_EQ(keys(s, PlayAction::kRight), "d pad:rb");
         EXPECT_EQ(keys(s, PlayAction::kFire), "0 kp0 space");
         EXPECT_EQ(keys(s, PlayAction::kLeave), "q");
       }},
      {"a default key given a new job, and its old job given new keys",
       "keys.fire = [\"left\", \"lctrl\"]\nkeys.left = [\"4\", \"kp4\"]\n",
       [&keys](const Settings& s) {
         // The file gives "left" to fire before it gives the left action other keys. A clash can
         // therefore be judged only once the whole table is read; judged entry by entry, this good
         // file would be refused.
         EXPECT_EQ(keys(s, PlayAction::kFire), "left lctrl");
         EXPECT_EQ(keys(s, PlayAction::kLeft), "4 kp4");
       }},
      {"comments and blank lines", "# volume = 3\n\n  volume = 7 # quiet\n",
       [](const Settings& s) { EXPECT_EQ(s.window.volume, 7); }},
      {"a byte-order mark, as Windows editors save", "\xEF\xBB\xBFvolume = 8\r\n",
       [](const Settings& s) { EXPECT_EQ(s.window.volume, 8); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<Settings> read = ReadSettings(c.text, "good.toml");
    // Leaves the whole test at the first refused file, since the check below dereferences the
    // result.
    ASSERT_TRUE(read) << read.error();
    c.check(*read);
  }
}

// Each message starts with the file's name and a line counted from 1, so the scale after two blank
// lines is reported at f.toml:3. For a list spread over lines it is the line of the faulty
// element: "shift" stands on the third line, although its key starts on the second.
TEST(Settings, ABadFileIsOneLineWithItsLineAndWhatWasExpected) {
  // Ends the message when a double-quoted folder was spoilt by TOML's escapes. That happens in two
  // ways: the parser refuses the escape, as with \g, or it takes it and the folder's name then
  // holds a control character, as when the \t of "D:\temp" becomes a tab.
  const std::string hint =
      "; in double quotes a backslash starts an escape: write a Windows path in single quotes "
      "('C:\\Users\\ada') or with / (\"C:/Users/ada\")";
  struct Case {
    std::string text;
    std::string message;  // the whole message, or how toml++'s own words begin
    // When false, only the start of the message is compared, so a long list of keys need not be
    // repeated and the library may word its part differently.
    bool whole = true;
  } cases[] = {
      {"scale = 3\nsize = 2\n",
       "f.toml:2: unknown setting \"size\" (marbloon --write-config shows them all)"},
      {"\n\nscale = 17\n", "f.toml:3: scale wants a whole number from 0 to 16, not 17"},
      {"scale = \"big\"\n", "f.toml:1: scale wants a whole number from 0 to 16, not \"big\""},
      {"volume = -1\n", "f.toml:1: volume wants a whole number from 0 to 100, not -1"},
      {"volume = 50.5\n", "f.toml:1: volume wants a whole number from 0 to 100, not 50.5"},
      {"aspect = \"16:9\"\n", "f.toml:1: aspect wants \"4:3\" or \"square\", not \"16:9\""},
      {"mute = \"yes\"\n", "f.toml:1: mute wants true or false, not \"yes\""},
      {"fullscreen = 1\n", "f.toml:1: fullscreen wants true or false, not 1"},
      {"pause-on-focus-loss = []\n",
       "f.toml:1: pause-on-focus-loss wants true or false, not an array"},
      {"crt = \"blur\"\n", "f.toml:1: crt wants \"none\" or \"scanlines\", not \"blur\""},
      {"data-dir = 3\n", "f.toml:1: data-dir wants a folder's name, not 3"},
      {"data-dir = \"/x\"\n\nxdg-data = true\n",
       "f.toml:3: data-dir and xdg-data both say where the scores live; give one"},
      {"board = \"scores.example\"\n",
       "f.toml:1: board wants \"host:port\" with a port from 1 to 65535, or \"\", not "
       "\"scores.example\""},
      {"board = \"host:0\"\n",
       "f.toml:1: board wants \"host:port\" with a port from 1 to 65535, or \"\", not "
       "\"host:0\""},
      {"player = \"tab\\there\"\n",
       "f.toml:1: player wants a name of at most 126 characters without control characters, "
       "not \"tab\\x09here\""},
      {"keys = 4\n", "f.toml:1: keys wants a table of left, right, fire, pause and leave, not 4"},
      {"[keys]\njump = \"x\"\n",
       "f.toml:2: unknown setting \"keys.jump\": the keys are left, right, fire, pause and leave"},
      {"[keys]\nleft = []\n", "f.toml:2: keys.left wants one key or more, not []"},
      {"[keys]\nleft = [\"a\",\n  \"shift\"]\n",
       "f.toml:3: keys.left wants a key: a-z, 0-9, kp0-kp9, f1-f11, space, enter, tab, "
       "backspace, escape, left, right, up, down, insert, delete, home, end, pageup, pagedown, "
       "kpenter, kpplus, kpminus, kpmultiply, kpdivide, kpperiod, lctrl, lshift, lalt, rctrl, "
       "rshift, ralt, or a controller's pad:x, pad:y, pad:lb, pad:rb; not \"shift\""},
      {"[keys]\nleft = \"a\"\nfire = [\"space\", \"a\"]\n",
       "f.toml:3: keys.fire: the key \"a\" is left already"},
      {"[keys]\nfire = [\"left\"]\n",
       "f.toml:1: keys.left keeps its default keys, but the key \"left\" is fire already; give "
       "keys.left as well"},
      // What the file holds is shown, never sent to the terminal: a line end, a carriage
      // return, ESC (a title change, a screen clear), the other C0 bytes and DEL.
      {"\"two\\nlines\" = 1\n",
       "f.toml:1: unknown setting \"two\\x0alines\" (marbloon --write-config shows them all)"},
      {"\"\\u001b]0;owned\\u0007\\u001b[2J\" = 1\n",
       "f.toml:1: unknown setting \"\\x1b]0;owned\\x07\\x1b[2J\" (marbloon --write-config shows "
       "them all)"},
      {"aspect = \"4:3\\r\\u007f\"\n",
       "f.toml:1: aspect wants \"4:3\" or \"square\", not \"4:3\\x0d\\x7f\""},
      {"[keys]\n\"le\\tft\" = \"a\"\n",
       "f.toml:2: unknown setting \"keys.le\\x09ft\": the keys are left, right, fire, pause and "
       "leave"},
      {"[keys]\nleft = \"a\\u001bb\"\n", "f.toml:2: keys.left wants a key: ", false},
      {"player = \"" + std::string(60, 'x') + "\\n\"\n",
       "f.toml:1: player wants a name of at most 126 characters without control characters, not "
       "\"" +
           std::string(40, 'x') + "...\""},
      // A Windows path in double quotes: TOML's escapes, and how to write it instead.
      {"data-dir = \"C:\\Users\\ada\"\n",
       "f.toml:1: Error while parsing unicode scalar sequence: expected hex digit, saw 's'" + hint},
      {"\nscreenshots = \"C:\\games\"\n",
       "f.toml:2: Error while parsing string: unknown escape sequence '\\g'" + hint},
      {"screenshots = \"D:\\temp\"\n",
       "f.toml:1: screenshots wants a folder's name, not \"D:\\x09emp\"" + hint},
      {"data-dir = \"\\\\server\\new\"\n",
       "f.toml:1: data-dir wants a folder's name, not \"\\server\\x0aew\"" + hint},
      // toml++'s own words, with the line.
      {"volume = 3\nvolume = 4\n", "f.toml:2: ", false},
      {"scale = \n", "f.toml:1: ", false},
      {"name = \"\x1b]0;owned\x07\"\n", "f.toml:1: ", false},
      {"\x7f = 1\n", "f.toml:1: ", false},
      // A letter where a blank may stand: toml++ 3.3 did not know whether it was one.
      {"\xc3\xa9 = 1\n", "f.toml:1: ", false},
      {"volume = 1 \xe3\x81\x82\n", "f.toml:1: ", false},
      {"[keys]\n\xef\xba\xbf = 1\n", "f.toml:2: ", false},
      {"volume = 1\xc2\xa0\n", "f.toml:1: ", false},
      // A table's name that does not start as a name: toml++ 3.3 took it on trust.
      {"[", "f.toml:1: ", false},
      {"[\n", "f.toml:1: ", false},
      {"volume = 3\n[\r\n", "f.toml:2: ", false},
      {"[ ?]\n", "f.toml:1: ", false},
      {"[[ #]]\n", "f.toml:1: ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Settings> read = ReadSettings(c.text, "f.toml");
    ASSERT_FALSE(read);
    if (c.whole) {
      EXPECT_EQ(read.error(), c.message);
    } else {
      // Searching backwards from position 0 can match only at position 0, so this asks whether the
      // error starts with the message.
      EXPECT_EQ(read.error().rfind(c.message, 0), 0u) << read.error();
    }
    for (char ch : read.error()) {
      // Plain char may be signed. Without the cast a UTF-8 byte such as 0xc3 could be negative and
      // would fail the comparison with 0x20 although it is no control byte.
      const auto byte = static_cast<unsigned char>(ch);
      EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << "a raw control byte in: " << read.error();
    }
  }

  // The file's name as given, its control bytes shown as well.
  Result<Settings> named = ReadSettings("scale = 17\n", "odd\nname\x1b.toml");
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error(),
            "odd\\x0aname\\x1b.toml:1: scale wants a whole number from 0 to 16, not 17");
}

// Gives each test a temporary folder, made before it and removed with everything in it afterwards,
// so the tests can write real files and leave nothing behind.
class SettingsFiles : public ::testing::Test {
 protected:
  void SetUp() override { dir = MakeTempFolder("marbloon-settings"); }
  void TearDown() override { fs::remove_all(dir); }
  // Makes the parent folders first, since an ofstream does not create them. The unnamed stream
  // closes at the end of its statement, so the text is in the file before the test reads it back.
  // An existing file is overwritten.
  void write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
  }
  std::string dir;
};

// The environment with HOME and XDG_CONFIG_HOME as given (null for unset).
FolderEnvironment Env(const char* home, const char* xdgConfigHome = nullptr) {
  FolderEnvironment env;
  env.home = home;
  env.xdgConfigHome = xdgConfigHome;
  return env;
}

// The XDG rule for the default file's place, Linux's own.
TEST_F(SettingsFiles, TheDefaultFileIsWhereXdgSays) {
  EXPECT_EQ(DefaultSettingsPath(Env("/home/ada")), "/home/ada/.config/marbloon/marbloon.toml");
  // The slash at the end of the variable must not be doubled in the path.
  EXPECT_EQ(DefaultSettingsPath(Env("/home/ada", "/cfg/")), "/cfg/marbloon/marbloon.toml");
  EXPECT_EQ(DefaultSettingsPath(Env("/home/ada", "relative")),
            "/home/ada/.config/marbloon/marbloon.toml")
      << "XDG ignores a relative path";
  // With neither variable there is no default place, and the empty path says so.
  EXPECT_EQ(DefaultSettingsPath(Env(nullptr)), "");

  // An empty name asks for the default file. Nothing has been written yet, so the defaults come
  // back without an error.
  Result<Settings> none = LoadSettings("", Env(dir.c_str()));
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(*none == Settings{});

  write(dir + "/.config/marbloon/marbloon.toml", "volume = 30\n");
  Result<Settings> home = LoadSettings("", Env(dir.c_str()));
  ASSERT_TRUE(home) << home.error();
  EXPECT_EQ(home->window.volume, 30);
  // Both files exist from here on, with 30 under .config and 20 under the XDG folder; reading 20
  // shows that XDG_CONFIG_HOME comes before the home folder.
  write(dir + "/xdg/marbloon/marbloon.toml", "volume = 20\n");
  const std::string xdgDir = dir + "/xdg";
  Result<Settings> xdg = LoadSettings("", Env(dir.c_str(), xdgDir.c_str()));
  ASSERT_TRUE(xdg) << xdg.error();
  EXPECT_EQ(xdg->window.volume, 20);
  // The file has to go first, because the next write makes a folder of the same name by putting a
  // file inside it.
  fs::remove(dir + "/.config/marbloon/marbloon.toml");
  write(dir + "/.config/marbloon/marbloon.toml/inside", "");
  ASSERT_FALSE(LoadSettings("", Env(dir.c_str()))) << "a default that is a folder is no file";
}

// On every system: a default file that is not there is the defaults, a given one must be, and
// a folder in place of either is refused with a line that says so. The folder the system
// names for the player's settings (Windows's) stands in for any default folder.
TEST_F(SettingsFiles, TheDefaultFileIsOptionalAGivenOneIsNot) {
  FolderEnvironment env;
  env.system.appData = dir;
  const std::string path = DefaultSettingsPath(env);
  // The Windows folder is spelled "Marbloon", where the XDG one is "marbloon". JoinPath builds the
  // expected path with the same separator rule on every system.
  EXPECT_EQ(path, files::JoinPath(files::JoinPath(dir, "Marbloon"), "marbloon.toml"));
  Result<Settings> none = LoadSettings("", env);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(*none == Settings{});
  write(path, "volume = 30\n");
  Result<Settings> there = LoadSettings("", env);
  ASSERT_TRUE(there) << there.error();
  EXPECT_EQ(there->window.volume, 30);

  const std::string other = files::JoinPath(dir, "other.toml");
  write(other, "volume = 10\nscale = 99\n");
  Result<Settings> bad = LoadSettings(other, env);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), other + ":2: scale wants a whole number from 0 to 16, not 99");

  // The same absence that is fine for the default file is an error here, since somebody asked for
  // this file by name.
  Result<Settings> missing = LoadSettings(files::JoinPath(dir, "nothing.toml"), env);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("nothing.toml"), std::string::npos) << missing.error();

  struct Case {
    const char* what;
    // Empty for the default file. The other case names that same path outright, so both must end
    // in the same message.
    std::string given;
  } cases[] = {{"the default file", ""}, {"a given file", path}};
  fs::remove(path);
  fs::create_directories(path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<Settings> folder = LoadSettings(c.given, env);
    ASSERT_FALSE(folder) << "a folder is no settings file";
    EXPECT_EQ(folder.error(),
              "cannot read the settings \"" + path + "\": it is a folder, not a file");
  }
}

// The file's values differ from the defaults, which shows for each option whether it came from the
// line, from the file or from neither. The line must be parsed before ApplySettings, which fills
// the gaps and leaves given options alone: scale stays 2 against the file's 4, while the square
// aspect is taken over.
TEST(Settings, TheCommandLineWinsOverTheFile) {
  Settings file;
  file.window.scale = 4;
  file.window.volume = 20;
  file.window.squareAspect = true;
  file.window.fullscreen = true;
  file.xdgData = true;
  file.screenshots = "/shots";
  file.board = "boards.example:8080";
  file.player = "Ann";
  file.ghost = "best";
  // Drops the default "q" first, so that the action starts with no keys before escape is bound.
  file.window.keys.clear(live::PlayAction::kLeave);
  ASSERT_TRUE(file.window.keys.bind(live::PlayAction::kLeave, *live::ParseKeyName("escape")));

  CommandLine line = ParseCommandLine({"--scale", "2", "--volume=70", "--data-dir", "/d", "--board",
                                       "http://127.0.0.1:9", "--ghost", "mine.txt"})
                         .value();
  ApplySettings(file, line);
  EXPECT_EQ(line.board, "http://127.0.0.1:9");
  EXPECT_EQ(line.player, "Ann") << "the file's name, where the line gives none";
  EXPECT_EQ(line.ghost, "mine.txt");
  EXPECT_EQ(line.window.scale, 2);
  EXPECT_EQ(line.window.volume, 70);
  EXPECT_TRUE(line.window.squareAspect) << "the file's, where the line says nothing";
  EXPECT_TRUE(line.window.fullscreen);
  EXPECT_EQ(line.dataDir, "/d");
  // The two settings exclude each other, so a folder given on the line must switch off the file's
  // xdg-data too and not merely fill in dataDir.
  EXPECT_FALSE(line.xdgData) << "--data-dir overrides the file's xdg-data";
  EXPECT_EQ(line.screenshotsDir, "/shots");
  EXPECT_TRUE(line.window.keys == file.window.keys);

  // An empty line gives nothing, so the file's values come through, including the xdg-data that
  // --data-dir held back above.
  CommandLine plain = ParseCommandLine({}).value();
  ApplySettings(file, plain);
  EXPECT_TRUE(plain.xdgData);
  EXPECT_EQ(plain.window.scale, 4);
  EXPECT_EQ(plain.ghost, "best");

  // A folder from the file is named as the file's in a message.
  file.xdgData = false;
  file.dataDir = "/no/such/folder";
  CommandLine fromFile = ParseCommandLine({}).value();
  ApplySettings(file, fromFile);
  // The message speaks of "the settings' data-dir", so the merged line has to remember that its
  // folder came from the file and not from --data-dir.
  const Result<files::DataFolder> folder = ChooseDataFolder(fromFile, FolderEnvironment{});
  ASSERT_FALSE(folder) << "accepted";
  EXPECT_EQ(folder.error(),
            "the settings' data-dir \"/no/such/folder\": No such file or directory");
}

// A data-dir that is not there is the settings file's fault, told with its line, unless the
// command line names the folder instead.
TEST_F(SettingsFiles, AMissingDataDirIsTheFilesLine) {
  fs::create_directories(dir + "/home/scores");
  write(dir + "/home/file", "");
  const std::string home = dir + "/home";
  FolderEnvironment env = Env(home.c_str());
#ifdef _WIN32
  // The path goes into the TOML text in single quotes, so the backslashes of a Windows path need
  // no escaping.
  const std::string mine = home;  // no "~/" on Windows
#else
  // The text says ~/gone, but the expected message shows the home folder in full, so the check
  // expands the name with the env it is given.
  const std::string mine = "~";
#endif
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> args;
    std::string message;  // empty when the folder is fine
  } cases[] = {
      {"there", "data-dir = '" + mine + "/scores'\n", {}, ""},
      {"none", "volume = 3\n", {}, ""},
      {"the current folder", "data-dir = \"\"\n", {}, ""},
      {"not there",
       "volume = 3\n\ndata-dir = '" + mine + "/gone'\n",
       {},
       "s.toml:3: data-dir \"" + home + "/gone\": No such file or directory"},
      {"a file",
       "data-dir = '" + home + "/file'\n",
       {},
       "s.toml:1: data-dir \"" + home + "/file\" is not a folder"},
      {"--data-dir wins", "data-dir = \"/gone\"\n", {"--data-dir", home}, ""},
      {"--xdg-data wins", "data-dir = \"/gone\"\n", {"--xdg-data"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reading succeeds even for a folder that is not there. Whether that matters is known only
    // after the command line is merged, which is why the check is a separate step.
    Result<Settings> read = ReadSettings(c.text, "s.toml");
    ASSERT_TRUE(read) << read.error();
    CommandLine line = ParseCommandLine(c.args).value();
    ApplySettings(*read, line);
    // Needs both values: the settings for the line of data-dir, and the merged command line to
    // tell whether --data-dir or --xdg-data has replaced it.
    Status checked = CheckSettingsDataDir(*read, line, env);
    // A success becomes the empty string, so good and bad cases share one comparison.
    EXPECT_EQ(checked ? std::string() : checked.error(), c.message);
  }
}

#ifndef _WIN32
// A data-dir through a link another user may have planted is refused with the file's line and
// the walk's reason, not a bare "Permission denied".
TEST_F(SettingsFiles, ADataDirThroughAnotherUsersLinkIsTheFilesLine) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  constexpr uid_t kNobody = 65534;
  fs::create_directories(dir + "/scores");
  fs::create_directory(dir + "/shared");
  // Open to every user with the sticky bit set, as /tmp is: a place where somebody else could
  // leave a link. The mode is set by a call of its own because the umask trims the one a new
  // folder gets.
  ASSERT_EQ(::chmod((dir + "/shared").c_str(), 01777), 0);
  fs::create_symlink(dir + "/scores", dir + "/shared/theirs");
  // lchown changes the owner of the link itself; chown would follow it and give away the scores
  // folder instead.
  ASSERT_EQ(::lchown((dir + "/shared/theirs").c_str(), kNobody, kNobody), 0);
  Result<Settings> read = ReadSettings("\ndata-dir = '" + dir + "/shared/theirs'\n", "s.toml");
  ASSERT_TRUE(read) << read.error();
  CommandLine line;
  ApplySettings(*read, line);
  // The folder's path is absolute, so the home given here plays no part in it.
  const Status checked = CheckSettingsDataDir(*read, line, Env("/h"));
  ASSERT_FALSE(checked);
  // The line is 2 because the text starts with an empty one. What follows the prefix is left open
  // apart from the advice looked for below.
  const std::string prefix = "s.toml:2: data-dir \"" + dir + "/shared/theirs\": ";
  EXPECT_EQ(checked.error().rfind(prefix, 0), 0u) << checked.error();
  EXPECT_NE(checked.error().find("Remove the link"), std::string::npos) << checked.error();
}
#endif

// The function gets the text and the home folder as arguments, so no file is read here, and an
// empty result means no pictures folder. Quoted values are unescaped: $HOME/My \"Pics\" gives
// /home/ada/My "Pics". $HOME counts only as a whole name, so $HOMEX/p is neither under home nor
// absolute and is dropped.
TEST(Settings, ThePicturesFolderIsReadAsTheDesktopsToolsReadIt) {
  struct Case {
    const char* what;
    const char* text;
    const char* folder;
  } cases[] = {
      {"under home", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n",
       "/home/ada/Bilder"},
      {"absolute", "XDG_PICTURES_DIR=\"/srv/pics\"\n", "/srv/pics"},
      {"a comment is not a setting", "# XDG_PICTURES_DIR=\"$HOME/Old\"\n", ""},
      {"the home folder itself means none", "XDG_PICTURES_DIR=\"$HOME/\"\n", ""},
      {"escapes", "XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"\n", "/home/ada/My \"Pics\""},
      {"the last one counts", "XDG_PICTURES_DIR=\"$HOME/A\"\nXDG_PICTURES_DIR=\"$HOME/B\"\n",
       "/home/ada/B"},
      {"neither $HOME nor absolute", "XDG_PICTURES_DIR=\"Pictures\"\n", ""},
      {"$HOMEX is not $HOME", "XDG_PICTURES_DIR=\"$HOMEX/p\"\n", ""},
      {"none", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PicturesFolderInUserDirs(c.text, "/home/ada"), c.folder);
  }
}

// Walks down the order of choice by taking away one source at a time: the setting, the desktop's
// user-dirs.dirs, XDG_PICTURES_DIR and last the folder of the scores.
TEST_F(SettingsFiles, ScreenshotsGoWhereTheSettingOrTheDesktopSays) {
  fs::create_directories(dir + "/home/Bilder");
  fs::create_directories(dir + "/env");
  const std::string home = dir + "/home";
  write(home + "/.config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  files::DataFolder scores{dir + "/scores", false};
  FolderEnvironment env;
  env.home = home.c_str();
  const std::string envPictures = dir + "/env";
  env.xdgPicturesDir = envPictures.c_str();
  EXPECT_EQ(ChooseScreenshotFolder(scores, env), home + "/Bilder") << "the desktop's file first";
  // No test step makes home/shots, so the setting is taken without asking whether the folder
  // exists, while the desktop's folder is passed over once it is gone.
  EXPECT_EQ(ChooseScreenshotFolder(scores, env, "~/shots"), home + "/shots") << "the setting wins";
  fs::remove(home + "/Bilder");
  EXPECT_EQ(ChooseScreenshotFolder(scores, env), envPictures) << "a folder that is not there";
  // With the variable unset as well, the scores' folder is what remains.
  env.xdgPicturesDir = nullptr;
  EXPECT_EQ(ChooseScreenshotFolder(scores, env), dir + "/scores");
}

// A settings file's folder as the player meant it: the home folder and, on Windows, the
// environment's variables, which no shell expanded.
TEST(Settings, FoldersExpandTheHomeAndOnWindowsVariables) {
  // Stands in for the environment. HOME ends in a slash to show that "~/scores" does not get two,
  // and EMPTY differs from an unset name: it expands to nothing, where %NOPE% is an error.
  const VariableLookup variables = [](const std::string& name) -> std::optional<std::string> {
    if (name == "HOME") return "/home/ada/";
    if (name == "USERPROFILE") return "C:\\Users\\Ada";
    if (name == "APPDATA") return "C:\\Users\\Ada\\AppData\\Roaming";
    if (name == "EMPTY") return "";
    return std::nullopt;
  };
  struct Case {
    const char* path;
    // Chooses the rule by argument and not by the system the test runs on, so both sets of cases
    // run everywhere.
    bool windows;
    const char* expanded;  // null for a failure
    const char* failure = "";
  } cases[] = {
      {"~/scores", false, "/home/ada/scores"},
      {"~", false, "/home/ada"},
      {"~ada/scores", false, "~ada/scores"},  // another user's home is not looked up
      {"/srv/~/x", false, "/srv/~/x"},
      {"%APPDATA%/x", false, "%APPDATA%/x"},  // a "%" is a name's own on Linux
      {"~/scores", true, "C:\\Users\\Ada/scores"},
      {"~\\scores", true, "C:\\Users\\Ada\\scores"},
      {"%APPDATA%\\Marbloon", true, "C:\\Users\\Ada\\AppData\\Roaming\\Marbloon"},
      {"%USERPROFILE%\\%APPDATA%", true, "C:\\Users\\Ada\\C:\\Users\\Ada\\AppData\\Roaming"},
      {"D:\\100%", true, "D:\\100%"},
      {"D:\\50%\\%", true, "D:\\50%\\%"},
      {"D:\\%%", true, "D:\\%%"},
      {"%EMPTY%x", true, "x"},
      {"D:\\%NOPE%\\x", true, nullptr, "%NOPE% is not set"},
  };
  // On Windows "~" is USERPROFILE even though HOME is set too. A "%" that encloses no name stays
  // as written: the one in D:\100% has no partner, the pair in %% holds nothing, and the pair in
  // D:\50%\% holds only a backslash.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.windows ? " on Windows" : ""));
    Result<std::string> got = ExpandSettingsPath(c.path, c.windows, variables);
    if (c.expanded) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.expanded);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.failure);
    }
  }
  // No home: "~/" stays, as a shell leaves it.
  const VariableLookup none = [](const std::string&) { return std::optional<std::string>(); };
  EXPECT_EQ(*ExpandSettingsPath("~/x", false, none), "~/x");
}

// ReadSettings keeps "~/scores" as written, as an earlier test shows; the expansion belongs to
// LoadSettings, which knows the environment.
TEST_F(SettingsFiles, ALoadedFilesFoldersAreExpanded) {
  const std::string home = dir + "/home";
  const std::string path = dir + "/s.toml";
  write(path, "volume = 3\ndata-dir = '~/scores'\nscreenshots = '~/shots'\n");
  Result<Settings> loaded = LoadSettings(path, Env(home.c_str()));
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->dataDir, home + "/scores");
  EXPECT_EQ(loaded->screenshots, home + "/shots");
  // Where the system names an AppData folder, Windows's rule: a variable that is not set is
  // the file's fault, on its line.
  FolderEnvironment windows = Env(home.c_str());
  // Filling in appData is enough to switch to the Windows rule, on Linux too.
  windows.system.appData = dir + "/AppData";
  write(path, "volume = 3\ndata-dir = '%MARBLOON_NOT_SET%\\scores'\n");
  Result<Settings> unset = LoadSettings(path, windows);
  ASSERT_FALSE(unset);
  // The setting is quoted as the file has it, unexpanded, and the reason then names the variable
  // that failed.
  EXPECT_EQ(unset.error(),
            path + ":2: data-dir \"%MARBLOON_NOT_SET%\\scores\": %MARBLOON_NOT_SET% is not set");
}

}  // namespace
}  // namespace marbloon::run

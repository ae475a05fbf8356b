/*
 * Checks how the command line and the environment together decide where scores and screenshots go.
 * Arguments pass through ParseCommandLine and then ChooseDataFolder, which yields a path and
 * whether that folder is to be created on use; ChooseScreenshotFolder takes that result as its
 * fallback. The tests fill FolderEnvironment by hand and walk tables of cases: XDG variables,
 * folders named by the system, and bad input. Several also check that choosing a folder leaves the
 * disk untouched.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run/CommandLine.h"
#include "run/DataFolder.h"
#include "temp_folder.h"

namespace marbloon::run {

using namespace marbloon::files;

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// The folder for a line the test knows to be good.
files::DataFolder Chosen(const Args& args, const FolderEnvironment& env) {
  // The streamed message is evaluated only when the expectation fails, so error() is asked for
  // just when there is an error. A failed expectation does not stop the test; the early return
  // keeps *line from being dereferenced and hands the caller an empty folder to compare.
  const Result<CommandLine> line = ParseCommandLine(args);
  EXPECT_TRUE(line) << line.error();
  if (!line) return {};
  Result<files::DataFolder> folder = ChooseDataFolder(*line, env);
  EXPECT_TRUE(folder) << folder.error();
  return folder ? *folder : files::DataFolder{};
}

// Each test gets a fresh temporary folder holding a subfolder "scores" and an ordinary file
// "plain". Names such as "home", "xdg" or "missing" are not created here, so a test can use them
// as paths that do not exist.
class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = MakeTempFolder("marbloon-folder");
    dir = pattern;
    fs::create_directory(dir + "/scores");
    std::ofstream(dir + "/plain") << "not a folder";
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string dir;
};

// A --data-dir value comes back character for character, trailing slash included, with create
// false. --xdg-data sets create and drops trailing slashes before the name is added: "/data//"
// becomes "/data/marbloon", and "/" becomes "/marbloon", not "//marbloon".
TEST_F(DataFolderTest, OptionsChooseTheFolder) {
  const std::string home = dir + "/home";
  const std::string xdg = dir + "/xdg";
  struct Case {
    const char* what;
    Args args;
    // Null stands for an unset variable. The table tries it apart from the empty string, though
    // both lead to the home folder.
    const char* xdgDataHome;
    std::string path;
    bool create;
  } cases[] = {
      {"no option: the current directory", {}, xdg.c_str(), "", false},
      {"--data-dir as given", {"--data-dir", dir + "/scores"}, nullptr, dir + "/scores", false},
      {"--data-dir=", {"--data-dir=" + dir + "/scores/"}, nullptr, dir + "/scores/", false},
      {"headless too",
       {"--headless", "--script", "s", "--data-dir", dir + "/scores"},
       nullptr,
       dir + "/scores",
       false},
      {"--xdg-data under XDG_DATA_HOME", {"--xdg-data"}, xdg.c_str(), xdg + "/marbloon", true},
      {"--xdg-data, trailing slashes", {"--xdg-data"}, "/data//", "/data/marbloon", true},
      {"--xdg-data at the root", {"--xdg-data"}, "/", "/marbloon", true},
      {"--xdg-data, unset", {"--xdg-data"}, nullptr, home + "/.local/share/marbloon", true},
      {"--xdg-data, empty", {"--xdg-data"}, "", home + "/.local/share/marbloon", true},
      {"--xdg-data, relative is ignored",
       {"--xdg-data"},
       "data",
       home + "/.local/share/marbloon",
       true},
      {"--xdg-data headless",
       {"--xdg-data", "--headless", "--script", "s"},
       xdg.c_str(),
       xdg + "/marbloon",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FolderEnvironment env;
    // env holds bare character pointers, so home and the strings of the table have to outlive it.
    env.home = home.c_str();
    env.xdgDataHome = c.xdgDataHome;
    const files::DataFolder folder = Chosen(c.args, env);
    EXPECT_EQ(folder.path, c.path);
    EXPECT_EQ(folder.create, c.create);
  }
  EXPECT_FALSE(fs::exists(xdg)) << "choosing makes nothing; the first use does";
}

// A line may be refused by the parser or when the folder is looked at. The table gives part of the
// message, so the full text may also name the path.
TEST_F(DataFolderTest, BadFoldersNameTheProblem) {
  struct Case {
    Args args;
    const char* home;
    const char* message;
  } cases[] = {
      {{"--data-dir", dir + "/missing"}, "/h", "No such file or directory"},
      {{"--data-dir", dir + "/plain"}, "/h", "is not a folder"},
      {{"--data-dir", dir + "/plain/sub"}, "/h", "Not a directory"},
      {{"--xdg-data"}, nullptr, "neither XDG_DATA_HOME nor HOME names a folder"},
      {{"--xdg-data"}, "relative/home", "neither XDG_DATA_HOME nor HOME"},
      {{"--data-dir"}, "/h", "--data-dir needs a value"},
      {{"--data-dir="}, "/h", "--data-dir needs a folder"},
      {{"--xdg-data=yes"}, "/h", "--xdg-data takes no value"},
      {{"--xdg-data", "--data-dir", dir}, "/h", "give one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    FolderEnvironment env;
    env.home = c.home;
    const Result<CommandLine> line = ParseCommandLine(c.args);
    // A parse failure is carried over into the second result, so the checks below read the error
    // from one place whichever step refused the line.
    const Result<files::DataFolder> folder =
        line ? ChooseDataFolder(*line, env) : Result<files::DataFolder>(line.failure());
    // error() is read next and needs a failure, so an accepted line has to end the test here.
    ASSERT_FALSE(folder) << "accepted";
    EXPECT_NE(folder.error().find(c.message), std::string::npos) << folder.error();
  }
}

// Unset, empty, missing and plain-file values all fall back to the scores' folder. An empty scores
// path comes out as "." and not as an empty string. The folder "x" is not made, so the fallback
// need not exist yet.
TEST_F(DataFolderTest, ScreenshotsGoToPicturesWhenItExistsElseWithTheScores) {
  const std::string pictures = dir + "/Pictures";
  fs::create_directory(pictures);
  const std::string missing = dir + "/Bilder";
  const std::string plain = dir + "/plain";
  const std::string scores = dir + "/scores", made = dir + "/x";
  struct Case {
    const char* what;
    const char* picturesDir;
    const std::string* data;  // the scores' folder; null for the current one
    bool create;
    std::string folder;
  } cases[] = {
      {"pictures", pictures.c_str(), &scores, false, pictures},
      {"unset, current directory", nullptr, nullptr, false, "."},
      {"unset, --data-dir", nullptr, &scores, false, scores},
      {"empty", "", &made, true, made},
      {"missing", missing.c_str(), &made, true, made},
      {"a file", plain.c_str(), nullptr, false, "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FolderEnvironment env;
    env.xdgPicturesDir = c.picturesDir;
    const files::DataFolder data{c.data ? *c.data : std::string(), c.create};
    EXPECT_EQ(ChooseScreenshotFolder(data, env), c.folder);
  }
}

// Where the system names folders of its own (Windows), --xdg-data and F12 take those, and the
// XDG variables only where they are set.
TEST_F(DataFolderTest, TheSystemsOwnFoldersStandInForTheXdgOnes) {
  const std::string appData = dir + "/AppData";
  const std::string pictures = dir + "/Pictures";
  fs::create_directory(pictures);
  FolderEnvironment env;
  env.home = "/h";
  // In order: the folder for application data, the one for pictures, and the program's own, which
  // is left unknown here.
  env.system = {appData, pictures, ""};
  const files::DataFolder data = Chosen({"--xdg-data"}, env);
  EXPECT_EQ(data.path, files::JoinPath(appData, "Marbloon"));
  EXPECT_TRUE(data.create);
  EXPECT_FALSE(fs::exists(appData)) << "choosing makes nothing; the first use does";
  EXPECT_EQ(Chosen({"--data-dir", dir}, env).path, dir);

  EXPECT_EQ(ChooseScreenshotFolder(data, env), pictures);
  // A set XDG variable goes before the system's pictures folder. With it unset again and the
  // system's folder missing, screenshots go to the data folder, which does not exist yet either.
  env.xdgPicturesDir = dir.c_str();
  EXPECT_EQ(ChooseScreenshotFolder(data, env), dir);
  env.xdgPicturesDir = nullptr;
  env.system.pictures = dir + "/Bilder";  // missing
  EXPECT_EQ(ChooseScreenshotFolder(data, env), data.path);
}

// Windows keeps the scores in the profile unless the game's own folder holds them already (a
// portable copy); an option always wins.
TEST_F(DataFolderTest, WithoutAnOptionTheSystemsFolderHoldsTheScoresUnlessTheGamesOwnDoes) {
  const std::string appData = dir + "/AppData";
  const std::string portable = dir + "/portable";
  const std::string installed = dir + "/installed";
  const std::string odd = dir + "/odd";
  fs::create_directories(installed);
  fs::create_directories(portable);
  // An empty file is enough: a portable copy is known by a file of this name being there, not by
  // what it holds.
  std::ofstream(portable + "/marbloon.dat") << "";
  fs::create_directories(odd + "/marbloon.dat");  // a folder of that name holds no scores
  // The system's folder gets the capitalised name, where the XDG paths above end in "marbloon".
  const std::string inProfile = files::JoinPath(appData, "Marbloon");
  struct Case {
    const char* what;
    Args args;
    std::string program;
    std::string path;
    bool create;
  } cases[] = {
      {"installed: the profile", {}, installed, inProfile, true},
      {"portable: the game's own folder", {}, portable, portable, false},
      {"a folder named marbloon.dat", {}, odd, inProfile, true},
      {"the program's folder unknown", {}, "", inProfile, true},
      {"headless alike", {"--headless", "--script", "s"}, portable, portable, false},
      {"--data-dir wins", {"--data-dir", dir + "/scores"}, portable, dir + "/scores", false},
      {"--xdg-data wins", {"--xdg-data"}, portable, inProfile, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FolderEnvironment env;
    env.home = "/h";
    env.system = {appData, dir + "/Pictures", c.program};
    const files::DataFolder folder = Chosen(c.args, env);
    EXPECT_EQ(folder.path, c.path);
    EXPECT_EQ(folder.create, c.create);
  }
  EXPECT_FALSE(fs::exists(appData)) << "choosing makes nothing; the first use does";
}

}  // namespace
}  // namespace marbloon::run

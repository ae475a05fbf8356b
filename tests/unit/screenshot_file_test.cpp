/*
 * Checks how a screenshot is named and saved, from the file name alone to real PNG files on disk.
 * The name and folder tests need no file. The fixture gives each saving test its own temporary
 * folder, deleted afterwards, and a patterned screen whose pixels can be checked once the picture
 * is read back.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>

#include "media/Png.h"
#include "media/ScreenshotFile.h"
#include "media/SystemFiles.h"
#include "pc/Machine.h"
#include "temp_folder.h"

namespace marbloon::media {

using namespace marbloon::pc;

namespace {

namespace fs = std::filesystem;

TEST(ScreenshotFile, NameIsTheLocalDateAndTime) {
  struct Case {
    int year, month, day, hour, minute, second, copy;
    const char* name;
  } cases[] = {
      {2026, 12, 23, 18, 5, 9, 1, "marbloon-20261223-180509.png"},
      {1999, 1, 1, 0, 0, 0, 1, "marbloon-19990101-000000.png"},
      {2026, 12, 31, 23, 59, 59, 2, "marbloon-20261231-235959-2.png"},
      {2026, 6, 7, 8, 9, 10, 12, "marbloon-20260607-080910-12.png"},
  };
  for (const Case& c : cases) {
    // A std::tm counts years from 1900 and months from 0, so December 2026 goes in as 126 and 11.
    // Copy 1 adds nothing to the name, while copy 2 ends it in "-2".
    std::tm local{};
    local.tm_year = c.year - 1900;
    local.tm_mon = c.month - 1;
    local.tm_mday = c.day;
    local.tm_hour = c.hour;
    local.tm_min = c.minute;
    local.tm_sec = c.second;
    EXPECT_EQ(ScreenshotFileName(local, c.copy), c.name);
  }
}

// The folder a notice names: where a player finds the picture, whatever the folder was given as.
TEST(ScreenshotFile, TheFolderIsNamedInFull) {
  // The expected paths are built from the current folder, so the test passes wherever it is
  // started.
  const fs::path here = fs::current_path();
  struct Case {
    std::string folder;
    std::string full;
  } cases[] = {
      {".", here.string()},
      {"", here.string()},
      {"shots", (here / "shots").string()},
      {"./shots", (here / "shots").string()},
#ifndef _WIN32
      {"/srv/shots", "/srv/shots"},
#endif
  };
  for (const Case& c : cases) EXPECT_EQ(FullFolderPath(c.folder), c.full) << '"' << c.folder << '"';
}

class ScreenshotFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = MakeTempFolder("marbloon-shots");
    dir = pattern;
    // The colour is (row + column) % 16, so a picture shifted by one row or column would show
    // other colours. The last pixel has (349 + 639) % 16 = 12.
    for (std::size_t i = 0; i < screen.size(); ++i)
      screen[i] = static_cast<std::uint8_t>((i / 640 + i % 640) % 16);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string dir;
  Framebuffer screen{};
};

// Two pictures in one second both survive, and each is the screen as it shows.
TEST_F(ScreenshotFolderTest, PicturesOfOneSecondDoNotOverwriteEachOther) {
  // Both saves get the same time, so the second finds its first choice of name taken and must move
  // on to copy 2.
  const std::time_t when = 1'800'000'000;
  const std::tm local = LocalTime(when);
  const std::string first = SaveScreenshotInFolder(dir, when, screen, kDefaultPalette).value();
  // Pixel 0 changes from colour 0 to 15 between the saves; had the second overwritten the first,
  // both files would show 15 there.
  screen[0] = 15;
  const std::string second =
      SaveScreenshotInFolder(dir + "/", when, screen, kDefaultPalette).value();
  // A separator is added to a bare folder name but not doubled after one that already ends in "/".
  EXPECT_EQ(first, dir + kSeparator + ScreenshotFileName(local));
  EXPECT_EQ(second, dir + "/" + ScreenshotFileName(local, 2));

  RgbImage a = ReadPng(first).value(), b = ReadPng(second).value();
  ASSERT_EQ(a.width, 640);
  ASSERT_EQ(a.height, 350);
  EXPECT_EQ(a.at(0, 0), EgaColorToRgb(kDefaultPalette[0]));
  EXPECT_EQ(b.at(0, 0), EgaColorToRgb(kDefaultPalette[15]));
  EXPECT_EQ(a.at(639, 349), EgaColorToRgb(kDefaultPalette[(349 + 639) % 16]));
}

TEST_F(ScreenshotFolderTest, FolderThatRefusesNamesThePath) {
  struct Case {
    const char* what;
    std::string folder;
    const char* message;
  } cases[] = {
      {"missing", dir + "/missing", "No such file or directory"},
      {"a file", dir + "/plain", "Not a directory"},
  };
  std::fclose(std::fopen((dir + "/plain").c_str(), "w"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result<std::string> saved = SaveScreenshotInFolder(c.folder, 0, screen, kDefaultPalette);
    ASSERT_FALSE(saved) << "saved " << *saved;
    const std::string& message = saved.error();
    EXPECT_EQ(message.rfind("\"" + c.folder + kSeparator + "marbloon-", 0), 0u) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
  // The single entry is "plain" itself: a refused save neither creates the missing folder nor
  // leaves a file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace marbloon::media

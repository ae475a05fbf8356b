// A ghost races the player's game pass for pass: its gun stands where its own run's screen
// had it at the same pass of its game, whatever the player does or how long they pause.

#include "ghost/Ghost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "files/MemoryFileSystem.h"
#include "gfx/Clock.h"
#include "gfx/Screen.h"
#include "gfx/Sprites.h"
#include "run/Run.h"
#include "run/Script.h"
#include "session/Recording.h"
#include "slurp.h"
#include "source_dir.h"
#include "temp_folder.h"

namespace marbloon::testing {
namespace {

using scores::HighScores;

// The gun's bar (its two lowest lit rows) is 13 pixels wide, 6 in from its image's left edge.
constexpr int kBarRow = 304;
constexpr int kBarInset = 6;
constexpr int kBarWidth = 13;

std::uint8_t GunColour() {
  pc::VirtualMachine vm;
  gfx::Clock clock(vm);
  gfx::Screen screen(vm, clock);
  return gfx::BuildSprites(screen).GunImage.at(kBarInset, 4);
}

// The columns of the gun's colour in its bar's row, playfield only.
std::vector<int> BarColumns(const pc::Machine& machine, std::uint8_t colour) {
  std::vector<int> columns;
  for (int x = 21; x < 615; ++x)
    if (machine.framebuffer()[kBarRow * pc::kScreenWidth + x] == colour) columns.push_back(x);
  return columns;
}

// Each game of a replay as its screen showed it: the bar's columns after every pass.
struct ScreenGame {
  game::GameStart start;
  float score = 0;
  bool ended = false;
  std::vector<std::vector<int>> bars;
};

class ScreenWatch final : public game::GameReport {
 public:
  ScreenWatch(const pc::Machine*& machine, std::uint8_t colour)
      : machine_(machine), colour_(colour) {}
  void gameStarts(const game::GameStart& start) override { games.push_back({start, 0, false, {}}); }
  void passPlayed(const game::PassPlayed&) override {
    games.back().bars.push_back(BarColumns(*machine_, colour_));
  }
  void gameOver(const game::GameOver& over) override {
    games.back().score = over.score;
    games.back().ended = true;
  }
  std::vector<ScreenGame> games;

 private:
  const pc::Machine*& machine_;
  std::uint8_t colour_;
};

// Whether the bar seen on a screen is the gun at `gunX`: no lit column outside its bar, and
// inside it only the columns a bullet's image covers (one run of at most 10) left dark. Where
// the whole bar shows, it starts exactly there.
::testing::AssertionResult BarIsGunAt(const std::vector<int>& seen, float gunX) {
  const int left = static_cast<int>(gunX) + kBarInset;
  const int right = left + kBarWidth - 1;
  if (seen.empty()) return ::testing::AssertionFailure() << "no gun on the screen";
  for (int x : seen)
    if (x < left || x > right)
      return ::testing::AssertionFailure() << "the screen's gun covers column " << x
                                           << ", the ghost's bar is " << left << "-" << right;
  std::vector<int> dark;
  for (int x = left; x <= right; ++x)
    if (!std::binary_search(seen.begin(), seen.end(), x)) dark.push_back(x);
  if (!dark.empty() && (dark.size() > 10 || dark.back() - dark.front() + 1 != int(dark.size())))
    return ::testing::AssertionFailure() << "the screen's gun is not the ghost's at " << gunX;
  return ::testing::AssertionSuccess();
}

session::Recording Demo() {
  auto demo = session::ParseRecording(Slurp(SourceDir() + "/docs/demo-recording.txt"));
  EXPECT_TRUE(demo) << demo.error();
  return *demo;
}

// The demo's best game of `board`, as its own replay's screen showed it.
ScreenGame DemoOnScreen(const session::Recording& demo, HighScores::Board board) {
  const pc::Machine* machine = nullptr;
  ScreenWatch watch(machine, GunColour());
  files::MemoryFileSystem files;
  run::HeadlessOptions options;
  options.onStart = [&machine](pc::Machine& m) { machine = &m; };
  options.report = &watch;
  options.screenshot = [](const std::string&, const pc::Machine&) {};
  StringSink out, err;
  EXPECT_EQ(run::RunReplay(demo, files, out, err, options), 0) << err.text();
  ScreenGame best;
  for (const ScreenGame& g : watch.games)
    if (g.ended && !g.start.preset && g.start.board == board &&
        (best.bars.empty() || g.score > best.score))
      best = g;
  return best;
}

// The player's side: what the ghost shows after each of the player's passes.
class Rider final : public game::GameReport {
 public:
  explicit Rider(const ghost::Ghost& ghost) : ghost_(ghost) {}
  void passPlayed(const game::PassPlayed&) override { seen.push_back(ghost_.view()); }
  void gameStarts(const game::GameStart&) override { seen.clear(); }
  void gameOver(const game::GameOver&) override {}
  std::vector<std::optional<ghost::GhostView>> seen;

 private:
  const ghost::Ghost& ghost_;
};

TEST(GhostTest, RacesTheDemoPassForPassThroughAPause) {
  const session::Recording demo = Demo();
  const ScreenGame expected = DemoOnScreen(demo, HighScores::Board::kTimed);
  ASSERT_GT(expected.bars.size(), 100u) << "the demo holds a timed game played to its end";

  auto games = ghost::ReplayGames(demo, "demo");
  ASSERT_TRUE(games) << games.error();
  ghost::Ghost ghost(ghost::PickGames(*games, {}));
  Rider rider(ghost);
  game::GameReports reports{&ghost, &rider};

  // The player steers away from the ghost, pauses for three seconds and quits near the end.
  std::string s = "40 key 1\n+30 key x\n";
  for (int i = 0; i < 30; ++i) s += "+3 key 4\n";
  s += "+50 key p\n+55 key p\n";
  for (int i = 0; i < 20; ++i) s += "+25 key 6\n+7 key 0\n";
  s += "+700 type ME\n+1 key enter\n+60 end\n";
  // Played twice, with the ghost and without: the game and its recording never know of it.
  const std::string folder = MakeTempFolder("marbloon-ghost");
  auto play = [&](game::GameReport* report, const std::string& name) {
    files::MemoryFileSystem files;
    run::HeadlessOptions options;
    options.report = report;
    options.recordPath = folder + "/" + name;
    options.screenshot = [](const std::string&, const pc::Machine&) {};
    StringSink out, err;
    EXPECT_EQ(run::RunHeadless(run::ParseScript(s).value(), files, out, err, options), 0)
        << err.text();
    return std::make_pair(Slurp(options.recordPath), files.File(scores::HighScores::kFileName));
  };
  const auto raced = play(&reports, "raced.txt");
  const auto alone = play(nullptr, "alone.txt");
  std::filesystem::remove_all(folder);
  EXPECT_EQ(raced.first, alone.first) << "the same recording";
  EXPECT_FALSE(raced.first.empty());
  EXPECT_EQ(raced.second, alone.second) << "the same best scores";

  ASSERT_GT(rider.seen.size(), expected.bars.size()) << "the player's game outlasts the demo's";
  for (std::size_t pass = 0; pass < rider.seen.size(); ++pass) {
    const auto& view = rider.seen[pass];
    ASSERT_TRUE(view) << "pass " << pass;
    if (pass < expected.bars.size()) {
      ASSERT_TRUE(view->playing) << "pass " << pass;
      ASSERT_TRUE(BarIsGunAt(expected.bars[pass], view->pass.gunX)) << "pass " << pass;
    } else {
      ASSERT_FALSE(view->playing) << "the demo's game ended at pass " << expected.bars.size();
    }
  }
  EXPECT_EQ(rider.seen.back()->pass.score, expected.score);
  EXPECT_FALSE(ghost.racing()) << "the game is over";
}

TEST(GhostTest, RacesOnlyAGameOfItsKindWithoutAPreset) {
  ghost::GhostGame timed{"ace", {HighScores::Board::kTimed, false}, 900, {{300}, {306}}};
  struct Case {
    const char* name;
    game::GameStart start;
    bool races;
  };
  const Case cases[] = {
      {"a timed game", {HighScores::Board::kTimed, false}, true},
      {"a shot game: the run has none", {HighScores::Board::kShot, false}, false},
      {"a timed game with a preset time", {HighScores::Board::kTimed, true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ghost::Ghost ghost({timed});
    ghost.gameStarts(c.start);
    EXPECT_EQ(ghost.racing(), c.races);
    EXPECT_FALSE(ghost.view()) << "nothing to show before the first pass";
    ghost.passPlayed({});
    EXPECT_EQ(ghost.view().has_value(), c.races);
    ghost.backAtTitle();
    EXPECT_FALSE(ghost.racing());
  }
}

TEST(GhostTest, PicksTheBestGameOfEachKindOrTheOneTheBoardRanked) {
  using G = ghost::GhostGame;
  const std::vector<G> games = {
      {"a", {HighScores::Board::kTimed, false}, 900, {{300}}},
      {"a", {HighScores::Board::kTimed, true}, 5000, {{301}}},  // a preset time: never raced
      {"a", {HighScores::Board::kShot, false}, 600, {{302}}},
      {"a", {HighScores::Board::kTimed, false}, 1200.4f, {{303}}},
      {"a", {HighScores::Board::kTimed, false}, 700, {{304}}},
  };
  struct Case {
    const char* name;
    ghost::GhostPick pick;
    std::vector<float> guns;  // the first pass's gun of each game picked
  };
  const Case cases[] = {
      {"its best of each kind", {}, {303, 302}},
      {"the board's timed 900", {HighScores::Board::kTimed, 900}, {300}},
      {"the board's timed 1200, rounded", {HighScores::Board::kTimed, 1200}, {303}},
      {"a score it never made", {HighScores::Board::kShot, 5000}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> guns;
    for (const G& g : ghost::PickGames(games, c.pick)) guns.push_back(g.passes.front().gunX);
    EXPECT_EQ(guns, c.guns);
  }
}

TEST(GhostTest, RacesARunCutShortButRefusesOneThatReplaysToAnotherEnd) {
  std::string text = Slurp(SourceDir() + "/docs/demo-recording.txt");
  // A board keeps a run as it was sent after its game, without the end line.
  auto cut = session::ParseRecording(text.substr(0, text.rfind('\n', text.size() - 2) + 1));
  ASSERT_TRUE(cut && cut->end == std::nullopt);
  auto kept = ghost::ReplayGames(*cut, "cut");
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_FALSE(ghost::PickGames(*kept, {}).empty());

  // Another last screen than the one the replay comes to.
  const std::size_t end = text.rfind(" end ");
  ASSERT_NE(end, std::string::npos);
  const std::size_t crc = text.rfind(' ', text.rfind(' ') - 1) + 1;
  text[crc] = text[crc] == '0' ? '1' : '0';
  auto bad = session::ParseRecording(session::ResignRecording(text));
  ASSERT_TRUE(bad) << bad.error();
  auto games = ghost::ReplayGames(*bad, "bad");
  ASSERT_FALSE(games);
  EXPECT_NE(games.error().find("does not replay as it was recorded"), std::string::npos)
      << games.error();
  EXPECT_EQ(games.error().find('\n'), std::string::npos) << "one line";
}

}  // namespace
}  // namespace marbloon::testing

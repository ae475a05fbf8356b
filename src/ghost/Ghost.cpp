#include "ghost/Ghost.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "base/TextSink.h"
#include "files/MemoryFileSystem.h"
#include "pc/VirtualMachine.h"
#include "run/Run.h"
#include "session/Session.h"
#include "shell/Game.h"

namespace marbloon::ghost {

namespace {

// Every game as it plays; kept once it ends by itself, dropped when it is left with "q".
class Games final : public game::GameReport {
 public:
  explicit Games(std::string name) : name_(std::move(name)) {}
  void gameStarts(const game::GameStart& start) override {
    playing_ = GhostGame{name_, start, 0, {}};
  }
  void passPlayed(const game::PassPlayed& pass) override {
    if (playing_) playing_->passes.push_back(pass);
  }
  void gameOver(const game::GameOver& over) override {
    if (!playing_) return;
    playing_->score = over.score;
    ended.push_back(std::move(*playing_));
    playing_.reset();
  }
  void backAtTitle() override { playing_.reset(); }

  std::vector<GhostGame> ended;

 private:
  std::string name_;
  std::optional<GhostGame> playing_;
};

// The text's last line without its end, as a one-line reason.
std::string LastLine(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const std::size_t from = text.rfind('\n');
  if (from != std::string::npos) text.erase(0, from + 1);
  const std::string prefix = "marbloon: ";
  if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
  return text;
}

}  // namespace

const char* KindName(scores::HighScores::Board board) {
  return board == scores::HighScores::Board::kTimed ? "timed" : "shot";
}

Result<std::vector<GhostGame>> ReplayGames(const session::Recording& recording,
                                           const std::string& name) {
  Games games(name);
  files::MemoryFileSystem files;
  StringSink problems;
  // As RunReplay has it, without its screenshots and beeps: nothing of the run goes anywhere.
  auto machine = std::make_unique<pc::VirtualMachine>(recording.startTick);
  session::Session session(*machine);
  run::StartReplay(session, files, recording);
  int status = 0;
  {
    shell::Game game(*machine, files, &games);
    status = session.finish(run::RunGame(game, problems), problems);
  }
  // A board keeps a run as it was sent after each game: cut short, good as far as it goes.
  if (status == session::Replay::kDivergedStatus)
    return Fail("the ghost's run does not replay as it was recorded" +
                (problems.text().empty() ? std::string() : ": " + LastLine(problems.text())));
  return std::move(games.ended);
}

Result<std::vector<GhostGame>> GhostFromFile(const std::string& path) {
  Result<session::Recording> recording = run::LoadRecording(path);
  if (!recording) return recording.failure();
  std::string name = path.substr(path.find_last_of("/\\") + 1);
  name = name.substr(0, name.rfind('.'));
  Result<std::vector<GhostGame>> games = ReplayGames(*recording, name.empty() ? path : name);
  if (!games) return games.failure();
  std::vector<GhostGame> picked = PickGames(std::move(*games), {});
  if (picked.empty())
    return Fail("the recording " + path + " holds no game played to its end without a preset");
  return picked;
}

std::vector<GhostGame> PickGames(std::vector<GhostGame> games, const GhostPick& pick) {
  std::vector<GhostGame> picked;
  for (GhostGame& game : games) {
    if (game.start.preset || game.passes.empty()) continue;
    if (pick.board) {
      if (game.start.board == *pick.board && std::lround(game.score) == pick.score) {
        picked.push_back(std::move(game));
        break;
      }
      continue;
    }
    bool kept = false;
    for (GhostGame& best : picked) {
      if (best.start.board != game.start.board) continue;
      if (game.score > best.score) best = std::move(game);
      kept = true;
    }
    if (!kept) picked.push_back(std::move(game));
  }
  return picked;
}

Ghost::Ghost(std::vector<GhostGame> games) : games_(std::move(games)) {}

void Ghost::gameStarts(const game::GameStart& start) {
  game_ = nullptr;
  played_ = 0;
  changed_ = true;
  if (start.preset) return;  // a game of its own: the ducks are the same, the time or shots not
  for (const GhostGame& game : games_)
    if (game.start.board == start.board && !game.passes.empty()) game_ = &game;
}

void Ghost::passPlayed(const game::PassPlayed&) {
  if (!game_) return;
  // Past its last pass it stands where its game ended.
  if (played_ <= game_->passes.size()) {
    ++played_;
    changed_ = true;
  }
}

void Ghost::gameOver(const game::GameOver&) { backAtTitle(); }

void Ghost::backAtTitle() {
  if (game_) changed_ = true;
  game_ = nullptr;
  played_ = 0;
}

std::optional<GhostView> Ghost::view() const {
  if (!game_ || played_ == 0) return std::nullopt;
  const std::size_t count = game_->passes.size();
  GhostView view;
  view.playing = played_ <= count;
  view.pass = game_->passes[std::min(played_, count) - 1];
  if (!view.playing) {
    view.pass.shotsFired = 0;
    view.pass.bulletInAir = false;
  }
  return view;
}

std::string Ghost::caption() const {
  if (!game_) return "";
  std::optional<GhostView> now = view();
  const float score = now ? now->pass.score : 0;
  std::string text = "ghost " + game_->name + " " + std::to_string(std::lround(score));
  if (now && !now->playing)
    text += " (ended with " + std::to_string(std::lround(game_->score)) + ")";
  return text;
}

media::Overlay GhostOverlay(const GhostView& view) {
  // The playfield: inside the side boxes, under the status bar, above the bottom box.
  auto inside = [](media::Rect r) {
    constexpr int kLeft = 21, kRight = 615, kTop = 36, kBottom = 340;
    const int left = std::max(r.x, kLeft), right = std::min(r.x + r.w, kRight);
    const int top = std::max(r.y, kTop), bottom = std::min(r.y + r.h, kBottom);
    if (left >= right || top >= bottom) return media::Rect{};
    return media::Rect{left, top, right - left, bottom - top};
  };
  media::Overlay overlay;
  overlay.rgb = 0x30FFD0;
  const int gun = static_cast<int>(view.pass.gunX);
  // The gun's lit pixels are its image's columns 6 to 18 and rows 0 to 5: one pixel round them.
  overlay.boxes.push_back({inside({gun + 5, 299, 15, 8}), false});
  if (view.pass.bulletInAir) {
    const int x = static_cast<int>(view.pass.bulletX), y = static_cast<int>(view.pass.bulletY);
    overlay.boxes.push_back({inside({x, y + 1, 7, 5}), true});
  }
  return overlay;
}

bool Ghost::takeChanged() { return std::exchange(changed_, false); }

}  // namespace marbloon::ghost

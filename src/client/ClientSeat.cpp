#include "client/ClientSeat.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "client/BoardPlay.h"

namespace marbloon::client {

// A start's BoardPlay, listening to its machine; a new ticket it takes becomes the seat's.
class ClientSeat::Player final : public run::BoardPlayer {
 public:
  Player(ClientSeat& seat, pc::Machine& machine, session::Session& session,
         const std::string& recordPath)
      : seat_(seat), play_(seat.client_, session, recordPath, seat.player_) {
    machine.addChangeListener(&play_);
  }
  void gameOver(const game::GameOver& game) override { play_.gameOver(game); }
  void backAtTitle() override { play_.backAtTitle(); }
  void gameStarts(const game::GameStart& start) override { play_.gameStarts(start); }
  std::optional<std::string> takeNews() override { return play_.takeNews(); }
  std::optional<run::BoardTicket> takeNextTicket() override {
    std::optional<Ticket> next = play_.takeNextTicket();
    if (!next) return std::nullopt;
    seat_.taken_ = std::move(*next);
    return run::BoardTicket{seat_.taken_.id, seat_.taken_.startTick};
  }

 private:
  ClientSeat& seat_;
  BoardPlay play_;
};

// A start with no ticket: asks the board again on a thread of its own, at longer and longer
// waits, until it gives one; the program then starts anew for it at the title. A game played
// meanwhile cannot count: its recording has no ticket.
class ClientSeat::Looker final : public run::BoardPlayer {
 public:
  explicit Looker(ClientSeat& seat) : seat_(seat) {
    thread_ = std::jthread([this](std::stop_token stop) { look(stop); });
  }
  ~Looker() override {
    thread_.request_stop();
    seat_.client_.cancel();  // a call under way ends now
  }
  Looker(const Looker&) = delete;
  Looker& operator=(const Looker&) = delete;

  void gameOver(const game::GameOver&) override {}
  std::optional<std::string> takeNews() override {
    std::lock_guard lock(mutex_);
    return std::exchange(news_, std::nullopt);
  }
  std::optional<run::BoardTicket> takeNextTicket() override {
    std::lock_guard lock(mutex_);
    if (!found_) return std::nullopt;
    seat_.taken_ = std::move(*found_);
    found_.reset();
    return run::BoardTicket{seat_.taken_.id, seat_.taken_.startTick};
  }

 private:
  void look(std::stop_token stop) {
    std::chrono::milliseconds wait = seat_.again_;
    std::mutex sleep;
    std::condition_variable_any woken;
    for (;;) {
      {
        std::unique_lock lock(sleep);
        if (woken.wait_for(lock, stop, wait, [] { return false; })) return;
        if (stop.stop_requested()) return;
      }
      Result<Ticket> taken = seat_.client_.takeTicket(seat_.player_);
      if (stop.stop_requested()) return;
      if (taken) {
        std::lock_guard lock(mutex_);
        found_ = std::move(*taken);
        news_ = "the board is back: the next game plays for it";
        return;
      }
      wait = std::min<std::chrono::milliseconds>(wait * 2, std::chrono::minutes(1));
    }
  }

  ClientSeat& seat_;
  std::mutex mutex_;  // what the thread found, for the game's thread
  std::optional<Ticket> found_;
  std::optional<std::string> news_;
  std::jthread thread_;  // started in the body, once the rest stands
};

ClientSeat::ClientSeat(BoardClient& client, std::string player, RecordPath recordPath,
                       TextSink& err, std::chrono::milliseconds again)
    : client_(client),
      player_(std::move(player)),
      recordPath_(std::move(recordPath)),
      err_(err),
      again_(again) {}

run::BoardSeat::First ClientSeat::firstTicket() {
  Result<Ticket> taken = client_.takeTicket(player_);
  if (!taken) return {std::nullopt, taken.error() + ", so this run cannot count"};
  taken_ = std::move(*taken);
  return {run::BoardTicket{taken_.id, taken_.startTick},
          "playing for the board as " + taken_.player};
}

std::string ClientSeat::recordPath(const run::BoardTicket& ticket, bool anew) {
  std::string path = recordPath_(ticket.id, anew);
  // Play goes on without it, as this start of the program holds the secret in memory.
  if (Status kept = KeepSecretBeside(path, taken_.secret); !kept)
    err_ << "marbloon: " << kept.error() << "\n";
  return path;
}

std::unique_ptr<run::BoardPlayer> ClientSeat::play(pc::Machine& machine, session::Session& session,
                                                   const std::string& recordPath) {
  return std::make_unique<Player>(*this, machine, session, recordPath);
}

std::unique_ptr<run::BoardPlayer> ClientSeat::lookAgain() {
  return std::make_unique<Looker>(*this);
}

}  // namespace marbloon::client

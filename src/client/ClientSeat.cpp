#include "client/ClientSeat.h"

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
  void gameStarts() override { play_.gameStarts(); }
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

ClientSeat::ClientSeat(BoardClient& client, std::string player, RecordPath recordPath,
                       TextSink& err)
    : client_(client), player_(std::move(player)), recordPath_(std::move(recordPath)), err_(err) {}

run::BoardSeat::First ClientSeat::firstTicket() {
  Result<Ticket> taken = client_.takeTicket(player_);
  if (!taken) return {std::nullopt, taken.error() + ", so this run cannot count"};
  taken_ = std::move(*taken);
  return {run::BoardTicket{taken_.id, taken_.startTick}, {}};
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

}  // namespace marbloon::client

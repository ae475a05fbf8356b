#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/TextSink.h"
#include "client/BoardClient.h"
#include "run/Program.h"

namespace marbloon::client {

// The board as the native program plays for it: tickets from `client`, each start's games sent
// by a BoardPlay. A ticket's secret is kept beside its recording, for --submit to send it later.
class ClientSeat final : public run::BoardSeat {
 public:
  // `recordPath`: where a start for the ticket of that id records (`anew` after the first);
  // `err`: what goes wrong keeping a secret.
  using RecordPath = std::function<std::string(const std::string& ticket, bool anew)>;
  // `again`: how long a start with no ticket waits before it asks the board once more, at
  // first (it waits twice as long each time after, up to a minute).
  ClientSeat(BoardClient& client, std::string player, RecordPath recordPath, TextSink& err,
             std::chrono::milliseconds again = std::chrono::seconds(10));

  First firstTicket() override;
  std::string recordPath(const run::BoardTicket& ticket, bool anew) override;
  std::unique_ptr<run::BoardPlayer> play(pc::Machine& machine, session::Session& session,
                                         const std::string& recordPath) override;
  std::unique_ptr<run::BoardPlayer> lookAgain() override;

 private:
  class Player;
  class Looker;

  BoardClient& client_;
  std::string player_;
  RecordPath recordPath_;
  TextSink& err_;
  std::chrono::milliseconds again_;
  Ticket taken_;  // the newest ticket, with its secret
};

}  // namespace marbloon::client

#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"
#include "wire/Api.h"

namespace marbloon::client {

// Where a board is: "host:port", "http://host[:port]" or "https://host[:port]".
struct BoardAddress {
  bool https = false;
  std::string host;
  int port = 80;
  std::string text() const;  // as a player would write it: http://host:port
};
Result<BoardAddress> ParseBoardAddress(std::string_view text);

// Every call gives up after these; the game never waits on them.
struct Timeouts {
  double connectSeconds = 3;
  double readSeconds = 15;  // the board replays a run before it answers
  double writeSeconds = 10;
};

// What the board and its clients say to each other.
using wire::Placed;
using wire::Ticket;
// What the board said to a run it would not take; its status, and Retry-After as
// retryAfterSeconds (0: never).
using Refused = wire::Refusal;

// The board's answer to a run: the games it took, or why it took none.
struct Sent {
  std::vector<Placed> placed;
  std::optional<Refused> refused;
};

using wire::Entry;

// The board's API, version 1, over HTTP or HTTPS. A failure is one line for the player: the
// board could not be reached, did not answer in time, or speaks another version.
class BoardClient {
 public:
  explicit BoardClient(BoardAddress address, Timeouts timeouts = {});
  ~BoardClient();
  BoardClient(const BoardClient&) = delete;
  BoardClient& operator=(const BoardClient&) = delete;

  // A ticket for `player`, whose secret this client keeps for its runs; a name the board
  // refuses is a failure with its reason.
  Result<Ticket> takeTicket(const std::string& player);
  // The player key (client/PlayerKey.h) that tickets are taken with from now on.
  void usePlayerKey(std::string key) { playerKey_ = std::move(key); }
  // The secret of a ticket taken before, by another start of the program (SecretBeside).
  void keepSecret(const std::string& ticket, const std::string& secret);
  // Sends a recording (all of it so far), with the secret of the ticket it names.
  Result<Sent> send(const std::string& recording);
  // A board: game "timed" or "shot", period "day", "week" or "all".
  Result<std::vector<Entry>> board(const std::string& game, const std::string& period, int limit);
  // A run's recording, as it was sent.
  Result<std::string> recording(std::int64_t run);

  const BoardAddress& address() const { return address_; }
  // From another thread: ends the call under way at once, as a failure.
  void cancel();

 private:
  struct Http;
  BoardAddress address_;
  std::unique_ptr<Http> http_;
  std::mutex mutex_;  // the secrets', kept by one thread and sent by another
  std::map<std::string, std::string> secrets_;
  std::string playerKey_;
};

// A ticket's secret beside its recording, for `marbloon --submit` to send it later: the file
// RECORDING.secret, which only its owner can read.
std::string SecretPath(const std::string& recordingPath);
Status KeepSecretBeside(const std::string& recordingPath, const std::string& secret);
// The secret kept beside a recording; empty when there is none (a recording made before
// tickets had secrets, or elsewhere).
Result<std::string> SecretBeside(const std::string& recordingPath);

// "1st", "2nd", "3rd", "11th", "23rd".
std::string Ordinal(std::int64_t n);

// What a player reads of a board's answer: "timed 2050, 3rd today" for each game it took, or
// its reason.
std::string Outcome(const Sent& sent);

}  // namespace marbloon::client

#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "client/BoardClient.h"
#include "game/GameReport.h"
#include "pc/Machine.h"
#include "session/Session.h"

namespace marbloon::client {

// A live run played for a board. The game tells of each finished game; at the next change the
// recording so far (written out to that change, so that its replay reaches the game's end) is
// sent from a thread of its own, so that play never waits on the network. Listen to the
// machine after the session's recorder.
//
// A ticket that has expired takes a new one on the same thread; a recording belongs to one
// start of the program, so the program starts anew for it once the game is back at its title.
class BoardPlay : public game::GameReport, public pc::ChangeListener {
 public:
  // `recordingPath`: the file the session records into, made for the board's ticket;
  // `player`: the name a new ticket is taken for.
  BoardPlay(BoardClient& client, session::Session& session, std::string recordingPath,
            std::string player);
  // Waits a few seconds for a send under way, then cuts it off: the recording stays.
  ~BoardPlay() override;
  BoardPlay(const BoardPlay&) = delete;
  BoardPlay& operator=(const BoardPlay&) = delete;

  void gameOver(const game::GameOver& game) override;
  void backAtTitle() override;
  void gameStarts(const game::GameStart&) override;
  void changed(std::uint64_t idle, const pc::Change& change) override;

  // The newest outcome since the last call, for the window's title; cheap enough for every
  // idle.
  std::optional<std::string> takeNews();
  // The new ticket, once the old one expired, while the game is back at its title after a
  // game: the moment to end this run and start the program anew for it. Given once; cheap
  // enough for every idle.
  std::optional<Ticket> takeNextTicket();

 private:
  void work(std::stop_token stop);
  void tell(std::string news);

  BoardClient& client_;
  session::Session& session_;
  std::string path_;
  std::string player_;
  // The game's thread alone.
  bool ended_ = false;   // a game ended since the last send
  bool played_ = false;  // a game has ended in this run
  bool betweenGames_ = false;

  // What the game's thread and the sender share, under `mutex_`; `changes_` tells of each
  // change to it.
  struct Shared {
    std::uint64_t pending = 0;  // the length of the newest recording to send; 0: none
    bool sending = false;
    bool cancelled = false;
    bool expired = false;  // the ticket is done: nothing more can count
    std::optional<std::string> news;
    std::optional<Ticket> next;
  };
  std::mutex mutex_;
  std::condition_variable_any changes_;
  Shared shared_;
  // Started once everything above stands, and stopped and joined by the destructor itself.
  std::jthread thread_;
};

// The first `bytes` of a recording file: a recording as far as its writer had flushed it.
Result<std::string> ReadRecordingPrefix(const std::string& path, std::uint64_t bytes);

}  // namespace marbloon::client

#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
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
  void work();
  void tell(std::string news);

  BoardClient& client_;
  session::Session& session_;
  std::string path_;
  std::string player_;
  bool ended_ = false;   // a game ended since the last send
  bool played_ = false;  // a game has ended in this run
  bool betweenGames_ = false;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable sent_;
  std::uint64_t pending_ = 0;  // the length of the newest recording to send; 0: none
  bool stopping_ = false;
  bool sending_ = false;
  bool cancelled_ = false;
  bool expired_ = false;  // the ticket is done: nothing more can count
  int busyTries_ = 0;     // the same run sent again while the board was busy
  std::optional<std::string> news_;
  std::atomic<bool> hasNews_{false};
  std::optional<Ticket> next_;
  std::atomic<bool> hasNext_{false};
  std::thread thread_;
};

// The first `bytes` of a recording file: a recording as far as its writer had flushed it.
Result<std::string> ReadRecordingPrefix(const std::string& path, std::uint64_t bytes);

}  // namespace marbloon::client

#include "client/BoardPlay.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/QuotedText.h"

namespace marbloon::client {

namespace {

constexpr std::chrono::seconds kLastSendWait{5};
constexpr int kBusyTries = 3;

}  // namespace

BoardPlay::BoardPlay(BoardClient& client, session::Session& session, std::string recordingPath,
                     std::string player)
    : client_(client),
      session_(session),
      path_(std::move(recordingPath)),
      player_(std::move(player)) {
  thread_ = std::jthread([this](std::stop_token stop) { work(std::move(stop)); });
}

BoardPlay::~BoardPlay() {
  thread_.request_stop();
  {
    std::unique_lock lock(mutex_);
    // The last game goes out if the board answers soon; a player who quits waits no longer.
    if (!changes_.wait_for(lock, kLastSendWait,
                           [this] { return !shared_.sending && shared_.pending == 0; })) {
      shared_.cancelled = true;
      client_.cancel();
    }
  }
  thread_.join();
}

void BoardPlay::gameOver(const game::GameOver&) {
  ended_ = true;
  played_ = true;
}

// Stays false at the title before any game has ended, so a restart isn't offered there.
void BoardPlay::backAtTitle() { betweenGames_ = played_; }

void BoardPlay::gameStarts(const game::GameStart&) { betweenGames_ = false; }

std::optional<Ticket> BoardPlay::takeNextTicket() {
  if (!betweenGames_) return std::nullopt;
  std::lock_guard lock(mutex_);
  return std::exchange(shared_.next, std::nullopt);
}

void BoardPlay::changed(std::uint64_t, const pc::Change&) {
  if (!ended_) return;
  ended_ = false;
  // The game ended in the idle before this change: with it written out, a replay of the file
  // so far goes past the game's end.
  const std::uint64_t bytes = session_.flushRecording();
  if (bytes == 0) {
    tell("the recording could not be written, so the board cannot see this game");
    return;
  }
  {
    std::lock_guard lock(mutex_);
    shared_.pending = bytes;  // a later recording holds every game of an earlier one
  }
  changes_.notify_all();
}

std::optional<std::string> BoardPlay::takeNews() {
  std::lock_guard lock(mutex_);
  return std::exchange(shared_.news, std::nullopt);
}

void BoardPlay::tell(std::string news) {
  std::lock_guard lock(mutex_);
  shared_.news = std::move(news);
}

void BoardPlay::work(std::stop_token stop) {
  pthread_setname_np(pthread_self(), "board");  // its own line in a profile
  int busyTries = 0;                            // the same run sent again while the board was busy
  std::unique_lock lock(mutex_);
  for (;;) {
    // Stopping, the last game still goes out unless the wait for it was cut off.
    if (!changes_.wait(lock, stop, [this] { return shared_.pending != 0; })) return;
    if (shared_.cancelled) return;
    const std::uint64_t bytes = std::exchange(shared_.pending, 0);
    if (shared_.expired) continue;
    shared_.sending = true;
    lock.unlock();
    std::string news;
    bool expired = false;
    int again = 0;  // seconds until the board takes the same run again
    std::optional<Ticket> next;
    if (Result<std::string> text = ReadRecordingPrefix(path_, bytes); !text) {
      news = text.error();
    } else if (Result<Sent> sent = client_.send(*text); !sent) {
      news = sent.error() + "; the recording stays in " + QuotePath(path_) +
             " (marbloon --submit sends it later)";
    } else {
      expired = sent->refused && sent->refused->code == "ticket-expired";
      news = Outcome(*sent);
      // Busy with as many of this address's runs as it takes at once: the same run in a moment,
      // a few times, rather than only with the next game.
      if (sent->refused && sent->refused->retryAfterSeconds > 0 && busyTries < kBusyTries) {
        ++busyTries;
        again = std::min(sent->refused->retryAfterSeconds, 30);
        news = "the board is busy: the game goes again in " + std::to_string(again) + " s";
      } else {
        busyTries = 0;
      }
    }
    if (expired) {
      if (Result<Ticket> taken = client_.takeTicket(player_); taken) {
        next = std::move(*taken);
        news = "the ticket has expired: the next game plays for a new one";
      } else {
        news = "the ticket has expired, and " + taken.error() +
               ", so no game from here on counts: start Marbloon again for a new one";
      }
    }
    lock.lock();
    // One change under the lock: the new ticket never comes without the news that tells of it.
    if (next) shared_.next = std::move(next);
    shared_.news = std::move(news);
    shared_.expired = shared_.expired || expired;
    shared_.sending = false;
    changes_.notify_all();
    if (again > 0 &&
        !changes_.wait_for(lock, stop, std::chrono::seconds(again),
                           [this] { return shared_.pending != 0; }) &&
        !stop.stop_requested())
      shared_.pending = bytes;  // nothing newer to send meanwhile
  }
}

Result<std::string> ReadRecordingPrefix(const std::string& path, std::uint64_t bytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr)
    return Fail("cannot read the recording " + QuotePath(path) + ": " + std::strerror(errno));
  std::string text(bytes, '\0');
  const std::size_t got = std::fread(text.data(), 1, text.size(), file);
  std::fclose(file);
  // A longer file is fine, as the session may have written on: 9000 asked of 9400 gives the first
  // 9000.
  if (got != text.size())
    return Fail("cannot read the recording " + QuotePath(path) + ": it is shorter than written");
  return text;
}

}  // namespace marbloon::client

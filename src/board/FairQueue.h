#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace marbloon::board {

struct FairQueueLimits {
  int turns = 0;  // replays at once; 0: as many as ask
  // Replays waiting or under way for one address, and for one ticket; more are refused.
  int perAddress = 4;
  int perTicket = 2;
};

// Turns at the replays, shared between the addresses that ask for them: of the addresses
// waiting, the one served longest ago (or not yet) goes next. A costly replay never takes the
// last free turn, which is kept for the cheap ones: a flood of costly runs from many addresses
// then keeps a player's run of a game or two waiting for no replay of theirs.
class FairQueue {
 public:
  explicit FairQueue(FairQueueLimits limits) : limits_(limits) {}
  FairQueue(const FairQueue&) = delete;
  FairQueue& operator=(const FairQueue&) = delete;

  // A replay's turn, held until it goes out of scope.
  class Turn {
   public:
    Turn(FairQueue* queue, std::string address, std::string ticket, bool costly)
        : queue_(queue),
          address_(std::move(address)),
          ticket_(std::move(ticket)),
          costly_(costly) {}
    Turn(Turn&& other) noexcept
        : queue_(other.queue_),
          address_(std::move(other.address_)),
          ticket_(std::move(other.ticket_)),
          costly_(other.costly_) {
      other.queue_ = nullptr;
    }
    Turn& operator=(Turn&&) = delete;
    ~Turn() {
      if (queue_) queue_->release(address_, ticket_, costly_);
    }

   private:
    FairQueue* queue_;
    std::string address_;
    std::string ticket_;
    bool costly_;
  };

  // Waits for a turn; nothing, at once, when the address or the ticket has its share waiting
  // or under way already.
  std::optional<Turn> wait(const std::string& address, const std::string& ticket, bool costly);

  // The replays waiting for a turn now, and those under way: for an operator's look.
  int waiting() const;
  int running() const;

 private:
  struct Waiter {
    std::condition_variable handed;
    std::uint64_t arrived = 0;
    bool costly = false;
    bool given = false;
  };
  struct Address {
    std::deque<Waiter*> waiting;   // oldest first
    int held = 0;                  // waiting or under way
    std::uint64_t lastServed = 0;  // 0: not while it has held a turn
  };
  void release(const std::string& address, const std::string& ticket, bool costly);
  bool mayStart(bool costly) const;
  // Hands the free turns to the waiters they go to.
  void dispatch();

  FairQueueLimits limits_;
  mutable std::mutex mutex_;
  int waiting_ = 0;
  int running_ = 0;
  int runningCostly_ = 0;
  std::uint64_t serial_ = 0;
  std::map<std::string, Address> addresses_;
  std::map<std::string, int> tickets_;
};

}  // namespace marbloon::board

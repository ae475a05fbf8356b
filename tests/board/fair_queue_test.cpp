// Turns at the replays: each address its share, and the cheap runs a turn of their own.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "board/FairQueue.h"

namespace marbloon::board {
namespace {

using namespace std::chrono_literals;

// Senders that each wait for a turn on a thread of their own, and hold it until let go.
class Senders {
 public:
  explicit Senders(FairQueue& queue) : queue_(queue) {}
  ~Senders() {
    letGo();
    for (std::thread& t : threads_) t.join();
  }
  // Starts a sender, and returns once it has its answer or waits for one.
  void send(const std::string& name, const std::string& address, const std::string& ticket,
            bool costly = false) {
    const int waiting = queue_.waiting();
    std::unique_lock lock(mutex_);
    const std::size_t answered = served_.size();
    threads_.emplace_back([=, this] {
      std::optional<FairQueue::Turn> turn = queue_.wait(address, ticket, costly);
      std::unique_lock held(mutex_);
      served_.push_back(turn ? name : name + " refused");
      changed_.notify_all();
      if (turn) changed_.wait(held, [this] { return free_; });
    });
    while (served_.size() == answered && queue_.waiting() == waiting) changed_.wait_for(lock, 1ms);
  }
  // Waits until `count` senders have had their answer.
  std::vector<std::string> served(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return served_.size() >= count; });
    return served_;
  }
  void letGo() {
    std::lock_guard lock(mutex_);
    free_ = true;
    changed_.notify_all();
  }

 private:
  FairQueue& queue_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> served_;
  bool free_ = false;
  std::vector<std::thread> threads_;
};

TEST(FairQueue, AnAddressOrATicketPastItsShareIsRefusedAtOnce) {
  FairQueue queue({1, 2, 2});
  Senders senders(queue);
  senders.send("a1", "A", "t1");
  senders.send("a2", "A", "t2");  // waits
  senders.send("a3", "A", "t3");  // a third for A
  senders.send("b1", "B", "t1");  // waits: the second for ticket t1
  senders.send("c1", "C", "t1");  // a third for ticket t1
  EXPECT_EQ(senders.served(3), (std::vector<std::string>{"a1", "a3 refused", "c1 refused"}));
}

TEST(FairQueue, TheAddressServedLongestAgoGoesNext) {
  FairQueue queue({1, 4, 4});
  Senders senders(queue);
  // A floods first; B and C come after its runs wait, and still go before its second.
  senders.send("a1", "A", "a");
  senders.send("a2", "A", "a2");
  senders.send("a3", "A", "a3");
  senders.send("b1", "B", "b");
  senders.send("c1", "C", "c");
  senders.letGo();
  EXPECT_EQ(senders.served(5), (std::vector<std::string>{"a1", "b1", "c1", "a2", "a3"}));
}

TEST(FairQueue, CostlyReplaysLeaveATurnForTheCheapOnes) {
  FairQueue queue({2, 4, 4});
  Senders senders(queue);
  senders.send("costly a", "A", "a", true);
  senders.send("costly b", "B", "b", true);  // waits: the last turn is not for it
  senders.send("cheap c", "C", "c");
  EXPECT_EQ(senders.served(2), (std::vector<std::string>{"costly a", "cheap c"}));
  EXPECT_EQ(queue.waiting(), 1);
  senders.letGo();
  EXPECT_EQ(senders.served(3).back(), "costly b");
}

}  // namespace
}  // namespace marbloon::board

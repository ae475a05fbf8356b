/*
 * Shares out turns under one mutex: wait() queues a Waiter on its own stack and sleeps, and
 * dispatch(), run at each arrival and each release, picks who goes next and wakes it. The Turn
 * handed back calls release() when destroyed, which lowers the counts and passes the turn on.
 * Arrivals and servings draw on one serial number, so their order needs no clock.
 */
#include "board/FairQueue.h"

#include <algorithm>

namespace marbloon::board {

std::optional<FairQueue::Turn> FairQueue::wait(const std::string& address,
                                               const std::string& ticket, bool costly) {
  std::unique_lock lock(mutex_);
  Address& from = addresses_[address];
  int& forTicket = tickets_[ticket];
  if (from.held >= limits_.perAddress || forTicket >= limits_.perTicket) {
    // Nothing is kept of a sender that holds nothing.
    if (from.held == 0) addresses_.erase(address);
    if (forTicket == 0) tickets_.erase(ticket);
    return std::nullopt;
  }
  ++from.held;
  ++forTicket;
  Waiter me;
  me.arrived = ++serial_;
  me.costly = costly;
  from.waiting.push_back(&me);
  ++waiting_;
  // May serve this very waiter, in which case the wait below returns without sleeping.
  dispatch();
  me.handed.wait(lock, [&me] { return me.given; });
  return Turn(this, address, ticket, costly);
}

bool FairQueue::mayStart(bool costly) const {
  if (limits_.turns == 0) return true;
  if (running_ >= limits_.turns) return false;
  // With 4 turns at most 3 are costly; with 1, the max still lets a costly replay run instead of
  // waiting for ever.
  return !costly || runningCostly_ < std::max(1, limits_.turns - 1);
}

void FairQueue::dispatch() {
  for (;;) {
    // Of the addresses with a waiter that may start, the one served longest ago; of those
    // never served, the one that has waited longest.
    Address* next = nullptr;
    std::deque<Waiter*>::iterator chosen;
    for (auto& [name, state] : addresses_) {
      // Looks past a costly waiter that may not start, so a cheap one behind it is not held up.
      auto first = std::find_if(state.waiting.begin(), state.waiting.end(),
                                [this](const Waiter* w) { return mayStart(w->costly); });
      if (first == state.waiting.end()) continue;
      if (!next || state.lastServed < next->lastServed ||
          (state.lastServed == next->lastServed && (*first)->arrived < (*chosen)->arrived)) {
        next = &state;
        chosen = first;
      }
    }
    if (!next) return;
    Waiter* waiter = *chosen;
    next->waiting.erase(chosen);
    --waiting_;
    ++running_;
    if (waiter->costly) ++runningCostly_;
    next->lastServed = ++serial_;
    waiter->given = true;
    waiter->handed.notify_one();  // under the lock: the waiter's state lives only until it wakes
  }
}

void FairQueue::release(const std::string& address, const std::string& ticket, bool costly) {
  std::lock_guard lock(mutex_);
  // The entry goes with its last replay, and lastServed with it: the address then counts as never
  // served.
  if (auto found = addresses_.find(address); found != addresses_.end() && --found->second.held == 0)
    addresses_.erase(found);
  if (auto found = tickets_.find(ticket); found != tickets_.end() && --found->second == 0)
    tickets_.erase(found);
  --running_;
  if (costly) --runningCostly_;
  dispatch();
}

}  // namespace marbloon::board

namespace marbloon::board {

int FairQueue::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

int FairQueue::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

}  // namespace marbloon::board

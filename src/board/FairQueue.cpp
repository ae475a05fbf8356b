#include "board/FairQueue.h"

namespace marbloon::board {

std::optional<FairQueue::Turn> FairQueue::wait(const std::string& address,
                                               const std::string& ticket) {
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
  if (waiting_ == 0 && (limits_.turns == 0 || running_ < limits_.turns)) {
    ++running_;
    from.lastServed = ++serial_;
    return Turn(this, address, ticket);
  }
  Waiter me;
  me.arrived = ++serial_;
  from.waiting.push_back(&me);
  ++waiting_;
  me.handed.wait(lock, [&me] { return me.given; });
  return Turn(this, address, ticket);
}

void FairQueue::release(const std::string& address, const std::string& ticket) {
  std::lock_guard lock(mutex_);
  if (auto found = addresses_.find(address); found != addresses_.end() && --found->second.held == 0)
    addresses_.erase(found);
  if (auto found = tickets_.find(ticket); found != tickets_.end() && --found->second == 0)
    tickets_.erase(found);
  --running_;
  if (waiting_ == 0) return;
  // The address served longest ago; of those never served, the one that has waited longest.
  Address* next = nullptr;
  for (auto& [name, state] : addresses_) {
    if (state.waiting.empty()) continue;
    if (!next || state.lastServed < next->lastServed ||
        (state.lastServed == next->lastServed &&
         state.waiting.front()->arrived < next->waiting.front()->arrived))
      next = &state;
  }
  Waiter* waiter = next->waiting.front();
  next->waiting.pop_front();
  --waiting_;
  ++running_;
  next->lastServed = ++serial_;
  waiter->given = true;
  waiter->handed.notify_one();  // under the lock: the waiter's state lives only until it wakes
}

int FairQueue::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

}  // namespace marbloon::board

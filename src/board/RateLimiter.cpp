/*
 * Token buckets, one per client: allow() spends a token and wait() only looks, so asking for the
 * delay costs nothing. Both go to the shared store when the constructor kept one; otherwise they
 * use the map here, under the mutex.
 */
#include "board/RateLimiter.h"

#include <algorithm>
#include <utility>

#include "board/Storage.h"

namespace marbloon::board {

// A store that keeps no limits is dropped here, which selects the local map. The store is not
// owned and must outlive the limiter.
RateLimiter::RateLimiter(double perMinute, double burst, Storage* shared, std::string name)
    : perSecond_(perMinute / 60.0),
      burst_(burst),
      shared_(shared && shared->keepsLimits() ? shared : nullptr),
      name_(std::move(name)) {}

bool RateLimiter::allow(const std::string& client, double nowSeconds) {
  if (shared_) {
    // A store that cannot count lets the request through: what it asks of the store fails
    // on its own, with the store's message.
    Result<double> wait = shared_->spendLimit(name_, client, perSecond_, burst_, true);
    return !wait || *wait <= 0;
  }
  std::lock_guard lock(mutex_);
  if (buckets_.size() > kForgetAbove) {
    // A full bucket answers just as a new one would, so erasing it changes no result.
    for (auto it = buckets_.begin(); it != buckets_.end();) {
      const double tokens = it->second.tokens + (nowSeconds - it->second.at) * perSecond_;
      it = tokens >= burst_ ? buckets_.erase(it) : std::next(it);
    }
  }
  auto [it, fresh] = buckets_.try_emplace(client, Bucket{burst_, nowSeconds});
  Bucket& bucket = it->second;
  if (!fresh) {
    bucket.tokens = std::min(burst_, bucket.tokens + (nowSeconds - bucket.at) * perSecond_);
    bucket.at = nowSeconds;
  }
  // A refusal takes nothing, and the refill above stays credited.
  if (bucket.tokens < 1) return false;
  bucket.tokens -= 1;
  return true;
}

double RateLimiter::wait(const std::string& client, double nowSeconds) {
  if (shared_) {
    Result<double> wait = shared_->spendLimit(name_, client, perSecond_, burst_, false);
    return wait ? *wait : 1;
  }
  std::lock_guard lock(mutex_);
  auto it = buckets_.find(client);
  if (it == buckets_.end()) return 0;
  const double tokens = it->second.tokens + (nowSeconds - it->second.at) * perSecond_;
  // At 30 a minute (0.5 a second) with 0.25 tokens left: 0.75 / 0.5 = 1.5 seconds.
  return tokens >= 1 || perSecond_ <= 0 ? 0 : (1 - tokens) / perSecond_;
}

}  // namespace marbloon::board

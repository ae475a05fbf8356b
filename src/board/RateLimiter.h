#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace marbloon::board {

// A bucket of `burst` requests per client address, filled again at `perMinute`; a client that
// has used its bucket waits. Addresses whose bucket is full again are forgotten, so the table
// holds only the clients of the last minutes.
class RateLimiter {
 public:
  RateLimiter(double perMinute, double burst) : perSecond_(perMinute / 60.0), burst_(burst) {}

  // Whether `client` may make a request at `nowSeconds` (which only moves forward).
  bool allow(const std::string& client, double nowSeconds);
  // Seconds until `client` may make a request again: 0 when it may now.
  double wait(const std::string& client, double nowSeconds);

 private:
  struct Bucket {
    double tokens = 0;
    double at = 0;
  };
  static constexpr std::size_t kForgetAbove = 4096;

  double perSecond_;
  double burst_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace marbloon::board

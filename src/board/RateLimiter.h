#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace marbloon::board {

class Storage;

// A bucket of `burst` requests per client address, filled again at `perMinute`; a client that
// has used its bucket waits. Addresses whose bucket is full again are forgotten, so the table
// holds only the clients of the last minutes.
// Given a store that keeps limits (PostgreSQL), the buckets are the store's, named `name`:
// every server on that database takes from one allowance per client.
class RateLimiter {
 public:
  RateLimiter(double perMinute, double burst, Storage* shared = nullptr, std::string name = "");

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
  Storage* shared_;  // none, or one that keeps limits
  std::string name_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace marbloon::board

#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace marbloon::board {

// How long a client may take, and how many connections it may hold. A thread serves each
// connection, so these bound what a client that sends nothing, or a byte now and then, costs.
struct ConnectionLimits {
  int idleSeconds = 5;   // silent before a request, the first one included
  int headSeconds = 5;   // from a request's first byte to the end of its headers
  int bodySeconds = 30;  // for the whole of its body
  int writeSeconds = 10;
  int perAddress = 64;
  int total = 4096;
  int threadsReady = 8;  // started before any client comes, and never let go
};

// Connections held now, from each address and in all.
class ConnectionCounts {
 public:
  ConnectionCounts(int perAddress, int total) : perAddress_(perAddress), total_(total) {}
  enum class Admit { kYes, kAddressFull, kFull };
  // `shared`: a proxy's address, which many clients share, so only the total caps it.
  Admit admit(const std::string& address, bool shared);
  void release(const std::string& address);

 private:
  int perAddress_;
  int total_;
  std::mutex mutex_;
  int held_ = 0;
  std::unordered_map<std::string, int> byAddress_;
};

// Threads for the connections, started as they come up to a bound and let go once idle, so
// that connections that only wait cannot leave the others without one.
class GrowingPool : public httplib::TaskQueue {
 public:
  GrowingPool(std::size_t ready, std::size_t most);
  void enqueue(std::function<void()> job) override;
  void shutdown() override;

 private:
  using Threads = std::list<std::thread>;
  void start();
  void work(Threads::iterator self);
  void reap();

  std::size_t ready_;
  std::size_t most_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable gone_;
  std::deque<std::function<void()>> jobs_;
  Threads threads_;
  std::vector<Threads::iterator> done_;
  std::size_t live_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// httplib's server on connections of its own: each read has a deadline, a connection from an
// address past its cap is answered at once, and one whose request was not read whole is
// closed after its answer rather than read on as the next request.
class Transport : public httplib::Server {
 public:
  // `shared` says whether a peer's address is a proxy's; `setup` sees each request once its
  // headers are read, before it is routed.
  Transport(ConnectionLimits limits, std::function<bool(const std::string&)> shared,
            std::function<void(httplib::Request&)> setup);
  ~Transport() override;

  // Ends the waits of idle connections at once, for a stop; requests under way go on.
  void wakeIdle();

 private:
  bool process_and_close_socket(socket_t sock) override;

  ConnectionLimits limits_;
  std::function<bool(const std::string&)> shared_;
  std::function<void(httplib::Request&)> setup_;
  ConnectionCounts counts_;
  int wake_;  // an eventfd, readable once the server stops
};

}  // namespace marbloon::board

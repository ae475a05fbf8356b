#include "board/HttpTransport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

namespace marbloon::board {

namespace {

using Clock = std::chrono::steady_clock;

std::string AddressText(const sockaddr_storage& address, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    port = ntohs(in.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    port = ntohs(in6.sin6_port);
  }
  return text;
}

// Waits until `sock` can be read (or written) or `deadline` passes.
bool WaitFor(socket_t sock, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{sock, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left)));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

// One client's connection, read through a buffer against the deadline of the request's part
// under way: a client that sends a byte now and then gets no more time than a silent one.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(socket_t sock, int writeSeconds) : sock_(sock), writeSeconds_(writeSeconds) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      peer_ = AddressText(address, peerPort_);
    length = sizeof address;
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      local_ = AddressText(address, localPort_);
  }

  const std::string& peer() const { return peer_; }

  bool is_readable() const override {
    return at_ < filled_ || (flush() && WaitFor(sock_, POLLIN, deadline_));
  }
  // Room in what is gathered needs no call to the system.
  bool is_writable() const override {
    return out_.size() < kGathered ||
           WaitFor(sock_, POLLOUT, Clock::now() + std::chrono::seconds(writeSeconds_));
  }
  ssize_t read(char* ptr, size_t size) override {
    if (at_ == filled_) {
      // What was answered goes before the client is waited for (a 100 Continue, say).
      if (!flush()) return -1;
      ssize_t n = receive();
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!WaitFor(sock_, POLLIN, deadline_)) return -1;
        n = receive();
      }
      if (n <= 0) return n;
    }
    const std::size_t n = std::min(size, filled_ - at_);
    std::memcpy(ptr, buffer_.data() + at_, n);
    at_ += n;
    handedOut_ += n;
    return static_cast<ssize_t>(n);
  }
  // An answer's head and a small body are gathered and sent as one segment when the answer
  // is done (the next read of the connection, or its end): sent apart, with TCP_NODELAY, each
  // is a packet of its own, and the client wakes twice.
  ssize_t write(const char* ptr, size_t size) override {
    if (out_.size() + size <= kGathered) {
      out_.append(ptr, size);
      return static_cast<ssize_t>(size);
    }
    if (!flush() || !sendAll(ptr, size)) return -1;
    return static_cast<ssize_t>(size);
  }
  // Sends what was gathered; false once the connection cannot take it.
  bool flush() const {
    if (out_.empty()) return true;
    const bool sent = sendAll(out_.data(), out_.size());
    out_.clear();
    return sent;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = peer_;
    port = peerPort_;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = local_;
    port = localPort_;
  }
  socket_t socket() const override { return sock_; }

  // Whether a request begins before the connection has been idle too long, or `wake` says
  // the server stops. From its first byte its head has `headSeconds`.
  bool awaitRequest(int idleSeconds, int headSeconds, int wake) {
    if (!flush()) return false;
    // A request that is there already needs no wait (nor the call to wait).
    if (at_ == filled_) {
      const ssize_t n = receive();
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    }
    if (at_ == filled_) {
      pollfd p[2] = {{sock_, POLLIN, 0}, {wake, POLLIN, 0}};
      int n;
      do n = ::poll(p, 2, idleSeconds * 1000);
      while (n < 0 && errno == EINTR);
      if (n <= 0 || p[1].revents != 0 || p[0].revents == 0) return false;
    }
    deadline_ = Clock::now() + std::chrono::seconds(headSeconds);
    return true;
  }

  // The head is read: the body, of the length it declares, has `bodySeconds`.
  void beginBody(const httplib::Request& req, int bodySeconds) {
    deadline_ = Clock::now() + std::chrono::seconds(bodySeconds);
    bodyStart_ = handedOut_;
    chunked_ = req.has_header("Transfer-Encoding");
    length_ = std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10);
    headRead_ = true;
  }

  // Whether the request just answered was read to its end, so that the next can follow it.
  // A chunked body's end is not seen here: such a connection is closed after its answer.
  bool requestReadWhole() {
    const bool whole = headRead_ && !chunked_ && handedOut_ - bodyStart_ >= length_;
    headRead_ = false;
    return whole;
  }

  // Ends the connection so that the client still reads the answer it was sent: the rest of
  // what it sends is read and dropped for a moment, never for long nor much.
  void closeAfterAnswer() {
    flush();
    ::shutdown(sock_, SHUT_WR);
    const auto end = Clock::now() + std::chrono::seconds(1);
    std::size_t dropped = 0;
    while (dropped < (4u << 20) && WaitFor(sock_, POLLIN, end)) {
      const ssize_t n = ::recv(sock_, buffer_.data(), buffer_.size(), 0);
      if (n <= 0) break;
      dropped += static_cast<std::size_t>(n);
    }
  }

 private:
  static constexpr std::size_t kGathered = 16384;

  // What the client has sent so far into the buffer, without waiting: as recv, and -1 with
  // EAGAIN when there is nothing yet.
  ssize_t receive() {
    ssize_t n;
    do n = ::recv(sock_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n > 0) {
      at_ = 0;
      filled_ = static_cast<std::size_t>(n);
    }
    return n;
  }

  // All of `size` bytes, waiting for room no longer than the write's limit each time.
  bool sendAll(const char* ptr, std::size_t size) const {
    const auto deadline = Clock::now() + std::chrono::seconds(writeSeconds_);
    while (size > 0) {
      const ssize_t n = ::send(sock_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        ptr += n;
        size -= static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!WaitFor(sock_, POLLOUT, deadline)) return false;
      } else {
        return false;
      }
    }
    return true;
  }

  socket_t sock_;
  int writeSeconds_;
  mutable std::string out_;  // gathered, not sent yet
  std::string peer_, local_;
  int peerPort_ = 0, localPort_ = 0;
  std::array<char, 16384> buffer_{};
  std::size_t at_ = 0, filled_ = 0;
  unsigned long long handedOut_ = 0;
  Clock::time_point deadline_ = Clock::now();
  bool headRead_ = false;
  bool chunked_ = false;
  unsigned long long bodyStart_ = 0;
  unsigned long long length_ = 0;
};

// The answer to a connection past a cap, sent before its request is read.
void RefuseAtOnce(socket_t sock, int status, const char* code, const char* reason, int retry) {
  const std::string body =
      std::string("{\"error\":\"") + code + "\",\"reason\":\"" + reason + "\"}";
  const std::string answer =
      "HTTP/1.1 " + std::to_string(status) +
      (status == 429 ? " Too Many Requests" : " Service Unavailable") +
      "\r\nContent-Type: application/json\r\nRetry-After: " + std::to_string(retry) +
      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  [[maybe_unused]] const ssize_t sent =
      ::send(sock, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(sock, SHUT_WR);
  std::array<char, 4096> drop{};
  while (::recv(sock, drop.data(), drop.size(), MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

ConnectionCounts::Admit ConnectionCounts::admit(const std::string& address, bool shared) {
  std::lock_guard lock(mutex_);
  if (held_ >= total_) return Admit::kFull;
  int& mine = byAddress_[address];
  if (!shared && mine >= perAddress_) return Admit::kAddressFull;
  ++mine;
  ++held_;
  return Admit::kYes;
}

void ConnectionCounts::release(const std::string& address) {
  std::lock_guard lock(mutex_);
  --held_;
  auto it = byAddress_.find(address);
  if (it != byAddress_.end() && --it->second <= 0) byAddress_.erase(it);
}

GrowingPool::GrowingPool(std::size_t ready, std::size_t most)
    : ready_(std::min(ready, most)), most_(most) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < ready_; ++i) start();
}

void GrowingPool::start() {
  ++live_;
  threads_.emplace_back();
  const Threads::iterator self = std::prev(threads_.end());
  *self = std::thread([this, self] { work(self); });
}

void GrowingPool::reap() {
  for (Threads::iterator it : done_) {
    it->join();
    threads_.erase(it);
  }
  done_.clear();
}

void GrowingPool::enqueue(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  reap();
  jobs_.push_back(std::move(job));
  if (idle_ < jobs_.size() && live_ < most_) start();
  wake_.notify_one();
}

void GrowingPool::work(Threads::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    const bool woken =
        wake_.wait_for(lock, std::chrono::seconds(30), [&] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (!jobs_.empty()) {
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
      continue;
    }
    if (stopping_ || (!woken && live_ > ready_)) break;
  }
  --live_;
  done_.push_back(self);
  gone_.notify_all();
}

void GrowingPool::shutdown() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  gone_.wait(lock, [&] { return live_ == 0; });
  reap();
}

Transport::Transport(ConnectionLimits limits, std::function<bool(const std::string&)> shared,
                     std::function<void(httplib::Request&)> setup)
    : limits_(limits),
      shared_(std::move(shared)),
      setup_(std::move(setup)),
      counts_(limits.perAddress, limits.total),
      wake_(eventfd(0, EFD_CLOEXEC)) {
  // A refused connection's thread is done at once, so a few beyond the cap answer them.
  new_task_queue = [this] {
    return new GrowingPool(static_cast<std::size_t>(limits_.threadsReady),
                           static_cast<std::size_t>(limits_.total) + 64);
  };
}

Transport::~Transport() { ::close(wake_); }

void Transport::wakeIdle() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
}

bool Transport::process_and_close_socket(socket_t sock) {
  ConnectionStream strm(sock, limits_.writeSeconds);
  const std::string peer = strm.peer();
  switch (counts_.admit(peer, shared_(peer))) {
    case ConnectionCounts::Admit::kAddressFull:
      RefuseAtOnce(sock, 429, "too-many-connections",
                   "this address holds as many connections as it may", limits_.idleSeconds);
      ::close(sock);
      return true;
    case ConnectionCounts::Admit::kFull:
      RefuseAtOnce(sock, 503, "busy", "the board holds as many connections as it can",
                   limits_.idleSeconds);
      ::close(sock);
      return true;
    case ConnectionCounts::Admit::kYes:
      break;
  }
  // Each answer goes out at once, not after the client's delayed acknowledgement of the last.
  int yes = 1;
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);

  bool whole = true;
  bool held = true;
  auto letGo = [&] {
    if (held) counts_.release(peer);
    held = false;
  };
  for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
    if (!is_running() || !strm.awaitRequest(limits_.idleSeconds, limits_.headSeconds, wake_)) break;
    bool closedByClient = false;
    const bool answered =
        process_request(strm, left == 1, closedByClient, [&](httplib::Request& req) {
          strm.beginBody(req, limits_.bodySeconds);
          // A client told that this is its connection's last answer connects again at once:
          // this one no longer counts against its share.
          if (left == 1 || req.get_header_value("Connection") == "close") letGo();
          setup_(req);
        });
    whole = strm.requestReadWhole();
    if (!answered || closedByClient || !whole) break;
  }
  letGo();
  strm.flush();
  if (!whole) strm.closeAfterAnswer();
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return true;
}

}  // namespace marbloon::board

// The board client's WinHTTP exchange against a small server of the test's own on 127.0.0.1
// (Winsock, a port the system picks): what goes out, what comes back, and the ways it fails.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "client/BoardClient.h"
#include "client/HttpTransport.h"

namespace marbloon::client {
namespace {

using namespace std::chrono_literals;

// One connection at a time: reads a request whole, then answers `answer`, or holds the
// connection without a word when it is empty.
class OneShotServer {
 public:
  explicit OneShotServer(std::string answer) : answer_(std::move(answer)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    listen(listener_, 4);
    thread_ = std::thread([this] { serve(); });
  }
  ~OneShotServer() {
    stopping_ = true;
    thread_.join();
    closesocket(listener_);
    WSACleanup();
  }
  BoardAddress address() const { return {false, "127.0.0.1", port_}; }
  std::string request() {
    std::lock_guard lock(mutex_);
    return request_;
  }

 private:
  // Whether `s` has something to read within a moment; a closed socket wakes no call blocked
  // on it, so the server looks again and again until it is told to stop.
  static bool Readable(SOCKET s) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval moment{0, 50000};
    return select(0, &set, nullptr, nullptr, &moment) > 0;
  }

  void serve() {
    while (!Readable(listener_))
      if (stopping_) return;
    const SOCKET peer = accept(listener_, nullptr, nullptr);
    if (peer == INVALID_SOCKET) return;
    std::string text;
    char buffer[4096];
    for (;;) {
      const std::size_t head = text.find("\r\n\r\n");
      if (head != std::string::npos) {
        const std::size_t length = text.find("Content-Length: ");
        const std::size_t body =
            length == std::string::npos || length > head ? 0 : std::stoul(text.substr(length + 16));
        if (text.size() >= head + 4 + body) break;
      }
      if (!Readable(peer)) {
        if (stopping_) break;
        continue;
      }
      const int n = recv(peer, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      text.append(buffer, n);
    }
    {
      std::lock_guard lock(mutex_);
      request_ = text;
    }
    if (!answer_.empty()) {
      send(peer, answer_.data(), static_cast<int>(answer_.size()), 0);
    } else {
      while (!stopping_)
        if (Readable(peer) && recv(peer, buffer, sizeof buffer, 0) <= 0) break;
    }
    closesocket(peer);
  }

  std::string answer_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::string request_;
  std::thread thread_;
};

TEST(WinHttpTransport, SendsTheRequestAndReadsTheAnswer) {
  OneShotServer server(
      "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 7\r\nContent-Type: application/json\r\n"
      "Content-Length: 17\r\nConnection: close\r\n\r\n{\"error\":\"busy\"}\n");
  auto transport = MakeHttpTransport(server.address(), Timeouts{});
  HttpOutcome outcome = transport->exchange({"POST",
                                             "/api/v1/runs",
                                             {{"Authorization", "Bearer 0123abcd"}},
                                             "line 1\nline 2\n",
                                             "text/plain"});
  ASSERT_EQ(outcome.failure, HttpFailure::kNone) << outcome.detail;
  EXPECT_EQ(outcome.answer.status, 503);
  EXPECT_EQ(outcome.answer.header("retry-after"), "7");
  EXPECT_EQ(outcome.answer.header("Content-Type"), "application/json");
  EXPECT_EQ(outcome.answer.header("X-None"), "");
  EXPECT_EQ(outcome.answer.body, "{\"error\":\"busy\"}\n");
  const std::string request = server.request();
  EXPECT_EQ(request.rfind("POST /api/v1/runs HTTP/1.1\r\n", 0), 0u) << request;
  for (const char* line : {"\r\nAuthorization: Bearer 0123abcd\r\n",
                           "\r\nContent-Type: text/plain\r\n", "\r\nContent-Length: 14\r\n"})
    EXPECT_NE(request.find(line), std::string::npos) << line << " in " << request;
  EXPECT_EQ(request.substr(request.size() - 14), "line 1\nline 2\n");
}

TEST(WinHttpTransport, FailuresAreToldApart) {
  // A port nothing listens on: one the system gave, let go at once.
  BoardAddress nobody;
  {
    OneShotServer gone("x");
    nobody = gone.address();
  }
  OneShotServer silent("");
  struct Case {
    const char* name;
    BoardAddress address;
    HttpFailure failure;
  } cases[] = {
      {"nothing there", nobody, HttpFailure::kUnreachable},
      {"no answer", silent.address(), HttpFailure::kReadTimeout},
  };
  Timeouts quick;
  quick.connectSeconds = 0.5;
  quick.readSeconds = 0.5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = MakeHttpTransport(c.address, quick);
    HttpOutcome outcome = transport->exchange({"GET", "/api/v1/health", {}, {}, {}});
    EXPECT_EQ(outcome.failure, c.failure) << outcome.detail;
  }
}

// A player who quits while the board holds its answer is not kept waiting for the time-out.
TEST(WinHttpTransport, CancelEndsTheExchangeUnderWay) {
  OneShotServer holding("");
  Timeouts patient;
  patient.readSeconds = 60;
  auto transport = MakeHttpTransport(holding.address(), patient);
  std::thread quitter([&] {
    for (int i = 0; i < 500 && holding.request().empty(); ++i) std::this_thread::sleep_for(10ms);
    transport->cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  HttpOutcome outcome = transport->exchange({"POST", "/api/v1/runs", {}, "run\n", "text/plain"});
  const auto waited = std::chrono::steady_clock::now() - started;
  quitter.join();
  EXPECT_EQ(outcome.failure, HttpFailure::kCancelled) << outcome.detail;
  EXPECT_LT(waited, 20s);
}

}  // namespace
}  // namespace marbloon::client

#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/Result.h"
#include "board/RateLimiter.h"
#include "board/Service.h"

namespace httplib {
class Server;
}

namespace marbloon::board {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 8080;  // 0: any free port
  std::size_t maxRecordingBytes = 4 * 1024 * 1024;
  double ticketsPerMinute = 10;
  double ticketBurst = 20;
  double runsPerMinute = 30;
  double runBurst = 60;
  // Each client's connection holds a thread while it is kept alive: fewer threads than clients
  // leave the rest waiting for one of them to close, however idle the replays are.
  int threads = 64;
};

// The board over HTTP: the JSON API, the recordings and the page of both boards.
class HttpServer {
 public:
  // `log` takes one line per request (the access log); `clock` gives seconds that only move
  // forward, for the limits per client.
  HttpServer(Service& service, ServerOptions options, std::function<void(const std::string&)> log,
             std::function<double()> clock);
  ~HttpServer();

  // Binds the listening socket; the port it got is port().
  Status bind();
  int port() const { return port_; }
  // Serves until stop(); the requests under way are finished first.
  void serve();
  void stop();

 private:
  void routes();

  Service& service_;
  ServerOptions options_;
  std::function<void(const std::string&)> log_;
  std::function<double()> clock_;
  RateLimiter tickets_;
  RateLimiter runs_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  int listening_ = -1;  // the listening socket, once bound
  std::atomic<bool> serving_{false};
  std::atomic<bool> stopped_{false};
};

// The page of both boards, readable without JavaScript.
std::string BoardPage(Service& service);

}  // namespace marbloon::board

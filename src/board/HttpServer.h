#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Result.h"
#include "board/Metrics.h"
#include "board/OperatorRoutes.h"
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
  // Pages of other origins that may take tickets and send runs ("*": any); the board's own
  // origin always may, and any page may read the boards and the recordings.
  std::vector<std::string> allowedOrigins;
  // The browser page's files, served at /play/; none when empty.
  std::string webFolder;
  // Where the browser page is, for the board's own page to link its replays; a path of this
  // server ("/play/") or a whole address. None when empty: the entries link the recordings.
  std::string pageUrl;
  // The access log's lines: the plain line, or one JSON object each.
  RequestLog::Format logFormat = RequestLog::Format::kPlain;
  // Where the answers are counted; the server's own when none.
  Metrics* metrics = nullptr;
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
  // Whether a page of `origin` may send what the board keeps; `host` is the request's own.
  bool allowsOrigin(const std::string& origin, const std::string& host) const;

  Service& service_;
  ServerOptions options_;
  std::function<void(const std::string&)> log_;
  std::function<double()> clock_;
  std::unique_ptr<Metrics> ownMetrics_;
  Metrics& metrics_;
  RequestLog requests_;
  RateLimiter tickets_;
  RateLimiter runs_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  int listening_ = -1;  // the listening socket, once bound
  std::atomic<bool> serving_{false};
  std::atomic<bool> stopped_{false};
};

// Where the board's own page links each entry: the recording, or the browser page's replay
// of it when `page` names the page. `board` is the board's address as the page reaches it.
struct EntryLinks {
  std::string page;
  std::string board;
  std::string to(std::int64_t run) const;
};

// The page of both boards, readable without JavaScript.
std::string BoardPage(Service& service, const EntryLinks& links = {});

// `text` as it may stand in an address's query: every byte but letters, digits and -._~ as %XX.
std::string QueryEscape(const std::string& text);

}  // namespace marbloon::board

#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/Result.h"
#include "board/Metrics.h"
#include "board/OperatorRoutes.h"
#include "board/RateLimiter.h"
#include "board/Service.h"

namespace httplib {
class Server;
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib

namespace marbloon::board {

class Transport;

// A range of addresses as ADDRESS[/BITS], IPv4 or IPv6.
struct AddressRange {
  std::array<unsigned char, 16> bytes{};
  int family = 0;  // AF_INET or AF_INET6
  int bits = 0;
  bool contains(const std::string& address) const;
};
std::optional<AddressRange> ParseAddressRange(const std::string& text);

// The client a request through proxies comes from: the last entry of X-Forwarded-For that
// is not itself one of `trusted`, when the peer is.
std::string ForwardedClient(const std::string& peer, const std::string& forwardedFor,
                            const std::function<bool(const std::string&)>& trusted);

// An answer's bytes as they go out, compressed once for the clients that take it.
struct ReadyAnswer {
  std::string body;
  std::string gzip;
  std::string brotli;
  std::string etag;
  double madeAt = 0;
};

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 8080;  // 0: any free port
  std::size_t maxRecordingBytes = 4 * 1024 * 1024;
  double ticketsPerMinute = 10;
  double ticketBurst = 20;
  double runsPerMinute = 30;
  double runBurst = 60;
  // Where the limits above are counted when the store keeps them for all its servers
  // (Storage::keepsLimits); else, or when none, each server counts its own.
  Storage* limits = nullptr;
  // Threads kept ready for connections; more are started as clients come, one for each
  // connection held, up to maxConnections.
  int threads = 8;
  // Connections held at once, from one address and in all; past either a connection is
  // answered at once (429 or 503, with Retry-After) and closed.
  int connectionsPerAddress = 64;
  int maxConnections = 4096;
  // A connection is closed when it is silent for idleSeconds before a request, takes longer
  // than headSeconds for a request's headers or bodySeconds for its body.
  int idleSeconds = 5;
  int headSeconds = 5;
  int bodySeconds = 30;
  // Peers whose X-Forwarded-For names the client (proxies in front of the board).
  std::vector<AddressRange> trustedProxies;
  // Where the board is for its clients ("https://board.example"): its own origin, and the
  // address in its page's links. The listening address when empty.
  std::string publicUrl;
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
  // What every request goes through: before its route the checks of its method, body and
  // origin (true: answered already), after it the headers every answer carries.
  bool beforeRoute(const httplib::Request& req, httplib::Response& res);
  void afterRoute(const httplib::Request& req, httplib::Response& res);
  // 100 for a body that may come, else the status it is refused with.
  int continues(const httplib::Request& req, httplib::Response& res);
  // Whether the address is over `limiter`'s allowance; `res` then holds the refusal.
  bool limited(RateLimiter& limiter, const httplib::Request& req, httplib::Response& res,
               const char* what);
  // The routes, one each.
  void takeTicket(const httplib::Request& req, httplib::Response& res,
                  const httplib::ContentReader& content);
  void sendRun(const httplib::Request& req, httplib::Response& res,
               const httplib::ContentReader& content);
  void readBoard(const httplib::Request& req, httplib::Response& res);
  void readRun(const httplib::Request& req, httplib::Response& res);
  void readPage(const httplib::Request& req, httplib::Response& res);
  // Whether a page of `origin` may send what the board keeps.
  bool allowsOrigin(const std::string& origin) const;
  // The client behind a request: its peer, or the one a trusted proxy says it forwards for.
  void findClient(httplib::Request& req) const;
  bool trusted(const std::string& address) const;
  // A request's body, read no further than the cap; none once `res` holds the refusal.
  std::optional<std::string> body(const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& content,
                                  const std::vector<std::string>& types, const std::string& what,
                                  std::size_t cap);
  // A board's or the page's answer as it went out, kept until a run is accepted here or it
  // is a second old (another server on the same database may have accepted one, a run may
  // have been hidden, or the day turned).
  // Once it is older, the first read makes it again while the others are sent the one kept:
  // 64 reads at once must not all ask the database.
  using Ready = ReadyAnswer;
  // The answer kept for `key`, or none when this read is to make it and `keep` it; `made`
  // tells `keep` which answers it may replace.
  std::shared_ptr<const Ready> ready(const std::string& key, std::uint64_t& made);
  std::shared_ptr<const Ready> keep(const std::string& key, std::string body, std::uint64_t made);
  void forgetReady();

  Service& service_;
  ServerOptions options_;
  std::function<void(const std::string&)> log_;
  std::function<double()> clock_;
  std::unique_ptr<Metrics> ownMetrics_;
  Metrics& metrics_;
  RequestLog requests_;
  RateLimiter tickets_;
  RateLimiter runs_;
  std::mutex readyMutex_;
  struct Kept {
    std::shared_ptr<const Ready> answer;
    double remakingSince = -1;  // a read that failed to make it again is given up after 1 s
  };
  std::unordered_map<std::string, Kept> ready_;
  std::uint64_t forgotten_ = 0;  // how many times the kept answers were let go
  std::unique_ptr<Transport> server_;
  std::string ownOrigin_;  // set once bound, from publicUrl or the listening address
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

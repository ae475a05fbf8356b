#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace marbloon::client {

struct BoardAddress;
struct Timeouts;

// One HTTP exchange with the board, as the client needs it and no more: each system has its
// own way to speak HTTP and HTTPS (cpp-httplib on Linux, WinHTTP on Windows), and the client's
// JSON and its messages stay the same on both.
struct HttpRequest {
  std::string method;                                        // "GET" or "POST"
  std::string target;                                        // path and query: /api/v1/runs
  std::vector<std::pair<std::string, std::string>> headers;  // Authorization: Bearer ...
  std::string body;
  std::string contentType;  // for a body
};

struct HttpAnswer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header of that name, in any case; empty when there is none.
  std::string header(const std::string& name) const;
};

// Why there was no answer; the client words each for the player.
enum class HttpFailure {
  kNone,
  kUnreachable,     // nothing listens there, or no network
  kConnectTimeout,  // no connection within Timeouts::connectSeconds
  kReadTimeout,     // no answer within Timeouts::readSeconds
  kWriteTimeout,    // the request not sent within Timeouts::writeSeconds
  kUntrusted,       // HTTPS whose certificate or handshake failed
  kCancelled,       // cancel() from another thread
  kOther,
};

struct HttpOutcome {
  HttpFailure failure = HttpFailure::kNone;
  std::string detail;  // the system's own words for a failure, one line
  HttpAnswer answer;   // when failure is kNone
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Blocks until the answer, a time-out or cancel(). One exchange at a time.
  virtual HttpOutcome exchange(const HttpRequest& request) = 0;
  // From another thread: the exchange under way ends at once as kCancelled; a later one goes
  // out as usual.
  virtual void cancel() = 0;
};

// The system's own transport to `address` (HttpTransportPosix.cpp, HttpTransportWindows.cpp).
// HTTPS checks the board's certificate against the system's trusted ones.
std::unique_ptr<HttpTransport> MakeHttpTransport(const BoardAddress& address,
                                                 const Timeouts& timeouts);

}  // namespace marbloon::client

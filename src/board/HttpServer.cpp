#include "board/HttpServer.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>

#include "board/HttpTransport.h"

namespace marbloon::board {

namespace {

void Refuse(httplib::Response& res, const Refusal& refusal) {
  res.status = refusal.status;
  res.set_content(wire::Write(refusal), "application/json");
}

// A refusal that leaves the request's body unread: the connection ends after it.
void RefuseUnread(httplib::Response& res, const Refusal& refusal) {
  Refuse(res, refusal);
  res.set_header("Connection", "close");
}

// What httplib answers by itself (a request it cannot read, no route), said in JSON too.
Refusal TransportRefusal(int status) {
  switch (status) {
    case 400:
      return {400, "bad-request", "the request could not be read"};
    case 404:
      return {404, "not-found", "there is nothing at this address"};
    case 405:
      return {405, "method-not-allowed", "this address does not take that method"};
    case 413:
      return {413, "too-large", "the request is larger than the board takes"};
    case 414:
      return {414, "address-too-long", "the request's address is too long"};
    case 416:
      return {416, "bad-range", "the range asked for is not in the answer"};
    case 500:
      return {500, "server-error", "the board failed to answer: try again later"};
    default:
      return {status, "refused", "the board cannot answer that request"};
  }
}

// The methods each of the board's own addresses takes; none for an address it does not have.
std::string AllowedMethods(const std::string& path) {
  if (path == "/api/v1/tickets" || path == "/api/v1/runs") return "POST, OPTIONS";
  if (path == "/" || path == "/api/v1/health" || path == "/api/v1/openapi.json" ||
      path == "/healthz" || path == "/readyz" || path == "/metrics" ||
      path.rfind("/api/v1/boards/", 0) == 0 || path.rfind("/api/v1/runs/", 0) == 0 ||
      path.rfind("/play/", 0) == 0)
    return "GET, HEAD, OPTIONS";
  return "";
}

bool Takes(const std::string& allowed, const std::string& method) {
  return (", " + allowed + ",").find(", " + method + ",") != std::string::npos;
}

// "text/plain; charset=utf-8" is text/plain.
std::string MediaType(const std::string& header) {
  std::string type = header.substr(0, header.find(';'));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  while (!type.empty() && type.front() == ' ') type.erase(0, 1);
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return type;
}

// "https://board.example:8443/marbloon/" as a browser names its origin: no path.
std::string PublicOrigin(const std::string& url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  return url.substr(0, url.find('/', scheme + 3));
}

// A tag of an answer's bytes (FNV-1a, 64 bits), for clients to ask whether they changed.
// Weak, since httplib compresses the bytes for clients that take gzip or brotli.
std::string Tag(const std::string& body) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : body) hash = (hash ^ c) * 1099511628211ull;
  char text[28];
  std::snprintf(text, sizeof text, "W/\"%016llx\"", static_cast<unsigned long long>(hash));
  return text;
}

// Whether If-None-Match names `etag` (or any answer, "*"): the client holds these bytes.
bool Holds(const std::string& ifNoneMatch, const std::string& etag) {
  std::size_t at = 0;
  while (at < ifNoneMatch.size()) {
    std::size_t end = ifNoneMatch.find(',', at);
    if (end == std::string::npos) end = ifNoneMatch.size();
    std::string one = ifNoneMatch.substr(at, end - at);
    while (!one.empty() && one.front() == ' ') one.erase(0, 1);
    while (!one.empty() && one.back() == ' ') one.pop_back();
    if (one.rfind("W/", 0) != 0) one = "W/" + one;  // a weak comparison, as for GET
    if (one == "W/*" || one == etag) return true;
    at = end + 1;
  }
  return false;
}

// Sends `body` with its tag and how long it may be kept, or 304 when the client has it.
void SendKept(const httplib::Request& req, httplib::Response& res, const std::string& body,
              const std::string& etag, const char* type, const char* cacheControl) {
  res.set_header("ETag", etag);
  res.set_header("Cache-Control", cacheControl);
  res.set_header("Vary", "Accept-Encoding");
  if (Holds(req.get_header_value("If-None-Match"), etag)) {
    res.status = 304;
    return;
  }
  res.set_content(body, type);
}

// A ticket's request is a name in JSON.
constexpr std::size_t kTicketRequestBytes = 4096;

// Whether Accept-Encoding takes `coding` (not with q=0).
bool TakesCoding(const std::string& accept, const std::string& coding) {
  std::size_t at = 0;
  while (at <= accept.size()) {
    std::size_t end = accept.find(',', at);
    if (end == std::string::npos) end = accept.size();
    const std::string one = accept.substr(at, end - at);
    const std::size_t semicolon = one.find(';');
    if (MediaType(one.substr(0, semicolon)) == coding) {
      if (semicolon == std::string::npos) return true;
      std::string q = one.substr(semicolon + 1);
      q.erase(std::remove(q.begin(), q.end(), ' '), q.end());
      return q.rfind("q=0", 0) != 0 || q.find_first_of("123456789", 3) != std::string::npos;
    }
    at = end + 1;
  }
  return false;
}

// Sends a kept answer, compressed as the client takes it best, or 304 when it has it. The
// bytes go out as they are kept: httplib would compress them again for every read.
void SendReady(const httplib::Request& req, httplib::Response& res,
               std::shared_ptr<const ReadyAnswer> kept, const char* type,
               const char* cacheControl) {
  res.set_header("ETag", kept->etag);
  res.set_header("Cache-Control", cacheControl);
  res.set_header("Vary", "Accept-Encoding");
  if (Holds(req.get_header_value("If-None-Match"), kept->etag)) {
    res.status = 304;
    return;
  }
  const std::string accept = req.get_header_value("Accept-Encoding");
  const std::string* bytes = &kept->body;
  if (!kept->brotli.empty() && TakesCoding(accept, "br")) {
    bytes = &kept->brotli;
    res.set_header("Content-Encoding", "br");
  } else if (!kept->gzip.empty() && TakesCoding(accept, "gzip")) {
    bytes = &kept->gzip;
    res.set_header("Content-Encoding", "gzip");
  }
  res.set_content_provider(
      bytes->size(), type,
      [kept, bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(bytes->data() + offset, length);
      });
}

// How long boards may be kept by clients and caches: a board changes with every run.
constexpr const char* kBoardCaching = "public, max-age=2";
// The page is read again each time, but a 304 costs nothing.
constexpr const char* kPageCaching = "no-cache";
// An accepted run's recording never changes.
constexpr const char* kRecordingCaching = "public, max-age=31536000, immutable";

// Covers element text and quoted attribute values alike. One pass over the input, so the & of an
// entity just written is not escaped again.
std::string HtmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string IsoTime(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  // gmtime_r fills a local struct; gmtime would share one static buffer among the pool's threads.
  // 0 seconds gives "1970-01-01T00:00:00Z".
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::optional<Period> ParsePeriod(const std::string& text) {
  // A request without the parameter arrives here as an empty string and so means all time.
  if (text.empty() || text == "all") return Period{Period::kAll};
  if (text == "day") return Period{Period::kDay};
  if (text == "week") return Period{Period::kWeek};
  return std::nullopt;
}

std::optional<int> ParseCount(const std::string& text) {
  // At most six digits, so the value stays at or below 999999 and the sum below cannot overflow an
  // int. A sign is no digit: "-1" is refused, while "007" gives 7.
  if (text.empty() || text.size() > 6) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// What the board keeps comes in through these; everything else is there for anyone to read.
bool KeepsWhatIsSent(const std::string& path) {
  // Exact matches: "/api/v1/runs/7" reads a recording and is not among them.
  return path == "/api/v1/tickets" || path == "/api/v1/runs";
}

}  // namespace

std::string QueryEscape(const std::string& text) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because isalnum is undefined for negative values and the shift below must give an
  // index from 0 to 15. A space, byte 32, becomes %20.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<AddressRange> ParseAddressRange(const std::string& text) {
  const std::size_t slash = text.find('/');
  const std::string address = text.substr(0, slash);
  AddressRange range;
  if (inet_pton(AF_INET, address.c_str(), range.bytes.data()) == 1) {
    range.family = AF_INET;
    range.bits = 32;
  } else if (inet_pton(AF_INET6, address.c_str(), range.bytes.data()) == 1) {
    range.family = AF_INET6;
    range.bits = 128;
  } else {
    return std::nullopt;
  }
  if (slash != std::string::npos) {
    const std::string bits = text.substr(slash + 1);
    if (bits.empty() || bits.size() > 3 ||
        bits.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    const int n = std::stoi(bits);
    if (n > range.bits) return std::nullopt;
    range.bits = n;
  }
  return range;
}

bool AddressRange::contains(const std::string& address) const {
  std::array<unsigned char, 16> other{};
  if (inet_pton(family, address.c_str(), other.data()) != 1) return false;
  for (int bit = 0; bit < bits; ++bit) {
    const int mask = 0x80 >> (bit % 8);
    if ((bytes[static_cast<std::size_t>(bit / 8)] & mask) !=
        (other[static_cast<std::size_t>(bit / 8)] & mask))
      return false;
  }
  return true;
}

std::string ForwardedClient(const std::string& peer, const std::string& forwardedFor,
                            const std::function<bool(const std::string&)>& trusted) {
  if (!trusted(peer)) return peer;
  // Each proxy adds the address it was reached from at the end: what is left of the last
  // trusted one was written by whoever reached it, and may be made up.
  std::string client = peer;
  std::size_t end = forwardedFor.size();
  while (end > 0) {
    const std::size_t comma = forwardedFor.rfind(',', end - 1);
    const std::size_t begin = comma == std::string::npos ? 0 : comma + 1;
    std::string entry = forwardedFor.substr(begin, end - begin);
    while (!entry.empty() && entry.front() == ' ') entry.erase(0, 1);
    while (!entry.empty() && entry.back() == ' ') entry.pop_back();
    std::array<unsigned char, 16> bytes{};
    if (inet_pton(AF_INET, entry.c_str(), bytes.data()) != 1 &&
        inet_pton(AF_INET6, entry.c_str(), bytes.data()) != 1)
      break;  // not an address: the last proxy's peer is all that is known
    client = entry;
    if (!trusted(entry)) break;
    if (comma == std::string::npos) break;
    end = comma;
  }
  return client;
}

bool HttpServer::trusted(const std::string& address) const {
  for (const AddressRange& range : options_.trustedProxies)
    if (range.contains(address)) return true;
  return false;
}

void HttpServer::findClient(httplib::Request& req) const {
  if (options_.trustedProxies.empty()) return;
  std::string forwarded;
  for (std::size_t i = 0, n = req.get_header_value_count("X-Forwarded-For"); i < n; ++i)
    forwarded += (forwarded.empty() ? "" : ",") + req.get_header_value("X-Forwarded-For", i);
  req.remote_addr = ForwardedClient(req.remote_addr, forwarded,
                                    [this](const std::string& a) { return trusted(a); });
}

std::optional<std::string> HttpServer::body(const httplib::Request& req, httplib::Response& res,
                                            const httplib::ContentReader& content,
                                            const std::vector<std::string>& types,
                                            const std::string& what, std::size_t cap) {
  const std::string type = MediaType(req.get_header_value("Content-Type"));
  if (std::find(types.begin(), types.end(), type) == types.end()) {
    std::string taken;
    for (const std::string& t : types) taken += (taken.empty() ? "" : " or ") + t;
    RefuseUnread(res, {415, "unsupported-type",
                       "send " + what + " as " + taken + ", not " +
                           (type.empty() ? "without a Content-Type" : type)});
    return std::nullopt;
  }
  const Refusal tooLarge{413, "too-large", what + " is at most " + std::to_string(cap) + " bytes"};
  if (req.has_header("Content-Length")) {
    const std::string length = req.get_header_value("Content-Length");
    if (length.empty() || length.size() > 18 ||
        length.find_first_not_of("0123456789") != std::string::npos) {
      RefuseUnread(res, {400, "bad-request", "Content-Length is not a length"});
      return std::nullopt;
    }
    if (std::stoull(length) > cap) {
      RefuseUnread(res, tooLarge);
      return std::nullopt;
    }
  }
  // However the body comes (chunked, or up to the connection's end), no more than the cap
  // is read before it is refused.
  std::string text;
  bool over = false;
  const bool whole = content([&](const char* data, std::size_t n) {
    if (n > cap - text.size()) {
      over = true;
      return false;
    }
    text.append(data, n);
    return true;
  });
  if (over) {
    RefuseUnread(res, tooLarge);
    return std::nullopt;
  }
  if (!whole) {
    RefuseUnread(res, {400, "bad-request", "the body was cut short, or is not readable"});
    return std::nullopt;
  }
  requests_.read(req, text);
  return text;
}

std::shared_ptr<const HttpServer::Ready> HttpServer::ready(const std::string& key,
                                                           std::uint64_t& made) {
  std::lock_guard lock(readyMutex_);
  made = forgotten_;
  Kept& kept = ready_[key];
  if (!kept.answer) return nullptr;
  const double now = clock_();
  if (now - kept.answer->madeAt < 1.0 ||
      (kept.remakingSince >= 0 && now - kept.remakingSince < 1.0))
    return kept.answer;
  kept.remakingSince = now;
  return nullptr;
}

std::shared_ptr<const HttpServer::Ready> HttpServer::keep(const std::string& key, std::string body,
                                                          std::uint64_t made) {
  auto answer = std::make_shared<Ready>();
  answer->body = std::move(body);
  answer->madeAt = clock_();
  answer->etag = Tag(answer->body);
  auto append = [](std::string& to) {
    return [&to](const char* data, std::size_t n) {
      to.append(data, n);
      return true;
    };
  };
  httplib::detail::gzip_compressor gzip;
  if (!gzip.compress(answer->body.data(), answer->body.size(), true, append(answer->gzip)))
    answer->gzip.clear();
  httplib::detail::brotli_compressor brotli;
  if (!brotli.compress(answer->body.data(), answer->body.size(), true, append(answer->brotli)))
    answer->brotli.clear();
  std::lock_guard lock(readyMutex_);
  // Read from the database before a run was accepted here: sent, but not kept.
  if (forgotten_ == made) ready_[key] = {answer, -1};
  return answer;
}

void HttpServer::forgetReady() {
  std::lock_guard lock(readyMutex_);
  ready_.clear();
  ++forgotten_;
}

std::string EntryLinks::to(std::int64_t run) const {
  const std::string recording = "/api/v1/runs/" + std::to_string(run);
  if (page.empty()) return recording;
  return page + "?replay=" + QueryEscape(board.empty() ? recording : board + recording.substr(1)) +
         "&board=" + QueryEscape(board.empty() ? "/" : board);
}

bool HttpServer::allowsOrigin(const std::string& origin) const {
  // The board's own page, or one served with it. Never the Host a request names: a page of
  // any site whose name is made to lead here would name its own.
  if (origin == ownOrigin_) return true;
  const std::vector<std::string>& allowed = options_.allowedOrigins;
  return std::find(allowed.begin(), allowed.end(), "*") != allowed.end() ||
         std::find(allowed.begin(), allowed.end(), origin) != allowed.end();
}

HttpServer::HttpServer(Service& service, ServerOptions options,
                       std::function<void(const std::string&)> log, std::function<double()> clock)
    : service_(service),
      options_(std::move(options)),
      log_(std::move(log)),
      clock_(std::move(clock)),
      ownMetrics_(options_.metrics ? nullptr : std::make_unique<Metrics>()),
      metrics_(options_.metrics ? *options_.metrics : *ownMetrics_),
      requests_(metrics_, options_.logFormat, log_,
                [this](const std::string& ticket) { return service_.playerOf(ticket); }),
      tickets_(options_.ticketsPerMinute, options_.ticketBurst, options_.limits, "tickets"),
      runs_(options_.runsPerMinute, options_.runBurst, options_.limits, "runs"),
      server_(std::make_unique<Transport>(
          ConnectionLimits{options_.idleSeconds, options_.headSeconds, options_.bodySeconds, 10,
                           options_.connectionsPerAddress, options_.maxConnections,
                           options_.threads},
          [this](const std::string& peer) { return trusted(peer); },
          [this](httplib::Request& req) { findClient(req); })) {
  routes();
}

// Defined here, where httplib::Server is a complete type: the header only declares it, and the
// unique_ptr needs the whole type to delete it.
HttpServer::~HttpServer() = default;

Status HttpServer::bind() {
  bool bound = false;
  if (options_.port == 0) {
    port_ = server_->bind_to_any_port(options_.host);
    bound = port_ > 0;
  } else if (server_->bind_to_port(options_.host.c_str(), options_.port)) {
    port_ = options_.port;
    bound = true;
  }
  if (bound) {
    // httplib listens with a queue of 5: 32 clients at once would lose connections, or wait a
    // second for their connection to be tried again. The system's own size instead.
    if (listening_ >= 0) ::listen(listening_, SOMAXCONN);
    ownOrigin_ = options_.publicUrl.empty()
                     ? "http://" +
                           (options_.host.find(':') != std::string::npos ? "[" + options_.host + "]"
                                                                         : options_.host) +
                           ":" + std::to_string(port_)
                     : PublicOrigin(options_.publicUrl);
    return {};
  }
  return Fail("cannot listen on " + options_.host + ":" + std::to_string(options_.port) +
              " (in use, or not an address of this machine)");
}

void HttpServer::serve() {
  // Set before stopped_ is read, while stop() sets stopped_ before it reads serving_. Whichever
  // comes first, either this call sees the stop and never listens, or stop() sees it serving and
  // waits until the server can be stopped.
  serving_ = true;
  if (!stopped_) server_->listen_after_bind();
  serving_ = false;
}

void HttpServer::stop() {
  stopped_ = true;
  // httplib marks itself running a moment after serve() calls it, and a stop before that would
  // be lost: wait for it.
  while (serving_ && !server_->is_running()) std::this_thread::yield();
  server_->stop();
  server_->wakeIdle();
}

void HttpServer::routes() {
  httplib::Server& s = *server_;
  s.set_payload_max_length(options_.maxRecordingBytes);
  // Not SO_REUSEPORT, which httplib sets by default: a second server on the same port must be
  // told it cannot listen, not share the port in silence.
  s.set_socket_options([this](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listening_ = sock;
  });
  s.set_keep_alive_max_count(1000);
  s.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    requests_.ended(req, res);
  });
  using Handled = httplib::Server::HandlerResponse;
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    return beforeRoute(req, res) ? Handled::Handled : Handled::Unhandled;
  });
  s.set_post_routing_handler(
      [this](const httplib::Request& req, httplib::Response& res) { afterRoute(req, res); });
  s.set_expect_100_continue_handler(
      [this](const httplib::Request& req, httplib::Response& res) { return continues(req, res); });
  // What httplib refuses by itself has a JSON body too.
  s.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return Handled::Unhandled;
        Refuse(res, TransportRefusal(res.status));
        return Handled::Handled;
      }));

  using Reader = httplib::ContentReader;
  s.Post("/api/v1/tickets", [this](const httplib::Request& req, httplib::Response& res,
                                   const Reader& content) { takeTicket(req, res, content); });
  s.Post("/api/v1/runs", [this](const httplib::Request& req, httplib::Response& res,
                                const Reader& content) { sendRun(req, res, content); });
  s.Get(R"(/api/v1/boards/(\w+))",
        [this](const httplib::Request& req, httplib::Response& res) { readBoard(req, res); });
  s.Get(R"(/api/v1/runs/(\d{1,18}))",
        [this](const httplib::Request& req, httplib::Response& res) { readRun(req, res); });
  AddOperatorRoutes(s, service_, metrics_);
  s.Get("/", [this](const httplib::Request& req, httplib::Response& res) { readPage(req, res); });
  if (!options_.webFolder.empty()) {
    s.set_mount_point("/play", options_.webFolder);
  }
}

// Other pages: the boards, the recordings and the health are public and carry no credentials,
// so any page may read them. Tickets and runs only from the board's own origin and those it
// was told of, so that no other site can have its visitors' browsers spend the board's limits
// per address, or send runs in their name. A request without an Origin (a program, not a page)
// is not a page's.
bool HttpServer::beforeRoute(const httplib::Request& req, httplib::Response& res) {
  requests_.began(req, res);
  // The page's own files are named from its folder: "/play" must be "/play/".
  if (req.path == "/play" && !options_.webFolder.empty()) {
    res.set_redirect("/play/");
    return true;
  }
  // Only the two addresses that keep what is sent read a body, each to its cap: any other is
  // refused before a byte of it is read.
  const std::string allowed = AllowedMethods(req.path);
  const bool sendsBody =
      req.has_header("Transfer-Encoding") ||
      (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
  if (req.has_header("Transfer-Encoding") &&
      MediaType(req.get_header_value("Transfer-Encoding")) != "chunked") {
    RefuseUnread(res, {400, "bad-request", "a body is sent with its length, or chunked"});
    return true;
  }
  if (!allowed.empty() && !Takes(allowed, req.method)) {
    res.set_header("Allow", allowed);
    RefuseUnread(res, {405, "method-not-allowed", req.path + " takes " + allowed});
    return true;
  }
  const bool keeps = KeepsWhatIsSent(req.path);
  if (sendsBody && !keeps) {
    RefuseUnread(res, allowed.empty() ? TransportRefusal(404)
                                      : Refusal{413, "too-large", req.path + " takes no body"});
    return true;
  }
  if (keeps) res.set_header("Vary", "Origin");
  if (!req.has_header("Origin") || !keeps) {
    if (req.method != "OPTIONS") return false;
    res.status = 204;  // a preflight for a read
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_header("Access-Control-Allow-Methods", "GET, HEAD");
    res.set_header("Access-Control-Max-Age", "600");
    return true;
  }
  const std::string origin = req.get_header_value("Origin");
  if (!allowsOrigin(origin)) {
    RefuseUnread(res, {403, "origin-refused",
                       "this board takes no tickets or runs from pages at " + origin});
    return true;
  }
  res.set_header("Access-Control-Allow-Origin", origin);
  if (req.method != "OPTIONS") return false;
  res.status = 204;
  res.set_header("Access-Control-Allow-Methods", "POST");
  res.set_header("Access-Control-Allow-Headers", "Content-Type, Authorization");
  res.set_header("Access-Control-Max-Age", "600");
  return true;
}

void HttpServer::afterRoute(const httplib::Request& req, httplib::Response& res) {
  if (req.path.rfind("/api/", 0) == 0 && !KeepsWhatIsSent(req.path) &&
      !res.has_header("Access-Control-Allow-Origin"))
    res.set_header("Access-Control-Allow-Origin", "*");
  if (res.has_header("Access-Control-Allow-Origin"))
    res.set_header("Access-Control-Expose-Headers", "Retry-After, ETag, X-Request-Id");
  // When to come back: for a limit, once the address has a request again.
  if ((res.status == 429 || res.status == 503) && !res.has_header("Retry-After")) {
    double wait = 1;
    if (res.status == 429 && req.path == "/api/v1/tickets")
      wait = tickets_.wait(req.remote_addr, clock_());
    if (res.status == 429 && req.path == "/api/v1/runs")
      wait = runs_.wait(req.remote_addr, clock_());
    res.set_header("Retry-After", std::to_string(std::max(1, static_cast<int>(wait + 0.999))));
  }
  // A run accepted here changes the boards at once.
  if (req.path == "/api/v1/runs" && res.status == 201) forgetReady();
  requests_.answering(req, res);
}

// A client that asks before it sends a body too large is told so before it sends a byte.
int HttpServer::continues(const httplib::Request& req, httplib::Response& res) {
  const std::size_t cap =
      req.path == "/api/v1/runs" ? options_.maxRecordingBytes : kTicketRequestBytes;
  const std::string length = req.get_header_value("Content-Length");
  if (length.empty() || length.size() > 18 ||
      length.find_first_not_of("0123456789") != std::string::npos || std::stoull(length) <= cap)
    return 100;
  RefuseUnread(res, {413, "too-large", "the body is at most " + std::to_string(cap) + " bytes"});
  return 413;
}

bool HttpServer::limited(RateLimiter& limiter, const httplib::Request& req, httplib::Response& res,
                         const char* what) {
  if (limiter.allow(req.remote_addr, clock_())) return false;
  RefuseUnread(res, {429, "slow-down",
                     std::string("too many ") + what + " from this address: wait a minute"});
  return true;
}

void HttpServer::takeTicket(const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& content) {
  if (limited(tickets_, req, res, "tickets")) return;
  std::optional<std::string> sent = body(req, res, content, {"application/json", "text/plain"},
                                         "a ticket's request", kTicketRequestBytes);
  if (!sent) return;
  Result<wire::TicketRequest> request = wire::ReadTicketRequest(*sent);
  if (!request)
    return Refuse(res, {400, "bad-request", "send {\"player\": NAME, \"key\": PLAYER-KEY}"});
  Answer<Ticket> ticket = service_.issueTicket(request->player, request->key);
  if (!ticket) return Refuse(res, ticket.error());
  res.status = 201;
  res.set_content(wire::Write(wire::Ticket{ticket->id, ticket->player, ticket->startTick,
                                           IsoTime(ticket->expiresAt), ticket->secret}),
                  "application/json");
}

void HttpServer::sendRun(const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& content) {
  if (limited(runs_, req, res, "runs")) return;
  std::optional<std::string> recording =
      body(req, res, content, {"text/plain", "application/octet-stream"}, "a recording",
           options_.maxRecordingBytes);
  if (!recording) return;
  // The ticket's secret proves the run is its player's: "Authorization: Bearer SECRET".
  const std::string authorization = req.get_header_value("Authorization");
  Sender sender{authorization.rfind("Bearer ", 0) == 0 ? authorization.substr(7) : "",
                req.remote_addr};
  Answer<std::vector<Placed>> placed = service_.submit(*recording, sender);
  if (!placed) {
    if (placed.error().retryAfterSeconds > 0)
      res.set_header("Retry-After", std::to_string(placed.error().retryAfterSeconds));
    return Refuse(res, placed.error());
  }
  res.status = 201;
  res.set_content(wire::Write(wire::Accepted{std::move(*placed)}), "application/json");
}

void HttpServer::readBoard(const httplib::Request& req, httplib::Response& res) {
  std::optional<GameKind> game = ParseGameName(req.matches[1].str());
  if (!game) return Refuse(res, {404, "unknown-board", "the boards are timed and shot"});
  std::optional<Period> period = ParsePeriod(req.get_param_value("period"));
  if (!period) return Refuse(res, {400, "bad-period", "period is day, week or all"});
  std::optional<int> limit = req.has_param("limit") ? ParseCount(req.get_param_value("limit")) : 10;
  if (!limit) return Refuse(res, {400, "bad-limit", "limit is a whole number"});
  const std::string key = std::string(GameName(*game)) + " " +
                          std::to_string(static_cast<int>(period->kind)) + " " +
                          std::to_string(*limit);
  std::uint64_t made = 0;
  if (std::shared_ptr<const Ready> kept = ready(key, made))
    return SendReady(req, res, kept, "application/json", kBoardCaching);
  Answer<std::vector<RankedEntry>> ranked = service_.board(*game, *period, *limit);
  if (!ranked) return Refuse(res, ranked.error());
  wire::Board board{*game, {}};
  for (const RankedEntry& r : *ranked) {
    board.entries.push_back(
        {r.rank, r.entry.player, r.entry.score, IsoTime(r.entry.acceptedAt), r.entry.run});
  }
  SendReady(req, res, keep(key, wire::Write(board), made), "application/json", kBoardCaching);
}

void HttpServer::readRun(const httplib::Request& req, httplib::Response& res) {
  Answer<StoredRun> run = service_.run(std::stoll(req.matches[1].str()));
  if (!run) return Refuse(res, run.error());
  const std::string& recording = run->recording;
  SendKept(req, res, recording, Tag(recording), "text/plain; charset=utf-8", kRecordingCaching);
}

void HttpServer::readPage(const httplib::Request& req, httplib::Response& res) {
  std::uint64_t made = 0;
  std::shared_ptr<const Ready> kept = ready("/", made);
  if (!kept) {
    EntryLinks links;
    links.page = options_.pageUrl;
    // A page elsewhere reaches the board at its public address, whatever Host was sent.
    if (!links.page.empty() && links.page.front() != '/') {
      links.board = options_.publicUrl.empty() ? ownOrigin_ + "/" : options_.publicUrl;
      if (links.board.back() != '/') links.board += '/';
    }
    kept = keep("/", BoardPage(service_, links), made);
  }
  SendReady(req, res, kept, "text/html; charset=utf-8", kPageCaching);
}

std::string BoardPage(Service& service, const EntryLinks& links) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width\">"
      "<title>Marbloon boards</title><style>"
      "body{font-family:monospace;background:#000;color:#fff;margin:2em}"
      "table{border-collapse:collapse;margin:0 2em 2em 0;display:inline-table}"
      "td,th{padding:0 .8em;text-align:right}a{color:#5ff}h2{color:#ff5}"
      "</style></head><body><main id=\"boards\"><h1>Marbloon boards</h1>\n";
  if (!links.page.empty()) {
    html +=
        "<p><a href=\"" +
        HtmlEscape(links.page + "?board=" + QueryEscape(links.board.empty() ? "/" : links.board)) +
        "\">Play for this board</a> in the browser.</p>\n";
  }
  for (GameKind game : {GameKind::kTimed, GameKind::kShot}) {
    html += std::string("<section><h2>") + (game == GameKind::kTimed ? "Timed game" : "Shot game") +
            "</h2>\n";
    for (auto [period, title] :
         {std::pair{Period{Period::kDay}, "Today"}, std::pair{Period{Period::kAll}, "All time"}}) {
      html += std::string("<table><caption>") + title +
              "</caption><tr><th>#</th><th>name</th><th>score</th><th>run</th></tr>\n";
      Answer<std::vector<RankedEntry>> entries = service.board(game, period, 10);
      if (entries) {
        for (const RankedEntry& r : *entries) {
          html += "<tr><td>" + std::to_string(r.rank) + "</td><td>" + HtmlEscape(r.entry.player) +
                  "</td><td>" + std::to_string(r.entry.score) + "</td><td><a href=\"" +
                  HtmlEscape(links.to(r.entry.run)) + "\">" +
                  (links.page.empty() ? "recording" : "watch") + "</a></td></tr>\n";
        }
      } else {
        html += "<tr><td colspan=\"4\">the board cannot be read just now</td></tr>\n";
      }
      html += "</table>\n";
    }
    html += "</section>\n";
  }
  html +=
      "<p><a href=\"/api/v1/openapi.json\">The board's API</a>, described for client "
      "authors (OpenAPI 3.1).</p>\n";
  // With JavaScript the page keeps itself fresh; without it, it is complete as it is.
  html +=
      "</main><script>setInterval(async()=>{try{const r=await fetch('/');if(!r.ok)return;"
      "const d=new DOMParser().parseFromString(await r.text(),'text/html');"
      "document.getElementById('boards').replaceWith(d.getElementById('boards'))}catch(e){}},"
      "30000)</script></body></html>\n";
  return html;
}

}  // namespace marbloon::board

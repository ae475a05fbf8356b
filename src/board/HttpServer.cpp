#include "board/HttpServer.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>

namespace marbloon::board {

namespace {

using nlohmann::json;

void Refuse(httplib::Response& res, const Refusal& refusal) {
  res.status = refusal.status;
  res.set_content(json{{"error", refusal.code}, {"reason", refusal.reason}}.dump(),
                  "application/json");
}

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
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::optional<Period> ParsePeriod(const std::string& text) {
  if (text.empty() || text == "all") return Period{Period::kAll};
  if (text == "day") return Period{Period::kDay};
  if (text == "week") return Period{Period::kWeek};
  return std::nullopt;
}

std::optional<int> ParseCount(const std::string& text) {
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
  return path == "/api/v1/tickets" || path == "/api/v1/runs";
}

// The host and port of an origin ("https://example.org:8443"): what follows the scheme.
std::string OriginHost(const std::string& origin) {
  const std::size_t scheme = origin.find("://");
  return scheme == std::string::npos ? std::string() : origin.substr(scheme + 3);
}

}  // namespace

std::string QueryEscape(const std::string& text) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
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

std::string EntryLinks::to(std::int64_t run) const {
  const std::string recording = "/api/v1/runs/" + std::to_string(run);
  if (page.empty()) return recording;
  return page + "?replay=" + QueryEscape(board.empty() ? recording : board + recording.substr(1)) +
         "&board=" + QueryEscape(board.empty() ? "/" : board);
}

bool HttpServer::allowsOrigin(const std::string& origin, const std::string& host) const {
  // The board's own page, or one served with it.
  if (!host.empty() && OriginHost(origin) == host) return true;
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
      tickets_(options_.ticketsPerMinute, options_.ticketBurst),
      runs_(options_.runsPerMinute, options_.runBurst),
      server_(std::make_unique<httplib::Server>()) {
  routes();
}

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
    return {};
  }
  return Fail("cannot listen on " + options_.host + ":" + std::to_string(options_.port) +
              " (in use, or not an address of this machine)");
}

void HttpServer::serve() {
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
}

void HttpServer::routes() {
  httplib::Server& s = *server_;
  const int threads = options_.threads;
  s.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  s.set_payload_max_length(options_.maxRecordingBytes);
  // Not SO_REUSEPORT, which httplib sets by default: a second server on the same port must be
  // told it cannot listen, not share the port in silence.
  s.set_socket_options([this](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listening_ = sock;
  });
  s.set_read_timeout(10, 0);
  s.set_write_timeout(10, 0);
  s.set_keep_alive_max_count(100);
  s.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    requests_.ended(req, res);
  });

  // Other pages: the boards, the recordings and the health are public and carry no
  // credentials, so any page may read them. Tickets and runs only from the board's own origin
  // and those it was told of, so that no other site can have its visitors' browsers spend the
  // board's limits per address, or send runs in their name. A request without an Origin (a
  // program, not a page) is not a page's.
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    requests_.began(req, res);
    // The page's own files are named from its folder: "/play" must be "/play/".
    if (req.path == "/play" && !options_.webFolder.empty()) {
      res.set_redirect("/play/");
      return httplib::Server::HandlerResponse::Handled;
    }
    const bool keeps = KeepsWhatIsSent(req.path);
    if (!req.has_header("Origin") || !keeps) {
      if (req.method != "OPTIONS") return httplib::Server::HandlerResponse::Unhandled;
      res.status = 204;  // a preflight for a read
      res.set_header("Access-Control-Allow-Origin", "*");
      res.set_header("Access-Control-Allow-Methods", "GET, HEAD");
      res.set_header("Access-Control-Max-Age", "600");
      return httplib::Server::HandlerResponse::Handled;
    }
    const std::string origin = req.get_header_value("Origin");
    res.set_header("Vary", "Origin");
    if (!allowsOrigin(origin, req.get_header_value("Host"))) {
      Refuse(res, {403, "origin-refused",
                   "this board takes no tickets or runs from pages at " + origin});
      return httplib::Server::HandlerResponse::Handled;
    }
    res.set_header("Access-Control-Allow-Origin", origin);
    if (req.method != "OPTIONS") return httplib::Server::HandlerResponse::Unhandled;
    res.status = 204;
    res.set_header("Access-Control-Allow-Methods", "POST");
    res.set_header("Access-Control-Allow-Headers", "Content-Type, Authorization");
    res.set_header("Access-Control-Max-Age", "600");
    return httplib::Server::HandlerResponse::Handled;
  });
  s.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    requests_.answering(req, res);
    if (req.path.rfind("/api/", 0) == 0 && !KeepsWhatIsSent(req.path) &&
        !res.has_header("Access-Control-Allow-Origin"))
      res.set_header("Access-Control-Allow-Origin", "*");
  });

  s.Post("/api/v1/tickets", [this](const httplib::Request& req, httplib::Response& res) {
    if (!tickets_.allow(req.remote_addr, clock_()))
      return Refuse(res, {429, "slow-down", "too many tickets from this address: wait a minute"});
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("player") || !body["player"].is_string())
      return Refuse(res, {400, "bad-request", "send {\"player\": NAME}"});
    Answer<Ticket> answer = service_.issueTicket(body["player"].get<std::string>());
    if (auto* refusal = std::get_if<Refusal>(&answer)) return Refuse(res, *refusal);
    const Ticket& t = std::get<Ticket>(answer);
    res.status = 201;
    res.set_content(json{{"ticket", t.id},
                         {"player", t.player},
                         {"start_tick", t.startTick},
                         {"expires_at", IsoTime(t.expiresAt)},
                         {"secret", t.secret}}
                        .dump(),
                    "application/json");
  });

  s.Post("/api/v1/runs", [this](const httplib::Request& req, httplib::Response& res) {
    if (!runs_.allow(req.remote_addr, clock_()))
      return Refuse(res, {429, "slow-down", "too many runs from this address: wait a minute"});
    // The ticket's secret proves the run is its player's: "Authorization: Bearer SECRET".
    const std::string authorization = req.get_header_value("Authorization");
    Sender sender{authorization.rfind("Bearer ", 0) == 0 ? authorization.substr(7) : "",
                  req.remote_addr};
    Answer<std::vector<Placed>> answer = service_.submit(req.body, sender);
    if (auto* refusal = std::get_if<Refusal>(&answer)) {
      if (refusal->retryAfterSeconds > 0)
        res.set_header("Retry-After", std::to_string(refusal->retryAfterSeconds));
      return Refuse(res, *refusal);
    }
    json accepted = json::array();
    for (const Placed& p : std::get<std::vector<Placed>>(answer)) {
      accepted.push_back({{"run", p.run},
                          {"game", GameName(p.game.game)},
                          {"score", p.game.score},
                          {"rank_today", p.rankToday},
                          {"rank_all", p.rankAll}});
    }
    res.status = 201;
    res.set_content(json{{"accepted", accepted}}.dump(), "application/json");
  });

  s.Get(R"(/api/v1/boards/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
    std::optional<GameKind> game = ParseGameName(req.matches[1].str());
    if (!game) return Refuse(res, {404, "unknown-board", "the boards are timed and shot"});
    std::optional<Period> period = ParsePeriod(req.get_param_value("period"));
    if (!period) return Refuse(res, {400, "bad-period", "period is day, week or all"});
    std::optional<int> limit =
        req.has_param("limit") ? ParseCount(req.get_param_value("limit")) : 10;
    if (!limit) return Refuse(res, {400, "bad-limit", "limit is a whole number"});
    Answer<std::vector<RankedEntry>> answer = service_.board(*game, *period, *limit);
    if (auto* refusal = std::get_if<Refusal>(&answer)) return Refuse(res, *refusal);
    json entries = json::array();
    for (const RankedEntry& r : std::get<std::vector<RankedEntry>>(answer)) {
      entries.push_back({{"rank", r.rank},
                         {"name", r.entry.player},
                         {"score", r.entry.score},
                         {"when", IsoTime(r.entry.acceptedAt)},
                         {"run", r.entry.run}});
    }
    res.set_content(json{{"game", GameName(*game)}, {"entries", entries}}.dump(),
                    "application/json");
  });

  s.Get(R"(/api/v1/runs/(\d{1,18}))", [this](const httplib::Request& req, httplib::Response& res) {
    Answer<StoredRun> answer = service_.run(std::stoll(req.matches[1].str()));
    if (auto* refusal = std::get_if<Refusal>(&answer)) return Refuse(res, *refusal);
    res.set_content(std::get<StoredRun>(answer).recording, "text/plain; charset=utf-8");
  });

  AddOperatorRoutes(s, service_, metrics_);

  s.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
    EntryLinks links;
    links.page = options_.pageUrl;
    // A page elsewhere reaches the board at the address this request came to.
    if (!links.page.empty() && links.page.front() != '/') {
      const std::string scheme =
          req.get_header_value("X-Forwarded-Proto") == "https" ? "https" : "http";
      links.board = scheme + "://" + req.get_header_value("Host") + "/";
    }
    res.set_content(BoardPage(service_, links), "text/html; charset=utf-8");
  });

  if (!options_.webFolder.empty()) {
    s.set_mount_point("/play", options_.webFolder);
  }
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
      Answer<std::vector<RankedEntry>> answer = service.board(game, period, 10);
      if (auto* entries = std::get_if<std::vector<RankedEntry>>(&answer)) {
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

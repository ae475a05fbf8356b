#include "board/OperatorRoutes.h"

#include <httplib.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <utility>

#include "session/Recording.h"
#include "wire/Api.h"

namespace marbloon::board {

namespace {

using nlohmann::json;

constexpr const char* kRequestId = "X-Request-Id";
// More requests under way than the server has threads for, many times over.
constexpr std::size_t kUnderWay = 4096;
// What a log line keeps of a text a client chose.
constexpr std::size_t kLoggedText = 64;

std::string Clipped(std::string text) {
  if (text.size() > kLoggedText) text.resize(kLoggedText);
  return text;
}

// The methods the board answers; anything else is one label, so that no client adds series.
std::string MethodLabel(const std::string& method) {
  for (const char* known : {"GET", "HEAD", "POST", "OPTIONS"})
    if (method == known) return known;
  return "other";
}

std::string LimitOf(int status) {
  switch (status) {
    case 413:
    case 431:
      return "size";
    case 429:
      return "rate";
    default:
      return "";
  }
}

// The ticket a recording names on its head's "ticket" line: only its id, which is public.
std::string RecordingTicket(const std::string& recording) {
  std::size_t at = 0;
  for (int line = 0; line < 8 && at < recording.size(); ++line) {
    std::size_t end = recording.find('\n', at);
    if (end == std::string::npos) end = recording.size();
    if (recording.compare(at, 7, "ticket ") == 0) {
      const std::size_t from = at + 7;
      const std::size_t space = recording.find_first_of(" \r\n", from);
      const std::string id = recording.substr(from, std::min(space, end) - from);
      return session::IsTicketText(id) ? id : "";
    }
    at = end + 1;
  }
  return "";
}

// The readiness of a moment ago: a probe writes to the store and asks a worker, so a client
// that asks again and again makes one a second at most, whatever it sends.
class Readiness {
 public:
  explicit Readiness(Service& service) : service_(service) {}

  void answer(httplib::Response& res) {
    Status ready = now();
    if (!ready) {
      res.status = 503;
      res.set_header("Retry-After", "5");
      res.set_content(wire::Write(wire::Health{false, ready.error()}), "application/json");
      return;
    }
    res.set_content(wire::Write(wire::Health{}), "application/json");
  }

 private:
  Status now() {
    std::lock_guard lock(mutex_);
    const auto at = std::chrono::steady_clock::now();
    if (!probed_ || at - probedAt_ >= std::chrono::seconds(1)) {
      last_ = service_.ready();
      probedAt_ = at;
      probed_ = true;
    }
    return last_;
  }

  Service& service_;
  std::mutex mutex_;
  bool probed_ = false;
  std::chrono::steady_clock::time_point probedAt_;
  Status last_;
};

}  // namespace

void AddOperatorRoutes(httplib::Server& server, Service& service, Metrics& metrics) {
  server.Get("/healthz", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(wire::Write(wire::Health{}), "application/json");
  });
  auto readiness = std::make_shared<Readiness>(service);
  server.Get("/readyz", [readiness](const httplib::Request&, httplib::Response& res) {
    readiness->answer(res);
  });
  // Its callers have known it as the board's health: it says what /readyz says.
  server.Get("/api/v1/health", [readiness](const httplib::Request&, httplib::Response& res) {
    readiness->answer(res);
  });
  server.Get("/metrics", [&metrics](const httplib::Request&, httplib::Response& res) {
    res.set_content(metrics.text(), "text/plain; version=0.0.4; charset=utf-8");
  });
  server.Get("/api/v1/openapi.json", [](const httplib::Request&, httplib::Response& res) {
    const std::string_view document = OpenApiDocument();
    res.set_content(document.data(), document.size(), "application/json");
  });
}

bool IsSaneRequestId(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (unsigned char c : id)
    if (!std::isalnum(c) && c != '-' && c != '_' && c != '.' && c != ':') return false;
  return true;
}

RequestLog::RequestLog(Metrics& metrics, Format format,
                       std::function<void(const std::string&)> write,
                       std::function<std::string(const std::string&)> playerOf)
    : metrics_(metrics), format_(format), write_(std::move(write)), playerOf_(std::move(playerOf)) {
  std::random_device source;
  char prefix[9];
  std::snprintf(prefix, sizeof prefix, "%08x", static_cast<unsigned>(source()));
  prefix_ = prefix;
}

std::string RequestLog::id(const httplib::Request& req) {
  const std::string sent = req.get_header_value(kRequestId);
  if (IsSaneRequestId(sent)) return sent;
  char made[32];
  std::snprintf(made, sizeof made, "%s-%llx", prefix_.c_str(),
                static_cast<unsigned long long>(++made_));
  return made;
}

RequestLog::Part& RequestLog::partOf(const httplib::Request& req) {
  // Requests are objects of some hundred bytes: the low bits of an address say little.
  const auto at = reinterpret_cast<std::uintptr_t>(&req);
  return parts_[(at >> 8 ^ at >> 4) % kParts];
}

void RequestLog::began(const httplib::Request& req, httplib::Response& res) {
  if (!res.has_header(kRequestId)) res.set_header(kRequestId, id(req));
  const auto now = std::chrono::steady_clock::now();
  Part& part = partOf(req);
  std::lock_guard lock(part.mutex);
  // Every request that began is logged when it ends; should one ever not be, it is let go
  // here rather than kept for the server's life.
  auto& began = part.began;
  if (began.size() >= kUnderWay) {
    for (auto at = began.begin(); at != began.end();)
      at = now - at->second.at > std::chrono::minutes(10) ? began.erase(at) : std::next(at);
  }
  began[&req] = {now, {}};
}

void RequestLog::read(const httplib::Request& req, const std::string& body) {
  // A ticket's request is smaller; a recording names its ticket in its first lines.
  constexpr std::size_t kHead = 4096;
  Part& part = partOf(req);
  std::lock_guard lock(part.mutex);
  if (auto found = part.began.find(&req); found != part.began.end())
    found->second.head = body.substr(0, kHead);
}

void RequestLog::answering(const httplib::Request& req, httplib::Response& res) {
  if (!res.has_header(kRequestId)) res.set_header(kRequestId, id(req));
  // A client told to wait is told how long: a limit per minute has room again within one.
  if ((res.status == 429 || res.status == 503) && !res.has_header("Retry-After"))
    res.set_header("Retry-After", "60");
}

void RequestLog::ended(const httplib::Request& req, const httplib::Response& res) {
  double seconds = 0;
  std::string head;
  {
    Part& part = partOf(req);
    std::lock_guard lock(part.mutex);
    if (auto found = part.began.find(&req); found != part.began.end()) {
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - found->second.at)
                    .count();
      head = std::move(found->second.head);
      part.began.erase(found);
    }
  }
  const std::string& sent = req.body.empty() ? head : req.body;
  const std::string route = RouteOf(req.path);
  const std::string method = MethodLabel(req.method);
  metrics_.answered(route, method, res.status, seconds);
  if (const std::string limit = LimitOf(res.status); !limit.empty()) metrics_.limitHit(limit);

  // What the answer says of the request: a refusal's code and reason, the runs, the player.
  // Only a refusal's or a submission's: a board read is not parsed again to be logged.
  const bool posted = req.method == "POST";
  const bool readable = res.get_header_value("Content-Type").rfind("application/json", 0) == 0 &&
                        res.body.size() <= 64 * 1024;
  wire::Refusal refusal;
  if (res.status >= 400 && readable) {
    if (Result<wire::Refusal> read = wire::ReadRefusal(res.body); read) refusal = *read;
  }
  const std::string& error = refusal.code;
  const std::string& reason = refusal.reason;
  std::string player;
  std::string ticket;
  json runs;  // null until a run is named: push_back makes it an array
  if (posted && route == "/api/v1/tickets") {
    Result<wire::Ticket> given = readable ? wire::ReadTicket(res.body) : Fail("");
    if (given) {
      player = given->player;
      ticket = given->id;
    } else if (Result<wire::TicketRequest> asked = wire::ReadTicketRequest(sent); asked) {
      player = Clipped(asked->player);
    }
  } else if (posted && route == "/api/v1/runs") {
    ticket = RecordingTicket(sent);
    if (!ticket.empty() && playerOf_) player = playerOf_(ticket);
    if (Result<wire::Accepted> accepted = readable ? wire::ReadAccepted(res.body) : Fail("");
        accepted) {
      for (const wire::Placed& placed : accepted->accepted) runs.push_back(placed.run);
    }
    // A refusal before any route (413) has no code of its own.
    std::string code = error;
    if (res.status != 201 && code.empty()) code = res.status == 413 ? "too-large" : "no-code";
    metrics_.submitted(code);
  } else if (route == "/api/v1/runs/{id}") {
    runs.push_back(std::stoll(req.path.substr(std::string("/api/v1/runs/").size())));
  }

  const std::string id = res.get_header_value(kRequestId);
  if (format_ == Format::kJson) {
    json line = {{"request", id},
                 {"remote", req.remote_addr},
                 {"method", req.method},
                 {"path", Clipped(req.path)},
                 {"route", route},
                 {"status", res.status},
                 {"bytes", res.body.size()},
                 {"ms", std::round(seconds * 1e4) / 10}};
    if (!runs.empty()) line["runs"] = runs;
    if (!ticket.empty()) line["ticket"] = ticket;
    if (!player.empty()) line["player"] = player;
    if (!error.empty()) line["error"] = error;
    if (!reason.empty()) line["reason"] = reason;
    write_(line.dump(-1, ' ', false, json::error_handler_t::replace));
    return;
  }
  // A path is decoded: what it spells must not start a line of its own.
  std::string path = req.path;
  for (char& c : path)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  std::string plain = req.remote_addr + " " + req.method + " " + path + " " +
                      std::to_string(res.status) + " " + std::to_string(res.body.size()) + " " + id;
  if (!error.empty()) plain += " " + error;
  write_(plain);
}

}  // namespace marbloon::board

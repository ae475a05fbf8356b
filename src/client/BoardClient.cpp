#include "client/BoardClient.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/QuotedText.h"
#include "session/Recording.h"

namespace marbloon::client {

namespace {

using nlohmann::json;

constexpr const char* kApi = "/api/v1";

bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::pair<time_t, time_t> Split(double seconds) {
  const auto whole = static_cast<time_t>(seconds);
  return {whole, static_cast<time_t>((seconds - static_cast<double>(whole)) * 1e6)};
}

std::string Seconds(double seconds) {
  std::string text = std::to_string(seconds);
  text.erase(text.find_last_not_of('0') + 1);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

std::string BoardAddress::text() const {
  return std::string(https ? "https://" : "http://") + host + ":" + std::to_string(port);
}

Result<BoardAddress> ParseBoardAddress(std::string_view text) {
  const std::string bad =
      "a board's address is host:port, http://host[:port] or "
      "https://host[:port], not \"" +
      std::string(text) + "\"";
  BoardAddress address;
  std::string_view rest = text;
  bool schemeGiven = false;
  if (rest.rfind("https://", 0) == 0) {
    address.https = true;
    address.port = 443;
    rest.remove_prefix(8);
    schemeGiven = true;
  } else if (rest.rfind("http://", 0) == 0) {
    rest.remove_prefix(7);
    schemeGiven = true;
  }
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty() || rest.find_first_of("/?#@ \t") != std::string_view::npos) return Fail(bad);
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) {
    if (!schemeGiven) return Fail(bad);  // host:port when there is no scheme
    address.host = std::string(rest);
    return address;
  }
  const std::string_view port = rest.substr(colon + 1);
  if (colon == 0 || !AllDigits(port) || port.size() > 5) return Fail(bad);
  address.port = std::stoi(std::string(port));
  if (address.port < 1 || address.port > 65535) return Fail(bad);
  address.host = std::string(rest.substr(0, colon));
  return address;
}

struct BoardClient::Http {
  Http(const BoardAddress& address, const Timeouts& timeouts)
      : client(address.text()), timeouts(timeouts) {
    const auto [cs, cu] = Split(timeouts.connectSeconds);
    const auto [rs, ru] = Split(timeouts.readSeconds);
    const auto [ws, wu] = Split(timeouts.writeSeconds);
    client.set_connection_timeout(cs, cu);
    client.set_read_timeout(rs, ru);
    client.set_write_timeout(ws, wu);
    client.enable_server_certificate_verification(true);
    client.set_keep_alive(false);
  }
  httplib::Client client;
  Timeouts timeouts;
};

BoardClient::BoardClient(BoardAddress address, Timeouts timeouts)
    : address_(std::move(address)), http_(std::make_unique<Http>(address_, timeouts)) {}

BoardClient::~BoardClient() = default;

void BoardClient::cancel() { http_->client.stop(); }

namespace {

// Why a request got no answer, in the player's words.
Failure Unanswered(const BoardAddress& address, httplib::Error error, const Timeouts& timeouts) {
  const std::string where = "the board at " + address.text();
  switch (error) {
    case httplib::Error::Connection:
      return Fail("cannot reach " + where +
                  ": it does not answer (no server there, or no network)");
    case httplib::Error::ConnectionTimeout:
      return Fail("cannot reach " + where + " within " + Seconds(timeouts.connectSeconds) + " s");
    case httplib::Error::Read:
      return Fail(where + " did not answer within " + Seconds(timeouts.readSeconds) + " s");
    case httplib::Error::Write:
      return Fail("the request to " + where + " could not be sent within " +
                  Seconds(timeouts.writeSeconds) + " s");
    case httplib::Error::SSLConnection:
    case httplib::Error::SSLLoadingCerts:
    case httplib::Error::SSLServerVerification:
      return Fail(where + " cannot be trusted over HTTPS: " + httplib::to_string(error));
    default:
      return Fail("cannot talk to " + where + ": " + httplib::to_string(error));
  }
}

// The one line for a board whose answers are not this version's.
Failure OtherVersion(const BoardAddress& address) {
  return Fail("the board at " + address.text() +
              " speaks another version of the board's API than this Marbloon (v1): update one "
              "or the other");
}

// The answer's JSON object, or the failure that tells it is none of ours.
Result<json> Body(const BoardAddress& address, const httplib::Response& res) {
  json body = json::parse(res.body, nullptr, false);
  if (!body.is_object()) return OtherVersion(address);
  return body;
}

// A refusal in the board's own words: {"error": CODE, "reason": TEXT}.
std::optional<Refused> Refusal(const httplib::Response& res, const json& body) {
  if (!body.contains("error") || !body["error"].is_string() || !body.contains("reason") ||
      !body["reason"].is_string())
    return std::nullopt;
  return Refused{res.status, body["error"].get<std::string>(), body["reason"].get<std::string>()};
}

template <class T>
bool Read(const json& object, const char* key, T& out) {
  if (!object.is_object() || !object.contains(key)) return false;
  try {
    out = object[key].get<T>();
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

// The ticket a recording names on its fourth line; empty for none.
std::string TicketOf(std::string_view recording) {
  std::size_t end = 0;
  for (int line = 0; line < 4 && end < recording.size(); ++line) {
    const std::size_t close = recording.find('\n', end);
    end = close == std::string_view::npos ? recording.size() : close + 1;
  }
  Result<session::Recording> head = session::ParseRecording(recording.substr(0, end));
  return head ? head->ticket : std::string();
}

}  // namespace

Result<Ticket> BoardClient::takeTicket(const std::string& player) {
  auto res = http_->client.Post(std::string(kApi) + "/tickets", json{{"player", player}}.dump(),
                                "application/json");
  if (!res) return Unanswered(address_, res.error(), http_->timeouts);
  Result<json> body = Body(address_, *res);
  if (!body) return body.failure();
  if (res->status != 201) {
    if (auto refused = Refusal(*res, *body))
      return Fail("the board refused a ticket: " + refused->reason);
    return OtherVersion(address_);
  }
  Ticket ticket;
  if (!Read(*body, "ticket", ticket.id) || !Read(*body, "player", ticket.player) ||
      !Read(*body, "start_tick", ticket.startTick) ||
      !Read(*body, "expires_at", ticket.expiresAt) || !Read(*body, "secret", ticket.secret))
    return OtherVersion(address_);
  keepSecret(ticket.id, ticket.secret);
  return ticket;
}

void BoardClient::keepSecret(const std::string& ticket, const std::string& secret) {
  std::lock_guard lock(mutex_);
  secrets_[ticket] = secret;
}

Result<Sent> BoardClient::send(const std::string& recording) {
  httplib::Headers headers;
  {
    std::lock_guard lock(mutex_);
    auto secret = secrets_.find(TicketOf(recording));
    if (secret != secrets_.end()) headers.emplace("Authorization", "Bearer " + secret->second);
  }
  auto res = http_->client.Post(std::string(kApi) + "/runs", headers, recording, "text/plain");
  if (!res) return Unanswered(address_, res.error(), http_->timeouts);
  if (res->status == 413)
    return Sent{{}, Refused{413, "too-large", "the recording is larger than the board takes"}};
  Result<json> body = Body(address_, *res);
  if (!body) return body.failure();
  Sent sent;
  if (res->status != 201) {
    sent.refused = Refusal(*res, *body);
    if (!sent.refused) return OtherVersion(address_);
    const std::string after = res->get_header_value("Retry-After");
    if (AllDigits(after) && after.size() <= 3) sent.refused->retryAfterSeconds = std::stoi(after);
    return sent;
  }
  if (!body->contains("accepted") || !(*body)["accepted"].is_array()) return OtherVersion(address_);
  for (const json& game : (*body)["accepted"]) {
    Placed p;
    if (!Read(game, "game", p.game) || !Read(game, "score", p.score) || !Read(game, "run", p.run) ||
        !Read(game, "rank_today", p.rankToday) || !Read(game, "rank_all", p.rankAll))
      return OtherVersion(address_);
    sent.placed.push_back(p);
  }
  return sent;
}

Result<std::vector<Entry>> BoardClient::board(const std::string& game, const std::string& period,
                                              int limit) {
  auto res = http_->client.Get(std::string(kApi) + "/boards/" + game + "?period=" + period +
                               "&limit=" + std::to_string(limit));
  if (!res) return Unanswered(address_, res.error(), http_->timeouts);
  Result<json> body = Body(address_, *res);
  if (!body) return body.failure();
  if (res->status != 200) {
    if (auto refused = Refusal(*res, *body)) return Fail("the board: " + refused->reason);
    return OtherVersion(address_);
  }
  if (!body->contains("entries") || !(*body)["entries"].is_array()) return OtherVersion(address_);
  std::vector<Entry> entries;
  for (const json& row : (*body)["entries"]) {
    Entry e;
    if (!Read(row, "rank", e.rank) || !Read(row, "name", e.name) || !Read(row, "score", e.score) ||
        !Read(row, "when", e.when) || !Read(row, "run", e.run))
      return OtherVersion(address_);
    entries.push_back(e);
  }
  return entries;
}

Result<std::string> BoardClient::recording(std::int64_t run) {
  auto res = http_->client.Get(std::string(kApi) + "/runs/" + std::to_string(run));
  if (!res) return Unanswered(address_, res.error(), http_->timeouts);
  if (res->status != 200) {
    Result<json> body = Body(address_, *res);
    if (!body) return body.failure();
    if (auto refused = Refusal(*res, *body)) return Fail("the board: " + refused->reason);
    return OtherVersion(address_);
  }
  if (res->body.size() > session::kMaxRecordingBytes)
    return Fail("the board's run " + std::to_string(run) + " is larger than a recording may be");
  return std::move(res->body);
}

std::string SecretPath(const std::string& recordingPath) { return recordingPath + ".secret"; }

Status KeepSecretBeside(const std::string& recordingPath, const std::string& secret) {
  const std::string path = SecretPath(recordingPath);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return Fail("cannot keep the ticket's secret in " + QuotePath(path) + ": " +
                std::strerror(errno));
  const std::string text = secret + "\n";
  // Only its owner's, even where the file was there before with more.
  const bool kept = fchmod(fd, 0600) == 0 &&
                    write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int error = errno;
  close(fd);
  if (!kept)
    return Fail("cannot keep the ticket's secret in " + QuotePath(path) + ": " +
                std::strerror(error));
  return {};
}

Result<std::string> SecretBeside(const std::string& recordingPath) {
  const std::string path = SecretPath(recordingPath);
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::string();
    return Fail("cannot read the ticket's secret " + QuotePath(path) + ": " + std::strerror(errno));
  }
  char buffer[130];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  std::string secret(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
  if (secret.empty() || secret.size() > 128 ||
      secret.find_first_not_of("0123456789abcdef") != std::string::npos)
    return Fail("the ticket's secret " + QuotePath(path) + " is not one a board gave");
  return secret;
}

std::string Ordinal(std::int64_t n) {
  const std::int64_t tens = n % 100;
  const char* suffix = "th";
  if (tens < 11 || tens > 13) {
    switch (n % 10) {
      case 1:
        suffix = "st";
        break;
      case 2:
        suffix = "nd";
        break;
      case 3:
        suffix = "rd";
        break;
      default:
        break;
    }
  }
  return std::to_string(n) + suffix;
}

std::string Outcome(const Sent& sent) {
  if (sent.refused) return "the board refused the run: " + sent.refused->reason;
  std::string text;
  for (const Placed& p : sent.placed) {
    if (!text.empty()) text += "; ";
    text += p.game + " " + std::to_string(p.score) + ", " + Ordinal(p.rankToday) + " today";
  }
  return text;
}

}  // namespace marbloon::client

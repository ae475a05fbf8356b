/*
 * Talks to a score board over HTTP: takes tickets, sends recordings, and reads rankings and stored
 * recordings. Each request goes through Exchange, which separates a transport failure from an HTTP
 * answer; the calling method then judges the status, and an answer it can't read as success or
 * refusal becomes OtherVersion. Taking a ticket stores its secret in memory, and a later send
 * finds it again by the ticket named inside the recording, so the secret has to be kept before the
 * send. The free functions below the client parse addresses, keep a secret in a file beside its
 * recording, and word results for the player.
 */
#include "client/BoardClient.h"

#include "base/QuotedText.h"
#include "client/HttpTransport.h"
#include "client/SecretFile.h"
#include "session/Recording.h"
#include "wire/Api.h"

namespace marbloon::client {

namespace {

// The version here is also named in OtherVersion's message, so the two have to change together.
constexpr const char* kApi = "/api/v1";

// False for empty text as well. Callers also cap the length, and the two checks together keep
// std::stoi from throwing.
bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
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
  // Just one closing slash is forgiven; a path, query, fragment, user part or blank that remains
  // is refused by the next check.
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty() || rest.find_first_of("/?#@ \t") != std::string_view::npos) return Fail(bad);
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) {
    if (!schemeGiven) return Fail(bad);  // host:port when there is no scheme
    address.host = std::string(rest);
    return address;
  }
  const std::string_view port = rest.substr(colon + 1);
  // A colon in first place means there is no host. Five digits at most keeps the number within int
  // for std::stoi, and the range check after it then refuses values such as 0 or 70000.
  if (colon == 0 || !AllDigits(port) || port.size() > 5) return Fail(bad);
  address.port = std::stoi(std::string(port));
  if (address.port < 1 || address.port > 65535) return Fail(bad);
  address.host = std::string(rest.substr(0, colon));
  return address;
}

// The timeouts are kept beside the transport that uses them because Unanswered quotes them in its
// messages.
struct BoardClient::Http {
  Http(const BoardAddress& address, const Timeouts& timeouts)
      : transport(MakeHttpTransport(address, timeouts)), timeouts(timeouts) {}
  std::unique_ptr<HttpTransport> transport;
  Timeouts timeouts;
};

// The transport is built from address_ because the parameter has been moved from by then.
BoardClient::BoardClient(BoardAddress address, Timeouts timeouts)
    : address_(std::move(address)), http_(std::make_unique<Http>(address_, timeouts)) {}

// Defined here, where Http is a complete type, as the unique_ptr that owns it needs for deletion.
BoardClient::~BoardClient() = default;

// Takes no lock, so it can be called while another thread is inside an exchange.
void BoardClient::cancel() { http_->transport->cancel(); }

namespace {

// Why a request got no answer, in the player's words.
Failure Unanswered(const BoardAddress& address, const HttpOutcome& outcome,
                   const Timeouts& timeouts) {
  const std::string where = "the board at " + address.text();
  switch (outcome.failure) {
    case HttpFailure::kUnreachable:
      return Fail("cannot reach " + where +
                  ": it does not answer (no server there, or no network)");
    case HttpFailure::kConnectTimeout:
      return Fail("cannot reach " + where + " within " + Seconds(timeouts.connectSeconds) + " s");
    case HttpFailure::kReadTimeout:
      return Fail(where + " did not answer within " + Seconds(timeouts.readSeconds) + " s");
    case HttpFailure::kWriteTimeout:
      return Fail("the request to " + where + " could not be sent within " +
                  Seconds(timeouts.writeSeconds) + " s");
    case HttpFailure::kUntrusted:
      return Fail(where + " cannot be trusted over HTTPS: " + outcome.detail);
    case HttpFailure::kCancelled:
      return Fail("the call to " + where + " was cut off");
    // The remaining kinds have no wording of their own, so the transport's detail carries the
    // reason.
    default:
      return Fail("cannot talk to " + where + ": " + outcome.detail);
  }
}

// The exchange's answer, or the line that says why there was none.
Result<HttpAnswer> Exchange(HttpTransport& transport, const BoardAddress& address,
                            const Timeouts& timeouts, const HttpRequest& request) {
  HttpOutcome outcome = transport.exchange(request);
  // Any HTTP status counts as an answer here, errors included; judging it is left to the caller.
  if (outcome.failure != HttpFailure::kNone) return Unanswered(address, outcome, timeouts);
  return std::move(outcome.answer);
}

// The one line for a board whose answers are not this version's.
Failure OtherVersion(const BoardAddress& address) {
  return Fail("the board at " + address.text() +
              " speaks another version of the board's API than this Marbloon (v1): update one "
              "or the other");
}

// A refusal in the board's own words, with the answer's status.
std::optional<Refused> Refusal(const HttpAnswer& res) {
  // A body that is not a refusal gives nullopt, which callers report as OtherVersion.
  Result<Refused> refused = wire::ReadRefusal(res.body);
  if (!refused) return std::nullopt;
  refused->status = res.status;
  return *refused;
}

// The ticket a recording names on its fourth line; empty for none.
std::string TicketOf(std::string_view recording) {
  // Finds the end of the fourth line so that only the head is parsed, however long the recording
  // is. For "a\nb\nc\nd\ne" the end moves through 2, 4, 6 and 8, leaving out the "e"; a text with
  // fewer lines is taken whole.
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
  Result<HttpAnswer> res = Exchange(*http_->transport, address_, http_->timeouts,
                                    {"POST",
                                     std::string(kApi) + "/tickets",
                                     {},
                                     wire::Write(wire::TicketRequest{player, playerKey_}),
                                     "application/json"});
  if (!res) return res.failure();
  if (res->status != 201) {
    if (auto refused = Refusal(*res)) return Fail("the board refused a ticket: " + refused->reason);
    return OtherVersion(address_);
  }
  Result<Ticket> ticket = wire::ReadTicket(res->body);
  if (!ticket) return OtherVersion(address_);
  // Stored before the ticket is returned, so that a send of its recording can already find the
  // secret.
  keepSecret(ticket->id, ticket->secret);
  return ticket;
}

void BoardClient::keepSecret(const std::string& ticket, const std::string& secret) {
  // Guards secrets_ against a send on another thread. A second secret for the same ticket replaces
  // the first.
  std::lock_guard lock(mutex_);
  secrets_[ticket] = secret;
}

// A refusal is a successful Result with `refused` set; a failure means there was no usable answer
// at all. Callers have to check both.
Result<Sent> BoardClient::send(const std::string& recording) {
  HttpRequest request{"POST", std::string(kApi) + "/runs", {}, recording, "text/plain"};
  {
    // Held for the lookup alone, so a slow request does not block other threads. With no secret
    // known, the recording goes out without an Authorization header and the board decides.
    std::lock_guard lock(mutex_);
    auto secret = secrets_.find(TicketOf(recording));
    if (secret != secrets_.end())
      request.headers.emplace_back("Authorization", "Bearer " + secret->second);
  }
  Result<HttpAnswer> res = Exchange(*http_->transport, address_, http_->timeouts, request);
  if (!res) return res.failure();
  // Handled before the body is looked at, so this refusal does not depend on the answer being in
  // the board's own format.
  if (res->status == 413)
    return Sent{{}, Refused{413, "too-large", "the recording is larger than the board takes"}};
  Sent sent;
  if (res->status != 201) {
    sent.refused = Refusal(*res);
    if (!sent.refused) return OtherVersion(address_);
    const std::string after = res->header("Retry-After");
    // Only a plain count of up to three digits is used, so 120 is taken, while a date or 1000
    // leaves the field as it was.
    if (AllDigits(after) && after.size() <= 3) sent.refused->retryAfterSeconds = std::stoi(after);
    return sent;
  }
  Result<wire::Accepted> accepted = wire::ReadAccepted(res->body);
  if (!accepted) return OtherVersion(address_);
  sent.placed = std::move(accepted->accepted);
  return sent;
}

// Unlike in send, a refusal here is a plain failure with the board's reason in it, as there is no
// result to hand back beside it.
Result<std::vector<Entry>> BoardClient::board(const std::string& game, const std::string& period,
                                              int limit) {
  Result<HttpAnswer> res = Exchange(*http_->transport, address_, http_->timeouts,
                                    {"GET",
                                     std::string(kApi) + "/boards/" + game + "?period=" + period +
                                         "&limit=" + std::to_string(limit),
                                     {},
                                     {},
                                     {}});
  if (!res) return res.failure();
  if (res->status != 200) {
    if (auto refused = Refusal(*res)) return Fail("the board: " + refused->reason);
    return OtherVersion(address_);
  }
  Result<wire::Board> board = wire::ReadBoard(res->body);
  if (!board) return OtherVersion(address_);
  return std::move(board->entries);
}

Result<std::string> BoardClient::recording(std::int64_t run) {
  Result<HttpAnswer> res =
      Exchange(*http_->transport, address_, http_->timeouts,
               {"GET", std::string(kApi) + "/runs/" + std::to_string(run), {}, {}, {}});
  if (!res) return res.failure();
  if (res->status != 200) {
    if (auto refused = Refusal(*res)) return Fail("the board: " + refused->reason);
    return OtherVersion(address_);
  }
  // The limit is the session's own for recordings, so a caller is not handed one larger than that.
  if (res->body.size() > session::kMaxRecordingBytes)
    return Fail("the board's run " + std::to_string(run) + " is larger than a recording may be");
  return std::move(res->body);
}

std::string SecretPath(const std::string& recordingPath) { return recordingPath + ".secret"; }

Status KeepSecretBeside(const std::string& recordingPath, const std::string& secret) {
  const std::string path = SecretPath(recordingPath);
  // The newline ends the file as a line of text; SecretBeside strips it again.
  if (Status kept = WriteOwnersOnly(path, secret + "\n"); !kept)
    return Fail("cannot keep the ticket's secret in " + QuotePath(path) + ": " + kept.error());
  return {};
}

Result<std::string> SecretBeside(const std::string& recordingPath) {
  const std::string path = SecretPath(recordingPath);
  // 130 bytes hold the longest secret accepted, 128 digits, and a two-character line end. A longer
  // run of digits still exceeds 128 after stripping and is refused below.
  Result<std::optional<std::string>> read = ReadStart(path, 130);
  if (!read)
    return Fail("cannot read the ticket's secret " + QuotePath(path) + ": " + read.error());
  // No content to read is not an error: the empty string tells the caller there is no secret,
  // while a malformed one fails.
  if (!*read) return std::string();
  std::string secret = std::move(**read);
  while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
  // Lowercase hex only. A file holding nothing but line ends is refused too, so an empty result
  // can't come from here.
  if (secret.empty() || secret.size() > 128 ||
      secret.find_first_not_of("0123456789abcdef") != std::string::npos)
    return Fail("the ticket's secret " + QuotePath(path) + " is not one a board gave");
  return secret;
}

std::string Ordinal(std::int64_t n) {
  // The last two digits decide the exception: 112 gives 12 and keeps "th", while 122 gives 22,
  // passes the check and becomes "nd" by its last digit.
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

// A refusal takes the place of any placings. Otherwise each game adds its name, score and rank, as
// in "1200, 3rd today" after the name, joined by semicolons; with no games placed the text is
// empty.
std::string Outcome(const Sent& sent) {
  if (sent.refused) return "the board refused the run: " + sent.refused->reason;
  std::string text;
  for (const Placed& p : sent.placed) {
    if (!text.empty()) text += "; ";
    text += std::string(wire::GameName(p.game)) + " " + std::to_string(p.score) + ", " +
            Ordinal(p.rankToday) + " today";
  }
  return text;
}

}  // namespace marbloon::client

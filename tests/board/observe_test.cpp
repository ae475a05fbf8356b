// What an operator watches and a client author reads: health, readiness, metrics, the log
// line and request id of each request, and the API's description.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "board/HttpServer.h"
#include "board/Metrics.h"
#include "board/OperatorRoutes.h"
#include "board/SqliteStorage.h"
#include "board/WorkerVerifier.h"
#include "board_process.h"
#include "contract_log.h"
#include "free_port.h"
#include "postgres_cluster.h"
#include "served_board.h"
#include "session/Recording.h"
#include "temp_folder.h"

namespace marbloon::board {
namespace {

using nlohmann::json;

using testing::ScoredRun;
using testing::Taken;

// Its replays answer until told not to.
class TellingVerifier : public Verifier {
 public:
  // The verdict is worked out from the text by the shared test helper, so no worker process runs
  // behind the ObserveTest fixture.
  Result<Verdict> verify(std::string_view text) override { return testing::ScoredVerdict(text); }
  // Counts the call before it looks at `stuck`, so probes that fail are counted as well. The
  // readiness tests drive it through both fields: `stuck` turns the answer into a failure, and
  // `asked` tells how often the server really probed.
  Status answers() override {
    ++asked;
    if (stuck) return Fail("the replay workers do not answer");
    return {};
  }
  // Both are atomic because the test thread uses them while the server handles requests on threads
  // of its own.
  std::atomic<bool> stuck{false};
  std::atomic<int> asked{0};
};

// Serves a board inside the test process. The log lines the tests read are in `log_`, guarded by
// `logMutex_`, and `logged_` wakes whoever waits for one.
class ObserveTest : public testing::ServedBoardTest {
 protected:
  // The limits are small so that single tests can pass them: a body of 8000 spaces is over the
  // 4096 bytes, and the fourth ticket asked for in one test is refused with a 429. The JSON log
  // format is what `lineOf` parses. `options.metrics` points at a member of this fixture, which
  // must therefore outlive the server.
  void SetUp() override {
    folder_ = MakeTempFolder("marbloon-observe");
    ServerOptions options;
    options.maxRecordingBytes = 4096;
    options.ticketBurst = 3;
    options.ticketsPerMinute = 1;
    options.logFormat = RequestLog::Format::kJson;
    options.metrics = &metrics_;
    // A fatal failure inside `serve` returns only from `serve`. The macro turns it into a return
    // from here too.
    ASSERT_NO_FATAL_FAILURE(serve(verifier_, options, [] { return 0.0; }));
  }

  // The log line of the answer with this request id, once it is written.
  json lineOf(const std::string& id) {
    // An answer can reach the client before its log line is written, so this waits for the line.
    // Each wake scans the whole log from the start and takes the first match, which is why the
    // requests of one test must use different ids.
    std::unique_lock lock(logMutex_);
    json found;
    logged_.wait_for(lock, std::chrono::seconds(5), [&] {
      for (const std::string& line : log_) {
        // With `false` as the last argument, a line that is not JSON gives a discarded value and
        // no exception. The `is_object` check must come first, since `value` throws on anything
        // but an object.
        json parsed = json::parse(line, nullptr, false);
        if (parsed.is_object() && parsed.value("request", "") == id) {
          found = parsed;
          return true;
        }
      }
      return false;
    });
    // After five seconds without a match this is still null, and calling `value` on null throws,
    // so a missing line fails the test that asked for it.
    return found;
  }

  TellingVerifier verifier_;
  Metrics metrics_;
};

// A sane id comes back as it was sent. A missing or unfit one is replaced by an id the server
// makes, and in both cases the same id must be on the answer and in the log.
TEST_F(ObserveTest, EveryAnswerCarriesARequestIdTheClientsWhenSane) {
  struct Case {
    const char* name;
    const char* path;
    std::string sent;  // none when empty
    bool kept;
  };
  const Case cases[] = {
      {"a uuid", "/healthz", "0f8c2b1e-6a4d-4c1b-9d2e-3b7a1c5e9f00", true},
      {"none sent", "/healthz", "", false},
      {"too long", "/healthz", std::string(65, 'a'), false},
      {"with a space", "/healthz", "a b", false},
      {"with a quote, for the JSON log", "/healthz", "a\"b", false},
      {"on an answer no route gives", "/nowhere", "trace-1", true},
  };
  // The last id the server made. Four of the cases get a made one, and each is compared with the
  // one before it.
  std::string made;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Headers headers;
    // An empty `sent` leaves the header out altogether, which is not the same request as one with
    // an empty header.
    if (!c.sent.empty()) headers.emplace("X-Request-Id", c.sent);
    auto res = client_->Get(c.path, headers);
    ASSERT_TRUE(res);
    const std::string id = res->get_header_value("X-Request-Id");
    EXPECT_TRUE(IsSaneRequestId(id)) << id;
    if (c.kept) {
      EXPECT_EQ(id, c.sent);
    } else {
      EXPECT_NE(id, c.sent);
      EXPECT_NE(id, made) << "two requests got one id";
      made = id;
    }
    // `lineOf` has already matched on the id, so what this really checks is that the line turns up
    // in time.
    EXPECT_EQ(lineOf(id).value("request", ""), id);
  }
}

// Follows one ticket through being taken, used, used again and refused, with a request id of its
// own for each step so that `lineOf` can tell the lines apart.
TEST_F(ObserveTest, EachRequestLogsOneJsonLineWithItsRunPlayerAndRefusal) {
  auto taken = client_->Post("/api/v1/tickets", {{"X-Request-Id", "take"}}, R"({"player":"Ann"})",
                             "application/json");
  ASSERT_TRUE(taken);
  const json body = json::parse(taken->body);
  // Both halves are needed later: the id goes into the recording, while the secret goes with the
  // request and must not show up in the log.
  const Taken ann{body.value("ticket", ""), body.value("secret", "")};
  const std::string& id = ann.id;
  json line = lineOf("take");
  EXPECT_EQ(line.value("route", ""), "/api/v1/tickets");
  EXPECT_EQ(line.value("method", ""), "POST");
  EXPECT_EQ(line.value("status", 0), 201);
  EXPECT_EQ(line.value("player", ""), "Ann");
  EXPECT_EQ(line.value("ticket", ""), id);
  // `contains` goes first because `[]` on a missing key of a non-const object would add it as
  // null.
  EXPECT_TRUE(line.contains("ms") && line["ms"].is_number()) << line;
  // The answer it reads holds the secret; only its taker may.
  EXPECT_EQ(line.dump().find(ann.secret), std::string::npos) << line;

  auto sent = send(ann, ScoredRun(id, 2050), {{"X-Request-Id", "send"}});
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->status, 201) << sent->body;
  line = lineOf("send");
  EXPECT_EQ(line.value("route", ""), "/api/v1/runs");
  EXPECT_EQ(line.value("ticket", ""), id);
  EXPECT_EQ(line.value("player", ""), "Ann") << "the ticket's player, from the store";
  // `runs` is a list even for one run. The expected number is read from the answer, since the
  // store chooses it.
  EXPECT_EQ(line["runs"], json::array({json::parse(sent->body)["accepted"][0]["run"]})) << line;
  EXPECT_EQ(line.dump().find(ann.secret), std::string::npos) << line;

  // The very same recording a second time: the refusal must still name the player, although
  // nothing new is stored.
  auto again = send(ann, ScoredRun(id, 2050), {{"X-Request-Id", "again"}});
  ASSERT_TRUE(again);
  line = lineOf("again");
  EXPECT_EQ(line.value("status", 0), 409);
  EXPECT_EQ(line.value("error", ""), "already-accepted");
  EXPECT_EQ(line.value("player", ""), "Ann");

  // With a secret, so that it is the ticket that is refused.
  auto unknown = send(ann, ScoredRun("abc123", 1), {{"X-Request-Id", "unknown"}});
  ASSERT_TRUE(unknown);
  line = lineOf("unknown");
  EXPECT_EQ(line.value("error", ""), "unknown-ticket");
  EXPECT_EQ(line.value("ticket", ""), "abc123");
  // No ticket means no player to look up, so the field must be absent, not empty.
  EXPECT_FALSE(line.contains("player")) << line;
  EXPECT_FALSE(line.value("reason", "").empty());

  // The name has eleven letters and is refused. There is no ticket to take a player from, so the
  // log can only show the name in the request.
  auto refusedName = client_->Post("/api/v1/tickets", {{"X-Request-Id", "name"}},
                                   R"({"player":"Elevenchars"})", "application/json");
  ASSERT_TRUE(refusedName);
  line = lineOf("name");
  EXPECT_EQ(line.value("error", ""), "bad-name");
  EXPECT_EQ(line.value("player", ""), "Elevenchars") << "the name it was asked for";

  auto read = client_->Get("/api/v1/runs/123456", {{"X-Request-Id", "read"}});
  ASSERT_TRUE(read);
  line = lineOf("read");
  // The route is the pattern, which keeps the values few, and the run's number is logged apart
  // from it, as a number and not as text.
  EXPECT_EQ(line.value("route", ""), "/api/v1/runs/{id}");
  EXPECT_EQ(line["runs"], json::array({123456}));
  EXPECT_EQ(line.value("error", ""), "unknown-run");
}

// Three questions with two meanings: /healthz asks only whether the server answers, while /readyz
// and /api/v1/health also depend on the replays. Only the last two may change when the verifier is
// stuck.
TEST_F(ObserveTest, NotReadyWhileTheReplaysDoNotAnswerAndTheHealthSaysSo) {
  for (const char* path : {"/healthz", "/readyz", "/api/v1/health"}) {
    SCOPED_TRACE(path);
    auto res = client_->Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, R"({"ok":true})");
  }
  // The loop above has just made the server probe, so the good result may still be in use when
  // this is set.
  verifier_.stuck = true;
  auto alive = client_->Get("/healthz");
  ASSERT_TRUE(alive);
  EXPECT_EQ(alive->status, 200) << "the server still answers";
  // What it said a moment ago holds for a second.
  int status = 0;
  // Up to 60 tries with 50 ms between them give about three seconds, well over the one second for
  // which the earlier result holds.
  for (int i = 0; i < 60 && status != 503; ++i) {
    auto res = client_->Get("/readyz");
    ASSERT_TRUE(res);
    status = res->status;
    if (status != 503) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(status, 503);
  for (const char* path : {"/readyz", "/api/v1/health"}) {
    SCOPED_TRACE(path);
    auto res = client_->Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
    EXPECT_FALSE(res->get_header_value("Retry-After").empty());
    json body = json::parse(res->body, nullptr, false);
    // The default is `true` so that a body without `ok` fails the check as well.
    EXPECT_EQ(body.value("ok", true), false);
    EXPECT_EQ(body.value("error", ""), "not-ready");
    // These words are in the verifier's own failure text, so finding them shows that the reason is
    // passed on to the operator.
    EXPECT_NE(body.value("reason", "").find("replay workers"), std::string::npos) << res->body;
  }
}

// Readiness is asked for by machines, often. The probe behind it may cost a worker's time, so the
// server has to reuse its result.
TEST_F(ObserveTest, AskingForReadinessAgainAndAgainProbesOnceASecondAtMost) {
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) ASSERT_EQ(client_->Get("/readyz")->status, 200);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_GE(verifier_.asked, 1);
  // The bound follows the time that really passed, so a slow machine does not fail it: 200
  // requests in 0.4 s allow 0 + 1 = 1 probe, and in 2.3 s they allow 2 + 1 = 3, at 0, 1 and 2
  // seconds.
  EXPECT_LE(verifier_.asked, static_cast<int>(seconds) + 1) << "in " << seconds << " s";
}

// Clients parse error bodies, so a refusal made before any route's own code runs must have the
// same shape as the others.
TEST_F(ObserveTest, ErrorsThatNoRouteMakesAreJsonToo) {
  // A real ticket's id starts the oversized body, which leaves its length as the thing to refuse.
  const std::string id = ticket("Bo").id;
  struct Case {
    const char* name;
    std::function<httplib::Result(httplib::Client&)> send;
    int status;
    const char* code;
  };
  const Case cases[] = {
      {"an unknown path", [](auto& c) { return c.Get("/api/v1/nothing"); }, 404, "not-found"},
      {"a run over the cap",
       [&](auto& c) { return c.Post("/api/v1/runs", id + std::string(8000, ' '), "text/plain"); },
       413, "too-large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ExpectRefusal(c.send(*client_), c.status, c.code);
  }
}

// The value of the sample `name{labels}` in a metrics text, or -1 when it is not there.
double Sample(const std::string& text, const std::string& series) {
  // The newline before and the space after make this match a whole series at the start of a line.
  // Comment lines do not match, nor does a longer name or one with other labels. The labels must
  // be given in the order the text has them.
  const std::size_t at = text.find("\n" + series + " ");
  if (at == std::string::npos) return -1;
  // Skips the newline, the series and the space: for "\nup 1" the match is at 0, and 0 + 2 + 2 = 4
  // is where the "1" stands. `stod` stops at the end of the number.
  return std::stod(text.substr(at + series.size() + 2));
}

// Each request here is chosen for one or more of the counts below, so adding one changes the
// expected values. The three posts to /api/v1/runs, for example, give one count each for 201, 409
// and 422, and together the 3 of the request time series.
TEST_F(ObserveTest, MetricsCountAnswersSubmissionsAndLimitsAndPromtoolTakesThem) {
  const Taken cy = ticket("Cy");
  ASSERT_EQ(send(cy, ScoredRun(cy.id, 100))->status, 201);
  ASSERT_EQ(send(cy, ScoredRun(cy.id, 100))->status, 409);
  ASSERT_EQ(client_->Post("/api/v1/runs", "x", "text/plain")->status, 422);
  // Cy's ticket above took one of the burst of three, so two of these four pass and two get a 429.
  // That is the 2 in both the status series and the rate limit series.
  for (int i = 0; i < 4; ++i)
    client_->Post("/api/v1/tickets", R"({"player":"Cy"})", "application/json");
  // Twenty digits are more than a run's number may have, so this is counted under the route
  // "other".
  ASSERT_EQ(client_->Get("/api/v1/runs/99999999999999999999")->status, 404);

  // The metrics count an answer once it is out, and a refusal that closes its connection may
  // still be counted while the next request is answered on another: wait for all of them.
  struct Case {
    const char* series;
    double value;
  } cases[] = {
      {R"(marbloon_board_requests_total{method="POST",route="/api/v1/runs",status="201"})", 1},
      {R"(marbloon_board_requests_total{method="POST",route="/api/v1/tickets",status="429"})", 2},
      {R"(marbloon_board_requests_total{method="GET",route="other",status="404"})", 1},
      {R"(marbloon_board_submissions_total{outcome="accepted"})", 1},
      {R"(marbloon_board_submissions_total{code="already-accepted",outcome="refused"})", 1},
      {R"(marbloon_board_submissions_total{code="unreadable",outcome="refused"})", 1},
      {R"(marbloon_board_limits_hit_total{limit="rate"})", 2},
      {R"(marbloon_board_request_seconds_count{route="/api/v1/runs"})", 3},
  };
  std::string text;
  // Asking for /metrics again does not disturb the wait: those requests are counted under their
  // own route, which is none of the series waited for.
  for (int i = 0; i < 100; ++i) {
    auto res = client_->Get("/metrics");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    // `rfind` from position 0 tests for a prefix, so a charset may follow the version.
    EXPECT_EQ(res->get_header_value("Content-Type").rfind("text/plain; version=0.0.4", 0), 0u);
    text = res->body;
    if (std::all_of(std::begin(cases), std::end(cases),
                    [&](const Case& c) { return Sample(text, c.series) == c.value; }))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Checked again one by one on the last text, so that a wait that ran out names the series that
  // were wrong.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.series);
    EXPECT_EQ(Sample(text, c.series), c.value) << text;
  }

  const std::filesystem::path file = folder_ / "metrics.txt";
  // The stream is a temporary, closed at the end of this statement, so the file is complete when
  // promtool reads it.
  std::ofstream(file) << text;
  const std::string check = "promtool check metrics < " + file.string() + " 2>&1";
  const auto [status, said] = testing::ReadAllOf(check);
  ASSERT_NE(status, -1);
  // 127 is the shell's status for a command it cannot find. Any other failure counts against the
  // metrics text.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
    GTEST_SKIP() << "no promtool (scripts/install-deps --tests installs prometheus)";
  EXPECT_EQ(status, 0) << said;
}

TEST_F(ObserveTest, TheDescriptionIsServedAndThePageLinksIt) {
  auto res = client_->Get("/api/v1/openapi.json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  json document = json::parse(res->body, nullptr, false);
  ASSERT_TRUE(document.is_object());
  EXPECT_EQ(document.value("openapi", ""), "3.1.0");
  // The description calls the run's parameter {run}, whereas the log and the metrics write the
  // same route with {id}.
  for (const char* path :
       {"/api/v1/tickets", "/api/v1/runs", "/api/v1/runs/{run}", "/api/v1/boards/{game}",
        "/api/v1/health", "/healthz", "/readyz", "/metrics"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(document["paths"].contains(path));
  }
  auto page = client_->Get("/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("<a href=\"/api/v1/openapi.json\">"), std::string::npos);
}

// The route becomes a label in the metrics, where each new value makes a new series. Paths a
// client makes up must therefore all fall together into "other", and files under /play/ into one
// value.
TEST(RouteOf, NamesAPatternNeverAPath) {
  struct Case {
    const char* path;
    const char* route;
  } cases[] = {
      {"/api/v1/runs/42", "/api/v1/runs/{id}"},
      {"/api/v1/runs/", "other"},
      {"/api/v1/runs/4x", "other"},
      {"/api/v1/runs/1234567890123456789", "other"},  // longer than any run's number
      {"/api/v1/boards/timed", "/api/v1/boards/{game}"},
      {"/api/v1/boards/golf", "other"},
      {"/play/board.js", "/play/"},
      {"/metrics", "/metrics"},
      {"/a/b/c", "other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(RouteOf(c.path), c.route);
  }
}

// Uses real worker processes, unlike the fixture above: a program that starts is not enough, it
// has to answer as a worker.
TEST(ObserveWorkers, TheReplaysAnswerOnlyWhenAWorkerDoes) {
  struct Case {
    const char* name;
    std::vector<std::string> worker;
    bool answers;
  };
  const Case cases[] = {
      {"the board's own worker", {MARBLOON_BOARD_BINARY, "--verify-worker"}, true},
      {"a worker that ends at once", {"/bin/false"}, false},
      {"no such program", {"/nonexistent/marbloon-board"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerLimits one;
    one.workers = 1;
    WorkerVerifier verifier(c.worker, one);
    EXPECT_EQ(verifier.answers().ok(), c.answers);
    const WorkerLoad load = verifier.load();
    // The count is the number of workers asked for, so it is 1 even where the program cannot be
    // started.
    EXPECT_EQ(load.workers, 1);
    EXPECT_EQ(load.busy, 0) << "the probe gives its worker back";
  }
}

// The real program on 127.0.0.1 with `db`, ended however the test ends; its log in `folder`.
class RunningBoard {
 public:
  // `port_` is declared before `client_`, and members are initialised in that order, so the client
  // gets a port that is already chosen. The process is started last, in the body.
  RunningBoard(const std::string& db, const std::string& folder)
      : folder_(folder), port_(testing::FreePort()), client_("127.0.0.1", port_) {
    // The metrics test relies on both choices: it expects two free workers and parses every line
    // of the log as JSON.
    pid_ = testing::StartBoard(port_, {"--db", db, "--workers", "2", "--log-format", "json"},
                               folder + "/log.txt");
    client_.set_connection_timeout(1);
    client_.set_read_timeout(10);
    testing::RecordAnswers(client_);
  }
  ~RunningBoard() {
    // -1 means that no process was started. To kill(2), 0 and -1 stand for many processes and not
    // for one, so they must not get that far.
    if (pid_ > 0) testing::EndBoard(pid_, SIGKILL);
  }
  // A copy would end the same process a second time.
  RunningBoard(const RunningBoard&) = delete;
  RunningBoard& operator=(const RunningBoard&) = delete;

  // The status of the first answer to `path`, once the server answers (0: it never did).
  int firstAnswer(const std::string& path) {
    // Only a missing answer is tried again, for about ten seconds. A 503 is an answer and is
    // returned at once, so callers see how the board was when it first spoke.
    for (int i = 0; i < 200; ++i) {
      if (auto res = client_.Get(path)) return res->status;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }
  httplib::Client& client() { return client_; }
  std::string log() const {
    std::ifstream in(folder_ + "/log.txt");
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  std::string folder_;
  int port_;
  pid_t pid_ = -1;
  httplib::Client client_;
};

TEST(ObserveProgram, APostgreSQLTurnedReadOnlyIsNotReady) {
  // A cluster of its own, because ALTER SYSTEM below changes the setting for all databases in it
  // and would break other tests on a shared one.
  testing::PostgresCluster cluster;
  if (!cluster.problem().empty()) GTEST_SKIP() << cluster.problem();
  const std::string db = cluster.freshDatabase();
  ASSERT_FALSE(db.empty());
  const std::string folder = MakeTempFolder("marbloon-readonly");
  // Removes the folder also when an assertion returns early. It is declared before the board and
  // so destroyed after it, when the process that writes the log there has ended.
  struct Remove {
    std::string folder;
    ~Remove() { std::filesystem::remove_all(folder); }
  } remove{folder};
  RunningBoard board(db, folder);
  httplib::Client& client = board.client();
  ASSERT_EQ(board.firstAnswer("/readyz"), 200) << board.log();

  // Two -c options, because ALTER SYSTEM cannot run inside a transaction block and psql sends the
  // commands of a single -c as one. The reload makes the running server read the new setting
  // without a restart.
  const std::string readOnly = std::string("/usr/lib/postgresql/15/bin/psql -q \"") + db +
                               "\" -c 'ALTER SYSTEM SET default_transaction_read_only = on' "
                               "-c 'SELECT pg_reload_conf()' > /dev/null";
  ASSERT_EQ(std::system(readOnly.c_str()), 0);
  // The server's sessions take the setting at their next command.
  int status = 0;
  // About five seconds, which covers both the reload and the time an earlier good result is held.
  for (int i = 0; i < 100 && status != 503; ++i) {
    auto res = client.Get("/readyz");
    ASSERT_TRUE(res);
    status = res->status;
    if (status != 503) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(status, 503);
  auto health = client.Get("/api/v1/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 503) << health->body;
  EXPECT_NE(health->body.find("read-only"), std::string::npos) << health->body;
  auto ticket = client.Post("/api/v1/tickets", R"({"player":"Ann"})", "application/json");
  ASSERT_TRUE(ticket);
  EXPECT_EQ(ticket->status, 500) << "what readiness stands for";
  auto alive = client.Get("/healthz");
  ASSERT_TRUE(alive);
  // Restarting the board would not make the database writable, so the liveness answer must not
  // change.
  EXPECT_EQ(alive->status, 200);
}

TEST(ObserveProgram, AnSQLiteFileItMayNotWriteStopsItAtTheStart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the board as another user";
  const std::string folder = MakeTempFolder("marbloon-readonly");
  struct Remove {
    std::string folder;
    ~Remove() { std::filesystem::remove_all(folder); }
  } remove{folder};
  // Mode 0755, in place of what the folder had: another user may enter it and read the files, but
  // cannot write there.
  std::filesystem::permissions(
      folder, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                  std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                  std::filesystem::perms::others_exec);
  const std::string db = folder + "/b.db";
  // Made by root, so that nobody may read it and not write it.
  ASSERT_TRUE(marbloon::board::OpenStorage(db));
  const testing::BoardCopy copy;
  const std::string serve = "runuser -u nobody -- " + copy.program() +
                            " --listen 127.0.0.1:" + std::to_string(testing::FreePort()) +
                            " --db " + db + " 2>&1";
  // The command ends with 2>&1, so the message the board writes to its error output is in `said`.
  const auto [status, said] = testing::ReadAllOf(serve);
  ASSERT_NE(status, -1);
  // An exit with status 1 is the board giving up by itself. Being ended by a signal would not
  // pass.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << said;
  // Part of SQLite's own message for a write to a file it has open for reading only.
  EXPECT_NE(said.find("readonly database"), std::string::npos) << said;
}

TEST(ObserveProgram, AnSQLiteDiskThatFillsUpIsNotReady) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small disk";
  const std::string folder = MakeTempFolder("marbloon-full");
  const std::string disk = folder + "/disk";
  std::filesystem::create_directory(disk);
  struct Unmount {
    std::string folder;
    std::string disk;
    bool mounted = false;
    // Unmounts before it removes the folder the disk is mounted in. `mounted` is set only after
    // mount succeeds, so a skipped test does not unmount what was not there.
    ~Unmount() {
      if (mounted) static_cast<void>(std::system(("umount " + disk).c_str()));
      std::filesystem::remove_all(folder);
    }
  } unmount{folder, disk};
  if (std::system(("mount -t tmpfs -o size=2m tmpfs " + disk + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "this machine lets no one mount a tmpfs";
  unmount.mounted = true;
  {
    // The database is on the small disk but the log is outside it, so the board can still log when
    // the disk is full. The board ends before `unmount` is destroyed, since a disk with open files
    // cannot be unmounted.
    RunningBoard board(disk + "/b.db", folder);
    httplib::Client& client = board.client();
    ASSERT_EQ(board.firstAnswer("/readyz"), 200) << board.log();
    // Shows that the store takes writes while there is room, so that the 503 below comes from the
    // full disk.
    ASSERT_EQ(client.Post("/api/v1/tickets", R"({"player":"Ann"})", "application/json")->status,
              201);
    {
      // Every byte the disk has left.
      std::ofstream fill(disk + "/fill", std::ios::binary);
      // 64 blocks of 64 KiB are 4 MiB, twice the size of the disk, so a write fails before the
      // count runs out and ends the loop.
      const std::string block(64 * 1024, 'x');
      for (int i = 0; i < 64 && fill.write(block.data(), block.size()); ++i) {
      }
    }
    int status = 0;
    std::string body;
    for (int i = 0; i < 60 && status != 503; ++i) {
      auto res = client.Get("/readyz");
      ASSERT_TRUE(res);
      status = res->status;
      body = res->body;
      if (status != 503) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(status, 503) << body;
    // Comes from SQLite's message for a full disk or database, passed on as the reason.
    EXPECT_NE(body.find("full"), std::string::npos) << body;
    EXPECT_EQ(client.Get("/healthz")->status, 200);
  }
}

// The counts come from real replays in worker processes, where the fixture's metrics test has a
// verifier that replays nothing.
TEST(ObserveProgram, MetricsAfterLoadCountReplaysStoreCallsAndWorkers) {
  const std::string folder = MakeTempFolder("marbloon-metrics");
  struct Remove {
    std::string folder;
    ~Remove() { std::filesystem::remove_all(folder); }
  } remove{folder};
  RunningBoard board(folder + "/b.db", folder);
  httplib::Client& client = board.client();
  ASSERT_EQ(board.firstAnswer("/healthz"), 200) << board.log();
  constexpr int kTickets = 6;
  // Must not be more than `kTickets`, as each run below uses up the ticket with its own index.
  constexpr int kRuns = 4;
  std::vector<Taken> taken;
  for (int i = 0; i < kTickets; ++i) {
    auto res = client.Post("/api/v1/tickets", R"({"player":"Ann"})", "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 201) << res->body;
    const json body = json::parse(res->body);
    taken.push_back({body.value("ticket", ""), body.value("secret", "")});
  }
  // Runs whose heads pass, so that each is replayed: the game sees no game end in them.
  for (int i = 0; i < kRuns; ++i) {
    auto res = client.Post("/api/v1/runs", {{"Authorization", "Bearer " + taken[i].secret}},
                           ScoredRun(taken[i].id, 1), "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 422) << res->body;
    EXPECT_EQ(json::parse(res->body, nullptr, false).value("error", ""), "no-game") << res->body;
  }
  for (const char* read : {"/api/v1/boards/timed", "/api/v1/boards/shot?period=day", "/"})
    ASSERT_EQ(client.Get(read)->status, 200);

  auto res = client.Get("/metrics");
  ASSERT_TRUE(res);
  const std::string& text = res->body;
  struct Case {
    const char* series;
    double least;
    double most;
  } cases[] = {
      {"marbloon_board_replay_seconds_count", kRuns, kRuns},
      {"marbloon_board_replay_queue_wait_seconds_count", kRuns, kRuns},
      {"marbloon_board_store_seconds_count", kTickets + 3, 1e9},
      {R"(marbloon_board_workers{state="busy"})", 0, 0},
      {R"(marbloon_board_workers{state="free"})", 2, 2},
      {R"(marbloon_board_submissions_total{code="no-game",outcome="refused"})", kRuns, kRuns},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.series);
    const double value = Sample(text, c.series);
    EXPECT_GE(value, c.least) << text;
    EXPECT_LE(value, c.most) << text;
  }
  const std::filesystem::path file = std::filesystem::path(folder) / "metrics.txt";
  std::ofstream(file) << text;
  const std::string check = "promtool check metrics < " + file.string() + " > /dev/null 2>&1";
  const int status = std::system(check.c_str());
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
    GTEST_SKIP() << "no promtool (scripts/install-deps --tests installs prometheus)";
  EXPECT_EQ(status, 0) << "promtool check metrics " << file;

  // One JSON object a line, the server's own lines too.
  std::istringstream lines(board.log());
  int requests = 0;
  for (std::string line; std::getline(lines, line);) {
    json parsed = json::parse(line, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << line;
    EXPECT_TRUE(parsed.contains("time")) << line;
    // Lines about the server itself have no request id, so only those for requests are counted.
    if (parsed.contains("request")) ++requests;
  }
  // At least 6 + 4 = 10. The reads are logged too, so the exact number is not fixed here.
  EXPECT_GE(requests, kTickets + kRuns);
}

}  // namespace
}  // namespace marbloon::board

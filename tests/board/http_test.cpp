// The board's HTTP API on a free port of 127.0.0.1, with a verifier of the test's own.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "board/HttpServer.h"
#include "board/HttpTransport.h"
#include "board/SqliteStorage.h"
#include "contract_log.h"
#include "served_board.h"
#include "session/Recording.h"
#include "temp_folder.h"

namespace marbloon::board {
namespace {

using nlohmann::json;

using testing::ScoredVerdict;
using testing::Taken;

// A real recording for the ticket, of one timed game that the verifier below says scored
// `score` (how far its mouse moves).
std::string RunOf(const Taken& ticket, int score) { return testing::ScoredRun(ticket.id, score); }

// A verifier that can be made to stop inside a replay, so that a test decides how many are under
// way at once. The server's threads call verify while the test's thread calls the rest. One
// condition variable carries both signals: verify wakes waitForBegun when it has counted itself,
// and letGo wakes the verify calls that wait.
class AnyTicketVerifier : public Verifier {
 public:
  Result<Verdict> verify(std::string_view text) override {
    {
      // The inner block ends the lock before the verdict is worked out, so replays let go together
      // do not queue on the mutex for it.
      std::unique_lock lock(mutex_);
      // Counted before the wait: a replay that is held must already show in begun_, or
      // waitForBegun would sleep until the test let go.
      ++begun_;
      changed_.notify_all();
      // The wait gives up the mutex while it sleeps, which lets a second replay come in and be
      // counted, and lets letGo change held_. When nothing is held it returns at once.
      changed_.wait(lock, [this] { return !held_; });
    }
    return ScoredVerdict(text);
  }
  // Replays wait while held, until let go.
  void hold() {
    // Stops only the replays that have yet to check held_; one already past its wait goes on to
    // its verdict.
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void waitForBegun(int count) {
    // There is no time limit here, so `count` must be a number of replays that are sure to start.
    // It is compared with the total since the verifier was made, not with how many are held now.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return begun_ >= count; });
  }
  void letGo() {
    std::lock_guard lock(mutex_);
    held_ = false;
    // Wakes every waiter, since several replays may be held at the same time.
    changed_.notify_all();
  }

 private:
  // Guards begun_ and held_, which the server's threads and the test's thread both use.
  std::mutex mutex_;
  std::condition_variable changed_;
  int begun_ = 0;
  bool held_ = false;
};

class HttpTest : public testing::ServedBoardTest {
 protected:
  void SetUp() override {
    folder_ = MakeTempFolder("marbloon-http");
    ServerOptions options;
    // Tests go past this with 9000 spaces, and one looks for "at most 8192 bytes" in the refusal's
    // reason, so a change here must be made there too.
    options.maxRecordingBytes = 8192;
    // With now_ still at 0 nothing is refilled: an address gets five tickets and the sixth request
    // is refused.
    options.ticketBurst = 5;
    options.ticketsPerMinute = 1;
    options.allowedOrigins = {"https://play.example"};
    std::filesystem::create_directory(folder_ / "site");
    // The unnamed stream is closed at the end of this statement, so the page is whole on disk
    // before the server starts.
    std::ofstream(folder_ / "site" / "index.html") << "<title>the page</title>";
    options.webFolder = (folder_ / "site").string();
    options.pageUrl = "/play/";
    // A fatal failure inside serve only returns from serve. The macro makes SetUp return as well,
    // so it does not go on as if the board were up. The lambda reads now_ at each call, which is
    // how a test moves the server's clock by assigning to it.
    ASSERT_NO_FATAL_FAILURE(serve(verifier_, options, [this] { return now_.load(); }));
  }

  // Atomic because the test's thread sets it while the server's threads read it.
  std::atomic<double> now_{0};  // the server's clock, in seconds
  AnyTicketVerifier verifier_;
  // Whether the access log gets a line holding `text`: it is written once the answer is out.
  bool logs(const std::string& text) {
    // Looks through the whole log at each wake, so a line that was written before this call counts
    // too. Gives false when 5 s pass without a match.
    std::unique_lock lock(logMutex_);
    return logged_.wait_for(lock, std::chrono::seconds(5), [&] {
      for (const std::string& line : log_)
        if (line.find(text) != std::string::npos) return true;
      return false;
    });
  }
};

// Follows one run the whole way: ticket, sending, the board it lands on, its recording and the
// HTML page. Each step uses what the one before it gave back.
TEST_F(HttpTest, ATicketARunAndTheBoardsAndRecordingItLandsOn) {
  const Taken ann = ticket("Ann");
  ASSERT_EQ(ann.id.size(), 32u);
  ASSERT_EQ(ann.secret.size(), 32u);
  EXPECT_NE(ann.secret, ann.id);
  auto sent = send(ann, RunOf(ann, 2050));
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->status, 201) << sent->body;
  json accepted = json::parse(sent->body)["accepted"];
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(accepted[0]["game"], "timed");
  EXPECT_EQ(accepted[0]["score"], 2050);
  EXPECT_EQ(accepted[0]["rank_today"], 1);

  auto board = client_->Get("/api/v1/boards/timed?period=day&limit=5");
  ASSERT_TRUE(board);
  ASSERT_EQ(board->status, 200);
  json entries = json::parse(board->body)["entries"];
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["name"], "Ann");
  EXPECT_EQ(entries[0]["rank"], 1);
  // This is Unix time 1700000000. It does not come from now_, which stands at 0 here and would
  // read as 1970.
  EXPECT_EQ(entries[0]["when"], "2023-11-14T22:13:20Z");
  auto recording = client_->Get("/api/v1/runs/" + std::to_string(entries[0]["run"].get<int>()));
  ASSERT_TRUE(recording);
  EXPECT_EQ(recording->status, 200);
  // The recording must come back byte for byte. The comparison needs RunOf to give the same text
  // each time for the same ticket and score.
  EXPECT_EQ(recording->body, RunOf(ann, 2050));
  // The recording was fetched without any credential, so the secret that lets a player send runs
  // must not be found in it.
  EXPECT_EQ(recording->body.find(ann.secret), std::string::npos);

  auto page = client_->Get("/");
  ASSERT_TRUE(page);
  // Matched against the raw HTML: the name's cell and the score's must stay next to each other,
  // with nothing between them.
  EXPECT_NE(page->body.find("<td>Ann</td><td>2050</td>"), std::string::npos);
  EXPECT_TRUE(logs("127.0.0.1 GET / 200"));
}

TEST_F(HttpTest, BadRequestsGetAStatusAndAReasonInJson) {
  struct Case {
    const char* name;
    std::function<httplib::Result(httplib::Client&)> send;
    int status;
    const char* code;
  };
  // The order of the server's checks shows here. The unreadable run carries no ticket's secret and
  // still expects 422, while a readable run without one gets 401 in the next test: the text is
  // read first. The limit 1e3 is refused for how it is written, 1000 for its size.
  const Case cases[] = {
      {"ticket without a name",
       [](auto& c) { return c.Post("/api/v1/tickets", "{}", "application/json"); }, 400,
       "bad-request"},
      {"ticket that is not JSON",
       [](auto& c) { return c.Post("/api/v1/tickets", "{{{", "application/json"); }, 400,
       "bad-request"},
      {"a name too long",
       [](auto& c) {
         // This name has 11 characters. The row shows that 11 are too many, not where the limit
         // lies.
         return c.Post("/api/v1/tickets", R"({"player":"Elevenchars"})", "application/json");
       },
       400, "bad-name"},
      {"an unreadable run", [](auto& c) { return c.Post("/api/v1/runs", "x", "text/plain"); }, 422,
       "unreadable"},
      {"an unknown board", [](auto& c) { return c.Get("/api/v1/boards/golf"); }, 404,
       "unknown-board"},
      {"a bad period", [](auto& c) { return c.Get("/api/v1/boards/shot?period=year"); }, 400,
       "bad-period"},
      {"a bad limit", [](auto& c) { return c.Get("/api/v1/boards/shot?limit=1e3"); }, 400,
       "bad-limit"},
      {"a limit too high", [](auto& c) { return c.Get("/api/v1/boards/shot?limit=1000"); }, 400,
       "bad-limit"},
      {"an unknown run", [](auto& c) { return c.Get("/api/v1/runs/42"); }, 404, "unknown-run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ExpectRefusal(c.send(*client_), c.status, c.code);
  }
}

// Tells apart the two ways to fail: 401 when no bearer token came, 403 when one came that is not
// this ticket's.
TEST_F(HttpTest, ARunCarriesItsTicketsSecretAsABearerToken) {
  const Taken ann = ticket("Ann");
  const Taken bo = ticket("Bo");
  struct Case {
    const char* name;
    httplib::Headers headers;
    int status;
    // The row that succeeds stays last. It sends the same run as the refused ones, so its 201 also
    // shows that a refusal neither stores the run nor uses up the ticket.
    const char* code;
  } cases[] = {
      {"none", {}, 401, "ticket-secret-missing"},
      {"another kind of credential",
       {{"Authorization", "Basic " + ann.secret}},
       401,
       "ticket-secret-missing"},
      {"another ticket's",
       {{"Authorization", "Bearer " + bo.secret}},
       403,
       "ticket-secret-refused"},
      {"its own", {{"Authorization", "Bearer " + ann.secret}}, 201, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = client_->Post("/api/v1/runs", c.headers, RunOf(ann, 2050), "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
    if (c.status != 201) {
      EXPECT_EQ(json::parse(res->body).value("error", ""), c.code);
    }
  }
}

TEST_F(HttpTest, ATicketWithItsShareOfReplaysUnderWayIsAskedToSendAgainLater) {
  const Taken ann = ticket("Ann");
  // Held before anything is sent, so that neither of the two replays can finish early and give its
  // place back.
  verifier_.hold();
  // Its share is two: the same run twice, each held in its replay.
  std::vector<std::thread> replaying;
  for (int i = 0; i < 2; ++i) {
    replaying.emplace_back([&] {
      // Each thread has a client of its own, because Post blocks until the answer comes and these
      // answers come only after letGo. What they say does not matter to this test.
      httplib::Client own("127.0.0.1", server_->port());
      testing::RecordAnswers(own);
      static_cast<void>(own.Post("/api/v1/runs", {{"Authorization", "Bearer " + ann.secret}},
                                 RunOf(ann, 2050), "text/plain"));
    });
  }
  // Both replays must be inside verify before the third run goes out. Otherwise the third could
  // take one of the two places and be held itself, with this thread stuck in send and letGo never
  // reached.
  verifier_.waitForBegun(2);
  auto busy = send(ann, RunOf(ann, 2050));
  // Let go and joined before the first ASSERT. A failed ASSERT returns from the test, and
  // destroying a thread that has not been joined ends the whole program.
  verifier_.letGo();
  for (std::thread& t : replaying) t.join();
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 429) << busy->body;
  EXPECT_EQ(json::parse(busy->body).value("error", ""), "busy");
  EXPECT_EQ(busy->get_header_value("Retry-After"), "2") << "the service's own, not the default";
}

TEST_F(HttpTest, ARecordingOverTheCapIsRefusedBeforeItIsRead) {
  const Taken bo = ticket("Bo");
  // The spaces alone are 9000 bytes against a cap of 8192, so the request is too large whatever
  // the length of the run before them.
  auto res = send(bo, RunOf(bo, 1) + std::string(9000, ' '));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  // A page it takes runs from can read the refusal, which comes before any route.
  auto paged =
      send(bo, RunOf(bo, 1) + std::string(9000, ' '), {{"Origin", "https://play.example"}});
  ASSERT_TRUE(paged);
  EXPECT_EQ(paged->status, 413);
  EXPECT_EQ(paged->get_header_value("Access-Control-Allow-Origin"), "https://play.example");
  // Neither of the two refused recordings may have been stored.
  Result<std::int64_t> count = storage_->countRuns();
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 0);
}

TEST_F(HttpTest, OneAddressGetsOnlySoManyTickets) {
  int issued = 0;
  int refused = 0;
  // Eight requests against a burst of five give five tickets and three refusals. The count does
  // not depend on how long the loop takes, as now_ does not move.
  for (int i = 0; i < 8; ++i) {
    auto res = client_->Post("/api/v1/tickets", R"({"player":"Cy"})", "application/json");
    ASSERT_TRUE(res);
    if (res->status == 201) ++issued;
    if (res->status == 429) ++refused;
  }
  EXPECT_EQ(issued, 5);
  EXPECT_EQ(refused, 3);
  // At one ticket a minute, the next is a minute away.
  auto again = client_->Post("/api/v1/tickets", R"({"player":"Cy"})", "application/json");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 429);
  // One ticket a minute is one every 60 s, and with the clock still at 0 none of that wait has
  // passed.
  EXPECT_EQ(again->get_header_value("Retry-After"), "60");
}

TEST_F(HttpTest, ThePageEscapesWhatTheDatabaseHolds) {
  // The service lets no markup into a name; the page does not rely on that.
  Ticket t;
  t.id = "planted";
  // Holds the five characters that mean something in HTML text or attributes: <, >, &, ' and ".
  t.player = "<b>&'\"";
  // Written straight to the storage, which goes around the service's check of names. The ticket
  // goes in first because the run names it by its id.
  ASSERT_TRUE(storage_->addTicket(t).ok());
  ASSERT_TRUE(storage_->accept({"planted", 0, 1, "r", {{GameKind::kShot, 5, 1}}, 1}).ok());
  auto page = client_->Get("/");
  ASSERT_TRUE(page);
  // The & is part of the search so that a <b> in the page's own markup would not count as the
  // planted one.
  EXPECT_EQ(page->body.find("<b>&"), std::string::npos);
  EXPECT_NE(page->body.find("<td>&lt;b&gt;&amp;&#39;&quot;</td>"), std::string::npos);
}

TEST_F(HttpTest, ASecondServerOnTheSamePortIsToldItCannotListen) {
  ServerOptions options;
  // Taken from the board already serving, so that the port is sure to be in use.
  options.port = server_->port();
  HttpServer second(
      *service_, options, [](const std::string&) {}, [] { return 0.0; });
  Status bound = second.bind();
  ASSERT_FALSE(bound.ok());
  // Only the start of the message is fixed; what may follow the address is left open, and the
  // whole error is printed on failure.
  EXPECT_NE(bound.error().find("cannot listen on 127.0.0.1:" + std::to_string(server_->port())),
            std::string::npos)
      << bound.error();
}

TEST_F(HttpTest, AnyPageReadsTheBoardsButOnlyPagesItWasToldOfSendWhatItKeeps) {
  // The board's own origin needs the port: an origin is scheme, host and port together, and the
  // port differs from run to run.
  const std::string own = "http://127.0.0.1:" + std::to_string(server_->port());
  const Taken ann = ticket("Ann");
  const std::string run = RunOf(ann, 2050);
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    std::string origin;  // none when empty
    int status;
    std::string allowed;  // Access-Control-Allow-Origin; none when empty
  };
  // Reads answer any origin with "*". Requests that would store something name the one origin
  // allowed, or get 403 and no such header. Ann's ticket and the three rows with 201 take four of
  // the address's five tickets, so there is room for one more such row before 429 comes instead.
  const Case cases[] = {
      {"a board, read by any page", "GET", "/api/v1/boards/timed", "https://else.example", 200,
       "*"},
      {"a recording that is not there", "GET", "/api/v1/runs/42", "https://else.example", 404, "*"},
      {"the ticket's preflight from a page it knows", "OPTIONS", "/api/v1/tickets",
       "https://play.example", 204, "https://play.example"},
      {"the ticket's preflight from another page", "OPTIONS", "/api/v1/tickets",
       "https://else.example", 403, ""},
      {"a ticket for a page it knows", "POST", "/api/v1/tickets", "https://play.example", 201,
       "https://play.example"},
      {"a ticket for another page", "POST", "/api/v1/tickets", "https://else.example", 403, ""},
      // Text needs no preflight: the browser sends it whatever the answer says.
      {"a run sent as text by another page", "POST", "/api/v1/runs", "https://else.example", 403,
       ""},
      {"a ticket for the board's own page", "POST", "/api/v1/tickets", own, 201, own},
      // A name made to lead to the board's address: its pages name their own host.
      {"a ticket for a page whose Host is its own", "POST", "/api/v1/tickets",
       "http://evil.example", 403, ""},
      {"a ticket for a program, which names no origin", "POST", "/api/v1/tickets", "", 201, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Headers headers;
    if (!c.origin.empty()) headers.emplace("Origin", c.origin);
    // Makes Host and Origin agree. A check that only compared the two would take this page for the
    // board's own, and the row expects 403.
    if (c.origin == "http://evil.example") headers.emplace("Host", "evil.example");
    // Called on the spot to choose the request for the row. Its return type is deduced, so each
    // return has to give the same type.
    httplib::Result res = [&] {
      const std::string method = c.method;
      if (method == "GET") return client_->Get(c.path, headers);
      if (method == "OPTIONS") {
        // These two headers are what a browser puts in the preflight for a POST of JSON.
        headers.emplace("Access-Control-Request-Method", "POST");
        headers.emplace("Access-Control-Request-Headers", "content-type");
        return client_->Options(c.path, headers);
      }
      if (std::string(c.path) == "/api/v1/runs") return send(ann, run, headers);
      return client_->Post(c.path, headers, R"({"player":"Bo"})", "application/json");
    }();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
    // httplib gives an empty string for a header that is not there, so an empty `allowed` checks
    // that the answer names no origin.
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), c.allowed);
    if (!c.allowed.empty()) {
      // Scripts on another origin cannot read these headers unless the answer lists them here.
      EXPECT_EQ(res->get_header_value("Access-Control-Expose-Headers"),
                "Retry-After, ETag, X-Request-Id");
    }
    if (c.status == 204) {
      EXPECT_EQ(res->get_header_value("Access-Control-Allow-Methods"), "POST");
      // A page's run carries its ticket's secret.
      EXPECT_EQ(res->get_header_value("Access-Control-Allow-Headers"),
                "Content-Type, Authorization");
    }
    // 403 is also the answer to another ticket's secret, so the code has to be checked to know
    // that the origin was the reason.
    if (c.status == 403) {
      EXPECT_EQ(json::parse(res->body).value("error", ""), "origin-refused");
    }
  }
  Result<std::int64_t> stored = storage_->countRuns();
  ASSERT_TRUE(stored.ok());
  // The one row that sends a run was refused, so none may be stored.
  EXPECT_EQ(*stored, 0);
}

TEST_F(HttpTest, TheBoardServesThePageAndLinksItsReplays) {
  auto bare = client_->Get("/play");
  ASSERT_TRUE(bare);
  // The redirect is seen as it is because httplib's client does not follow one unless told to. The
  // slash it adds matters to the page: relative links in it then resolve under /play/.
  EXPECT_EQ(bare->status, 302);
  EXPECT_EQ(bare->get_header_value("Location"), "/play/");
  auto page = client_->Get("/play/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, "<title>the page</title>");

  const Taken ann = ticket("Ann");
  auto sent = send(ann, RunOf(ann, 2050));
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->status, 201);
  const int run = json::parse(sent->body)["accepted"][0]["run"];
  auto boards = client_->Get("/");
  ASSERT_TRUE(boards);
  EXPECT_NE(boards->body.find("<a href=\"/play/?board=%2F\">Play for this board</a>"),
            std::string::npos)
      << boards->body;
  // The link stands in an HTML attribute, so its & is written &amp;. EntryLinks itself gives a
  // plain &, as the next test expects, and the escaping belongs to the page.
  EXPECT_NE(boards->body.find("<a href=\"/play/?replay=%2Fapi%2Fv1%2Fruns%2F" +
                              std::to_string(run) + "&amp;board=%2F\">watch</a>"),
            std::string::npos)
      << boards->body;
}

TEST(EntryLinks, LeadToTheRecordingOrToThePagesReplayOfIt) {
  struct Case {
    EntryLinks links;
    const char* to;
  } cases[] = {
      {{"", ""}, "/api/v1/runs/7"},
      {{"/play/", ""}, "/play/?replay=%2Fapi%2Fv1%2Fruns%2F7&board=%2F"},
      {{"https://games.example/marbloon/", "https://board.example:8443/"},
       "https://games.example/marbloon/?replay=https%3A%2F%2Fboard.example%3A8443%2Fapi%2Fv1%2F"
       "runs%2F7&board=https%3A%2F%2Fboard.example%3A8443%2F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.links.page);
    EXPECT_EQ(c.links.to(7), c.to);
  }
}

// What the server sends back on one connection for `request`, sent as it is, until it closes
// the connection (or 5 s pass).
std::string Exchange(int port, const std::string& request) {
  // A plain socket, because httplib's client would not send garbled text or a body that is itself
  // a request.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  // Bounds each recv rather than the whole exchange: the 5 s start again whenever something
  // arrives. Without it a connection the server keeps open would block the test for good.
  timeval wait{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string answer;
  // The request must go out in one send; a partial one gives an empty answer, like a failed
  // connect. MSG_NOSIGNAL turns a write to a closed connection into an error where SIGPIPE would
  // end the test program.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    ssize_t n;
    // 0 means the server closed, a negative value an error or the time limit. Either way, what
    // came before it is returned.
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
      answer.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return answer;
}

TEST_F(HttpTest, WhatTheTransportRefusesIsJsonAndSaysWhy) {
  struct Case {
    const char* name;
    std::function<httplib::Result(httplib::Client&)> send;
    int status;
    const char* code;
    const char* says;  // in the reason
  };
  const Taken ann = ticket("Ann");
  const std::string run = RunOf(ann, 2050);
  const Case cases[] = {
      {"an address the board does not have", [](auto& c) { return c.Get("/nowhere"); }, 404,
       "not-found", "nothing"},
      {"a body for an address the board does not have",
       [](auto& c) { return c.Post("/nowhere", std::string(100, 'x'), "text/plain"); }, 404,
       "not-found", "nothing"},
      {"a run sent to a board",
       [&](auto& c) { return c.Post("/api/v1/boards/timed", run, "text/plain"); }, 405,
       "method-not-allowed", "GET, HEAD"},
      {"a run deleted", [](auto& c) { return c.Delete("/api/v1/runs"); }, 405, "method-not-allowed",
       "POST"},
      // curl -d's own type.
      {"a run sent as a form",
       [&](auto& c) { return c.Post("/api/v1/runs", run, "application/x-www-form-urlencoded"); },
       415, "unsupported-type", "text/plain or application/octet-stream"},
      {"a ticket sent as a form",
       [](auto& c) {
         return c.Post("/api/v1/tickets", "player=Bo", "application/x-www-form-urlencoded");
       },
       415, "unsupported-type", "application/json"},
      {"a ticket's request past its cap",
       [](auto& c) {
         // 5000 spaces pass the ticket's cap of 4096 but not the recordings' 8192, so the row also
         // shows that the two are separate. The JSON and the name are good, which leaves the size
         // as the only reason to refuse.
         return c.Post("/api/v1/tickets",
                       R"({"player":"Bo","pad":")" + std::string(5000, ' ') + "\"}",
                       "application/json");
       },
       413, "too-large", "at most 4096 bytes"},
      {"a chunked recording past the cap",
       [&](auto& c) {
         // Given no length, httplib sends the body in chunks. The server has no Content-Length to
         // judge by and must count the bytes as they come.
         return c.Post(
             "/api/v1/runs",
             [&](std::size_t offset, httplib::DataSink& sink) {
               // `offset` is how much has been sent so far. Chunks of 1024 bytes up to 65536 make
               // 64 of them, eight times the cap.
               if (offset >= 64 * 1024) {
                 sink.done();
               } else {
                 const std::string chunk(1024, ' ');
                 sink.write(chunk.data(), chunk.size());
               }
               return true;
             },
             "text/plain");
       },
       413, "too-large", "at most 8192 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client for each row: a refusal that leaves a body unread may cost the connection, and
    // the next row must not depend on that.
    httplib::Client client("127.0.0.1", server_->port());
    auto res = c.send(client);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    // With exceptions off, a body that is not JSON parses to a discarded value, which fails the
    // check for an object and prints the body.
    json body = json::parse(res->body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << res->body;
    EXPECT_EQ(body.value("error", ""), c.code);
    EXPECT_NE(body.value("reason", "").find(c.says), std::string::npos) << res->body;
    if (c.status == 405) {
      EXPECT_FALSE(res->get_header_value("Allow").empty());
    }
  }
  // A client that asks first is told before it sends the body.
  const std::string asked = Exchange(server_->port(),
                                     "POST /api/v1/runs HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                     "text/plain\r\nExpect: 100-continue\r\nContent-Length: "
                                     "100000\r\n\r\n");
  // rfind from position 0 asks whether the answer starts so: the 413 must be the first thing sent,
  // with no 100 Continue before it. The request announces 100000 bytes and sends none of them.
  EXPECT_EQ(asked.rfind("HTTP/1.1 413", 0), 0u) << asked;
  EXPECT_NE(asked.find(R"("error":"too-large")"), std::string::npos) << asked;
  // What httplib cannot read at all.
  const std::string garbled = Exchange(server_->port(), "NOT HTTP\r\n\r\n");
  EXPECT_EQ(garbled.rfind("HTTP/1.1 400", 0), 0u) << garbled;
  EXPECT_NE(garbled.find(R"("error":"bad-request")"), std::string::npos) << garbled;
  // Counted before the last request of this test, which is accepted and would make it 1.
  Result<std::int64_t> stored = storage_->countRuns();
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(*stored, 0);
  // The types it takes, it takes.
  auto octets = client_->Post("/api/v1/runs", {{"Authorization", "Bearer " + ann.secret}}, run,
                              "application/octet-stream");
  ASSERT_TRUE(octets);
  EXPECT_EQ(octets->status, 201) << octets->body;
}

TEST_F(HttpTest, ABodyLeftUnreadIsNeverReadAsTheNextRequest) {
  // The refused run's body is itself a request: answering it would let a page past the
  // origin check, or a proxy's idea of where requests end, be fooled.
  const std::string inner = "GET /api/v1/boards/golf HTTP/1.1\r\nHost: x\r\n\r\n";
  // Where a Content-Length is given it is exactly the inner request's size, 45 bytes, so by HTTP's
  // rules those bytes are body. The gzip row has no length at all, and nothing tells the server
  // where its body ends.
  struct Case {
    const char* name;
    std::string head;
  } cases[] = {
      {"refused for its origin",
       "POST /api/v1/runs HTTP/1.1\r\nHost: x\r\nOrigin: https://else.example\r\n"
       "Content-Type: text/plain\r\nContent-Length: " +
           std::to_string(inner.size()) + "\r\n\r\n"},
      {"refused for its type",
       "POST /api/v1/runs HTTP/1.1\r\nHost: x\r\nContent-Type: image/png\r\nContent-Length: " +
           std::to_string(inner.size()) + "\r\n\r\n"},
      {"sent where no body is read", "GET /api/v1/health HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                         std::to_string(inner.size()) + "\r\n\r\n"},
      {"framed some other way",
       "POST /api/v1/runs HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n"
       "Transfer-Encoding: gzip\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = Exchange(server_->port(), c.head + inner);
    EXPECT_NE(answer.find("HTTP/1.1 4"), std::string::npos) << answer;
    // The inner request asks for a board that does not exist because its answer carries a code no
    // other answer here would. Finding "unknown-board" would mean the leftover body had been
    // answered as a request.
    EXPECT_EQ(answer.find("unknown-board"), std::string::npos) << answer;
  }
}

TEST_F(HttpTest, BoardsPagesAndRecordingsAreTaggedAndAnswer304UntilTheyChange) {
  const std::string board = "/api/v1/boards/timed?period=day";
  auto first = client_->Get(board);
  ASSERT_TRUE(first);
  const std::string tag = first->get_header_value("ETag");
  ASSERT_FALSE(tag.empty());
  EXPECT_EQ(first->get_header_value("Cache-Control"), "public, max-age=2");
  // httplib compresses for clients that take it: caches must keep the two apart.
  EXPECT_EQ(first->get_header_value("Vary"), "Accept-Encoding");
  auto held = client_->Get(board, {{"If-None-Match", tag}});
  ASSERT_TRUE(held);
  EXPECT_EQ(held->status, 304);
  EXPECT_TRUE(held->body.empty());
  auto page = client_->Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->get_header_value("Cache-Control"), "no-cache");
  const std::string pageTag = page->get_header_value("ETag");

  // A run accepted here is on the next read, however fresh the last one was.
  const Taken ann = ticket("Ann");
  auto sent = send(ann, RunOf(ann, 2050));
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->status, 201);
  // now_ has not moved since the first read, so a kept copy would still be fresh by the clock. The
  // 200 shows that accepting a run through this server replaces it.
  auto changed = client_->Get(board, {{"If-None-Match", tag}});
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status, 200);
  EXPECT_NE(changed->get_header_value("ETag"), tag);
  EXPECT_NE(changed->body.find("Ann"), std::string::npos);
  auto newPage = client_->Get("/", {{"If-None-Match", pageTag}});
  ASSERT_TRUE(newPage);
  EXPECT_EQ(newPage->status, 200);
  // A tag as a cache that compressed the page itself passes it on, weak or strong.
  std::string strong = newPage->get_header_value("ETag");
  // W/"x" becomes "x". The 304 below then needs a comparison that ignores the weak mark, and a
  // search of the list past "other", which does not match.
  if (strong.rfind("W/", 0) == 0) strong.erase(0, 2);
  auto samePage = client_->Get("/", {{"If-None-Match", "\"other\", " + strong}});
  ASSERT_TRUE(samePage);
  EXPECT_EQ(samePage->status, 304);

  const int run = json::parse(sent->body)["accepted"][0]["run"];
  const std::string path = "/api/v1/runs/" + std::to_string(run);
  auto recording = client_->Get(path);
  ASSERT_TRUE(recording);
  // 31536000 s is 365 days: a stored recording does not change, unlike a board, which may be
  // reused for 2 s.
  EXPECT_EQ(recording->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
  auto again = client_->Get(path, {{"If-None-Match", recording->get_header_value("ETag")}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
}

TEST_F(HttpTest, ABoardIsKeptASecondWhateverAnotherServerAccepts) {
  const std::string board = "/api/v1/boards/shot?period=all";
  auto before = client_->Get(board);
  ASSERT_TRUE(before);
  // This read at time 0 is what puts the empty board among the kept answers; without it the read
  // at 0.5 would have nothing old to show.
  ASSERT_EQ(json::parse(before->body)["entries"].size(), 0u);
  // Another server on the same database accepts a run.
  Ticket t;
  t.id = "elsewhere";
  t.player = "Cy";
  ASSERT_TRUE(storage_->addTicket(t).ok());
  // Goes to the storage directly, so the server gets no word of the run and only the age of its
  // copy can make it look again.
  ASSERT_TRUE(storage_->accept({"elsewhere", 0, 1, "r", {{GameKind::kShot, 5, 1}}, 1}).ok());
  now_ = 0.5;
  auto kept = client_->Get(board);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->body, before->body);
  // The copy dates from time 0: at 0.5 it is under a second old and is served again, at 1.5 it is
  // over and the board is read anew.
  now_ = 1.5;
  auto after = client_->Get(board);
  ASSERT_TRUE(after);
  EXPECT_EQ(json::parse(after->body)["entries"].size(), 1u) << after->body;
}

TEST_F(HttpTest, KeptAnswersGoOutCompressedAsTheClientTakesThem) {
  // Asks for no compression, to have a body to compare the decoded ones with.
  auto plain = client_->Get("/api/v1/boards/shot", {{"Accept-Encoding", "identity"}});
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->status, 200);
  // br wins over gzip even when it is listed last, a coding with q=0 counts as refused, and q=0.5
  // is still a yes. Decoding the answers needs an httplib built with both zlib and brotli.
  struct Case {
    const char* accept;
    const char* coding;  // Content-Encoding; none when empty
  } cases[] = {
      {"identity", ""},         {"gzip", "gzip"},   {"gzip, deflate, br", "br"},
      {"br;q=0, gzip", "gzip"}, {"br;q=0.5", "br"}, {"gzip;q=0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accept);
    for (const char* path : {"/api/v1/boards/shot", "/"}) {
      SCOPED_TRACE(path);
      auto res = client_->Get(path, {{"Accept-Encoding", c.accept}});
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 200);
      EXPECT_EQ(res->get_header_value("Content-Encoding"), c.coding);
      // Expected on the uncompressed answers too: a cache that stored one of those must also know
      // that it depends on Accept-Encoding.
      EXPECT_EQ(res->get_header_value("Vary"), "Accept-Encoding");
      if (std::string(path) != "/") {
        EXPECT_EQ(res->body, plain->body);  // as httplib's client decoded it
      }
    }
  }
}

TEST_F(HttpTest, BehindATrustedProxyEachClientHasItsOwnAllowance) {
  ServerOptions options;
  options.port = 0;
  // One ticket for each client, on a clock fixed at 0, so a second request counted to the same
  // client shows as 429.
  options.ticketBurst = 1;
  options.ticketsPerMinute = 1;
  options.trustedProxies = {*ParseAddressRange("127.0.0.0/8")};
  // Declared before the server, with its mutex, because the log callback uses both and they must
  // outlive it.
  std::vector<std::string> lines;
  std::mutex mutex;
  HttpServer proxied(
      *service_, options,
      [&](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
      },
      [] { return 0.0; });
  ASSERT_TRUE(proxied.bind().ok());
  std::thread serving([&] { proxied.serve(); });
  httplib::Client client("127.0.0.1", proxied.port());
  struct Case {
    const char* forwardedFor;
    int status;
  } cases[] = {
      {"203.0.113.1", 201},
      {"203.0.113.1", 429},
      {"203.0.113.2", 201},
      // What a client wrote before the proxy's own entry is its own to make up.
      {"203.0.113.9, 203.0.113.2", 429},
      {"203.0.113.3, 127.0.0.9", 201},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.forwardedFor);
    auto res = client.Post("/api/v1/tickets", {{"X-Forwarded-For", c.forwardedFor}},
                           R"({"player":"Ann"})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
  }
  // stop makes serve return, and only then can the thread be joined.
  proxied.stop();
  serving.join();
  std::lock_guard lock(mutex);
  // The access log must start with the client's address, not the proxy's 127.0.0.1.
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) {
                           return l.rfind("203.0.113.3 POST /api/v1/tickets 201", 0) == 0;
                         }),
            lines.end());
  // The fixture's board trusts no proxy: a client cannot name itself.
  for (const char* forged : {"198.51.100.1", "198.51.100.2"}) {
    auto res = client_->Post("/api/v1/tickets", {{"X-Forwarded-For", forged}}, R"({"player":"Bo"})",
                             "application/json");
    ASSERT_TRUE(res);
  }
  EXPECT_TRUE(logs("127.0.0.1 POST /api/v1/tickets 201"));
}

TEST_F(HttpTest, ABoardHoldingAllTheConnectionsItMaySaysWhenToComeBack) {
  ServerOptions options;
  options.port = 0;
  options.maxConnections = 2;
  HttpServer full(
      *service_, options, [](const std::string&) {}, [] { return 0.0; });
  ASSERT_TRUE(full.bind().ok());
  std::thread serving([&] { full.serve(); });
  // Two clients that keep their connections, each answered once so that both are held.
  httplib::Client first("127.0.0.1", full.port()), second("127.0.0.1", full.port());
  for (httplib::Client* c : {&first, &second}) {
    // Without this, httplib closes the connection after the answer, and the place would be free
    // again before the third client came.
    c->set_keep_alive(true);
    auto res = c->Get("/api/v1/health");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
  // Comes while both places are taken, so it must be turned away with an answer rather than left
  // waiting or simply cut off.
  const std::string third = Exchange(full.port(), "GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(third.rfind("HTTP/1.1 503", 0), 0u) << third;
  EXPECT_NE(third.find("Retry-After: 5\r\n"), std::string::npos) << third;
  EXPECT_NE(third.find(R"("error":"busy")"), std::string::npos) << third;
  first.stop();
  second.stop();
  full.stop();
  serving.join();
}

TEST(ForwardedClient, IsTheLastAddressNotItselfAProxy) {
  const std::vector<AddressRange> proxies = {*ParseAddressRange("127.0.0.1"),
                                             *ParseAddressRange("10.0.0.0/8")};
  auto trusted = [&](const std::string& a) {
    return std::any_of(proxies.begin(), proxies.end(),
                       [&](const AddressRange& r) { return r.contains(a); });
  };
  struct Case {
    const char* peer;
    const char* forwardedFor;
    const char* client;
  } cases[] = {
      {"198.51.100.7", "203.0.113.1", "198.51.100.7"},  // not a proxy: its header is ignored
      {"127.0.0.1", "", "127.0.0.1"},
      {"127.0.0.1", "203.0.113.1", "203.0.113.1"},
      {"127.0.0.1", "6.6.6.6, 203.0.113.1", "203.0.113.1"},
      {"127.0.0.1", "203.0.113.1, 10.1.2.3", "203.0.113.1"},
      {"127.0.0.1", "10.0.0.3,10.0.0.2", "10.0.0.3"},
      {"127.0.0.1", "203.0.113.1, not-an-address", "127.0.0.1"},
      {"127.0.0.1", "2001:db8::1", "2001:db8::1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.peer) + " for " + c.forwardedFor);
    EXPECT_EQ(ForwardedClient(c.peer, c.forwardedFor, trusted), c.client);
  }
}

TEST(ConnectionCounts, CapEachAddressButAProxysAndAllOfThem) {
  using Admit = ConnectionCounts::Admit;
  // Two connections for an address and five in all.
  ConnectionCounts counts(2, 5);
  struct Step {
    const char* address;
    bool shared;
    Admit admit;
  } steps[] = {
      {"203.0.113.1", false, Admit::kYes},
      {"203.0.113.1", false, Admit::kYes},
      {"203.0.113.1", false, Admit::kAddressFull},
      // A proxy's connections are many clients': only the total holds them.
      {"127.0.0.1", true, Admit::kYes},
      {"127.0.0.1", true, Admit::kYes},
      {"127.0.0.1", true, Admit::kYes},
      {"203.0.113.2", false, Admit::kFull},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.address);
    EXPECT_EQ(counts.admit(s.address, s.shared), s.admit);
  }
  // A connection let go makes room again, for its address and in all.
  counts.release("203.0.113.1");
  EXPECT_EQ(counts.admit("203.0.113.2", false), Admit::kYes);
  counts.release("203.0.113.2");
  EXPECT_EQ(counts.admit("203.0.113.1", false), Admit::kYes);
}

TEST(AddressRange, HoldsTheAddressesOfItsBits) {
  struct Case {
    const char* range;
    const char* address;
    bool holds;
  } cases[] = {
      {"10.0.0.0/8", "10.200.3.4", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"192.168.4.0/23", "192.168.5.9", true},
      {"192.168.4.0/23", "192.168.6.1", false},
      {"::1", "::1", true},
      {"2001:db8::/32", "2001:db8:7::5", true},
      {"2001:db8::/32", "2001:db9::5", false},
      {"10.0.0.0/8", "::ffff:10.0.0.1", false},
      {"0.0.0.0/0", "203.0.113.1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.range) + " " + c.address);
    std::optional<AddressRange> range = ParseAddressRange(c.range);
    ASSERT_TRUE(range);
    EXPECT_EQ(range->contains(c.address), c.holds);
  }
  // The lengths go one past what the address has, 32 bits for IPv4 and 128 for IPv6. The others
  // lack a length after the slash, are a host name, or have three parts where IPv4 needs four.
  for (const char* bad : {"10.0.0.0/33", "::1/129", "10.0.0.0/", "board.example", "10.0.0/8"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseAddressRange(bad));
  }
}

TEST_F(HttpTest, HealthSaysTheDatabaseAnswers) {
  auto res = client_->Get("/api/v1/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Compared as text, so a new field or a space in the JSON would fail it.
  EXPECT_EQ(res->body, R"({"ok":true})");
}

}  // namespace
}  // namespace marbloon::board

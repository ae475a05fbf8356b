// The board's HTTP API on a free port of 127.0.0.1, with a verifier of the test's own.
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "board/HttpServer.h"
#include "board/SqliteStorage.h"
#include "contract_log.h"
#include "session/Recording.h"
#include "temp_folder.h"

namespace marbloon::board {
namespace {

using nlohmann::json;

// A ticket as its taker holds it.
struct Taken {
  std::string id;
  std::string secret;
};

// A real recording for the ticket, of one timed game that the verifier below says scored
// `score` (how far its mouse moves).
std::string RunOf(const Taken& ticket, int score) {
  session::RecordingWriter writer;
  std::string text = writer.header(kBoardStartTick, std::nullopt, ticket.id);
  text += writer.line(1, pc::MouseMoved{score, 0});
  return text + writer.line(2, pc::ClockTicks{64});
}

class AnyTicketVerifier : public Verifier {
 public:
  Result<Verdict> verify(std::string_view text) override {
    {
      std::unique_lock lock(mutex_);
      ++begun_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !held_; });
    }
    Result<session::Recording> recording = session::ParseRecording(text);
    const pc::MouseMoved* moved = recording && !recording->changes.empty()
                                      ? std::get_if<pc::MouseMoved>(&recording->changes[0].change)
                                      : nullptr;
    if (!moved) return Fail("not a recording");
    Verdict v;
    v.ticket = recording->ticket;
    v.startTick = recording->startTick;
    v.games = {{GameKind::kTimed, moved->dx, 700}};
    v.idles = 700;
    v.elapsedTicks = 10;
    return v;
  }
  // Replays wait while held, until let go.
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void waitForBegun(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return begun_ >= count; });
  }
  void letGo() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int begun_ = 0;
  bool held_ = false;
};

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTempFolder("marbloon-http");
    Result<std::unique_ptr<Storage>> opened = OpenSqliteStorage((folder_ / "b.db").string());
    ASSERT_TRUE(opened.ok());
    storage_ = std::move(opened).value();
    service_ = std::make_unique<Service>(
        *storage_, verifier_, [] { return std::int64_t{1'700'000'000}; }, RandomTicketId);
    ServerOptions options;
    options.port = 0;
    options.maxRecordingBytes = 4096;
    options.ticketBurst = 5;
    options.ticketsPerMinute = 1;
    options.allowedOrigins = {"https://play.example"};
    std::filesystem::create_directory(folder_ / "site");
    std::ofstream(folder_ / "site" / "index.html") << "<title>the page</title>";
    options.webFolder = (folder_ / "site").string();
    options.pageUrl = "/play/";
    server_ = std::make_unique<HttpServer>(
        *service_, options,
        [this](const std::string& line) {
          std::lock_guard lock(logMutex_);
          log_.push_back(line);
          logged_.notify_all();
        },
        [] { return 0.0; });
    ASSERT_TRUE(server_->bind().ok());
    thread_ = std::thread([this] { server_->serve(); });
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    testing::RecordAnswers(*client_);
  }
  void TearDown() override {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
    std::filesystem::remove_all(folder_);
  }

  Taken ticket(const std::string& player) {
    auto res =
        client_->Post("/api/v1/tickets", json{{"player", player}}.dump(), "application/json");
    EXPECT_TRUE(res);
    if (!res) return {};
    EXPECT_EQ(res->status, 201) << res->body;
    json body = json::parse(res->body);
    return {body.value("ticket", ""), body.value("secret", "")};
  }
  // A run as its ticket's taker sends it.
  httplib::Result send(const Taken& ticket, const std::string& text,
                       httplib::Headers headers = {}) {
    headers.emplace("Authorization", "Bearer " + ticket.secret);
    return client_->Post("/api/v1/runs", headers, text, "text/plain");
  }

  std::filesystem::path folder_;
  AnyTicketVerifier verifier_;
  std::unique_ptr<Storage> storage_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
  std::unique_ptr<httplib::Client> client_;
  // Whether the access log gets a line holding `text`: it is written once the answer is out.
  bool logs(const std::string& text) {
    std::unique_lock lock(logMutex_);
    return logged_.wait_for(lock, std::chrono::seconds(5), [&] {
      for (const std::string& line : log_)
        if (line.find(text) != std::string::npos) return true;
      return false;
    });
  }

  std::mutex logMutex_;
  std::condition_variable logged_;
  std::vector<std::string> log_;
};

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
  EXPECT_EQ(entries[0]["when"], "2023-11-14T22:13:20Z");
  auto recording = client_->Get("/api/v1/runs/" + std::to_string(entries[0]["run"].get<int>()));
  ASSERT_TRUE(recording);
  EXPECT_EQ(recording->status, 200);
  EXPECT_EQ(recording->body, RunOf(ann, 2050));
  EXPECT_EQ(recording->body.find(ann.secret), std::string::npos);

  auto page = client_->Get("/");
  ASSERT_TRUE(page);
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
  const Case cases[] = {
      {"ticket without a name",
       [](auto& c) { return c.Post("/api/v1/tickets", "{}", "application/json"); }, 400,
       "bad-request"},
      {"ticket that is not JSON",
       [](auto& c) { return c.Post("/api/v1/tickets", "{{{", "application/json"); }, 400,
       "bad-request"},
      {"a name too long",
       [](auto& c) {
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
    auto res = c.send(*client_);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    json body = json::parse(res->body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << res->body;
    EXPECT_EQ(body.value("error", ""), c.code);
    EXPECT_FALSE(body.value("reason", "").empty());
  }
}

TEST_F(HttpTest, ARunCarriesItsTicketsSecretAsABearerToken) {
  const Taken ann = ticket("Ann");
  const Taken bo = ticket("Bo");
  struct Case {
    const char* name;
    httplib::Headers headers;
    int status;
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
  verifier_.hold();
  // Its share is two: the same run twice, each held in its replay.
  std::vector<std::thread> replaying;
  for (int i = 0; i < 2; ++i) {
    replaying.emplace_back([&] {
      httplib::Client own("127.0.0.1", server_->port());
      testing::RecordAnswers(own);
      static_cast<void>(own.Post("/api/v1/runs", {{"Authorization", "Bearer " + ann.secret}},
                                 RunOf(ann, 2050), "text/plain"));
    });
  }
  verifier_.waitForBegun(2);
  auto busy = send(ann, RunOf(ann, 2050));
  verifier_.letGo();
  for (std::thread& t : replaying) t.join();
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 429) << busy->body;
  EXPECT_EQ(json::parse(busy->body).value("error", ""), "busy");
  EXPECT_EQ(busy->get_header_value("Retry-After"), "2") << "the service's own, not the default";
}

TEST_F(HttpTest, ARecordingOverTheCapIsRefusedBeforeItIsRead) {
  const Taken bo = ticket("Bo");
  auto res = send(bo, RunOf(bo, 1) + std::string(8000, ' '));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  // A page it takes runs from can read the refusal, which comes before any route.
  auto paged =
      send(bo, RunOf(bo, 1) + std::string(8000, ' '), {{"Origin", "https://play.example"}});
  ASSERT_TRUE(paged);
  EXPECT_EQ(paged->status, 413);
  EXPECT_EQ(paged->get_header_value("Access-Control-Allow-Origin"), "https://play.example");
  Result<std::int64_t> count = storage_->countRuns();
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 0);
}

TEST_F(HttpTest, OneAddressGetsOnlySoManyTickets) {
  int issued = 0;
  int refused = 0;
  for (int i = 0; i < 8; ++i) {
    auto res = client_->Post("/api/v1/tickets", R"({"player":"Cy"})", "application/json");
    ASSERT_TRUE(res);
    if (res->status == 201) ++issued;
    if (res->status == 429) ++refused;
  }
  EXPECT_EQ(issued, 5);
  EXPECT_EQ(refused, 3);
}

TEST_F(HttpTest, ThePageEscapesWhatTheDatabaseHolds) {
  // The service lets no markup into a name; the page does not rely on that.
  Ticket t;
  t.id = "planted";
  t.player = "<b>&'\"";
  ASSERT_TRUE(storage_->addTicket(t).ok());
  bool won = false;
  ASSERT_TRUE(storage_->accept({"planted", 0, 1, "r", {{GameKind::kShot, 5, 1}}, 1}, won).ok());
  auto page = client_->Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body.find("<b>&"), std::string::npos);
  EXPECT_NE(page->body.find("<td>&lt;b&gt;&amp;&#39;&quot;</td>"), std::string::npos);
}

TEST_F(HttpTest, ASecondServerOnTheSamePortIsToldItCannotListen) {
  ServerOptions options;
  options.port = server_->port();
  HttpServer second(
      *service_, options, [](const std::string&) {}, [] { return 0.0; });
  Status bound = second.bind();
  ASSERT_FALSE(bound.ok());
  EXPECT_NE(bound.error().find("cannot listen on 127.0.0.1:" + std::to_string(server_->port())),
            std::string::npos)
      << bound.error();
}

TEST_F(HttpTest, AnyPageReadsTheBoardsButOnlyPagesItWasToldOfSendWhatItKeeps) {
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
      {"a ticket for a program, which names no origin", "POST", "/api/v1/tickets", "", 201, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Headers headers;
    if (!c.origin.empty()) headers.emplace("Origin", c.origin);
    httplib::Result res = [&] {
      const std::string method = c.method;
      if (method == "GET") return client_->Get(c.path, headers);
      if (method == "OPTIONS") {
        headers.emplace("Access-Control-Request-Method", "POST");
        headers.emplace("Access-Control-Request-Headers", "content-type");
        return client_->Options(c.path, headers);
      }
      if (std::string(c.path) == "/api/v1/runs") return send(ann, run, headers);
      return client_->Post(c.path, headers, R"({"player":"Bo"})", "application/json");
    }();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), c.allowed);
    if (c.status == 204) {
      EXPECT_EQ(res->get_header_value("Access-Control-Allow-Methods"), "POST");
      // A page's run carries its ticket's secret.
      EXPECT_EQ(res->get_header_value("Access-Control-Allow-Headers"),
                "Content-Type, Authorization");
    }
    if (c.status == 403) {
      EXPECT_EQ(json::parse(res->body).value("error", ""), "origin-refused");
    }
  }
  Result<std::int64_t> stored = storage_->countRuns();
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(*stored, 0);
}

TEST_F(HttpTest, TheBoardServesThePageAndLinksItsReplays) {
  auto bare = client_->Get("/play");
  ASSERT_TRUE(bare);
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

TEST_F(HttpTest, HealthSaysTheDatabaseAnswers) {
  auto res = client_->Get("/api/v1/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"ok":true})");
}

}  // namespace
}  // namespace marbloon::board

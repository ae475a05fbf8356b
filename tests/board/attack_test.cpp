// The attacks on a board's runs, each against the real marbloon-board on 127.0.0.x: a run
// taken over from its public recording, a costly recording under a ticket never given, a
// genuine game padded to tens of megabytes, and a flood of costly replays from many addresses
// while a player sends a game.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "board/ReplayVerifier.h"
#include "board_process.h"
#include "cut_recording.h"
#include "files/MemoryFileSystem.h"
#include "free_port.h"
#include "postgres_cluster.h"
#include "run/Run.h"
#include "run/Script.h"
#include "session/Recording.h"
#include "temp_folder.h"

namespace marbloon::board {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

testing::PostgresCluster& Cluster() {
  static testing::PostgresCluster cluster;  // one per test program, stopped at its exit
  return cluster;
}

// Two timed games in one start of the program: the second fires at other times.
constexpr const char* kTwoGames =
    "40 key 1\n+10 key x\n+20 key 0\n+60 key 6\n+5 key 0\n+80 key 4\n+5 key 0\n"
    "+700 type AB\n+0 key enter\n"
    "+40 key 1\n+10 key x\n+30 key 0\n+50 key 6\n+9 key 0\n+70 key 4\n+7 key 0\n"
    "+700 type AB\n+0 key enter\n+40 key 4\n+40 end\n";

struct Reply {
  int status = 0;  // 0: no answer
  std::string head;
  std::string body;
  std::string header(const std::string& name) const {
    const std::string key = "\r\n" + name + ": ";
    const std::size_t at = head.find(key);
    if (at == std::string::npos) return "";
    const std::size_t from = at + key.size();
    return head.substr(from, head.find("\r\n", from) - from);
  }
  std::string error() const {
    return json::parse(body, nullptr, false).value("error", std::string());
  }
};

// One request on a connection of its own from `from` (an address of 127.0.0.0/8), read to
// its end; the board closes it after the answer.
Reply Exchange(const std::string& from, int port, const std::string& request) {
  Reply reply;
  const int fd = testing::ConnectFrom(from, port);
  if (fd < 0) return reply;
  timeval timeout{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the board may answer before it has read all, and stop reading
    sent += static_cast<std::size_t>(n);
  }
  std::string all;
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) all.append(buffer, n);
  close(fd);
  const std::size_t end = all.find("\r\n\r\n");
  if (all.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return reply;
  reply.status = std::atoi(all.c_str() + 9);
  reply.head = all.substr(0, end + 2);
  reply.body = all.substr(end + 4);
  return reply;
}

std::string Request(const std::string& method, const std::string& path, const std::string& body,
                    const std::string& headers = "") {
  return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers +
         "Content-Type: " + (path == "/api/v1/tickets" ? "application/json" : "text/plain") +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Bearer(const std::string& secret) { return "Authorization: Bearer " + secret + "\r\n"; }

struct TakenTicket {
  std::string id;
  std::string secret;
};

// The real board on a free port, on a fast clock, stopped however the test ends.
class RealBoard {
 public:
  RealBoard(const std::string& folder, const std::string& db, std::vector<std::string> more = {})
      : port_(testing::FreePort()), log_(folder + "/board-log.txt") {
    std::vector<std::string> args = {"--db", db};
    args.insert(args.end(), more.begin(), more.end());
    pid_ = testing::StartBoard(port_, args, log_);
    for (int i = 0; i < 400 && !up_; ++i) {
      up_ = Exchange("127.0.0.1", port_, Request("GET", "/api/v1/health", "")).status == 200;
      if (!up_) std::this_thread::sleep_for(25ms);
    }
  }
  ~RealBoard() {
    if (pid_ > 0) testing::EndBoard(pid_, SIGTERM);
  }
  // At once, with the requests under way: their senders see the connection end. The workers
  // it leaves end with the replay they have, within its limits.
  void kill() {
    if (pid_ <= 0) return;
    testing::EndBoard(pid_, SIGKILL);
    pid_ = -1;
  }
  bool up() const { return up_; }
  int port() const { return port_; }
  std::string log() const {
    std::ifstream in(log_);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  TakenTicket take(const std::string& player, const std::string& from = "127.0.0.1") const {
    Reply r =
        Exchange(from, port_, Request("POST", "/api/v1/tickets", json{{"player", player}}.dump()));
    EXPECT_EQ(r.status, 201) << r.body;
    json body = json::parse(r.body, nullptr, false);
    if (!body.is_object()) return {};
    return {body.value("ticket", ""), body.value("secret", "")};
  }
  Reply send(const std::string& recording, const std::string& secret,
             const std::string& from = "127.0.0.1") const {
    return Exchange(from, port_, Request("POST", "/api/v1/runs", recording, Bearer(secret)));
  }

 private:
  pid_t pid_ = -1;
  int port_;
  std::string log_;
  bool up_ = false;
};

// The recording of `script` played headless for `ticket`, made in `folder`.
std::string Record(const std::string& folder, const std::string& script,
                   const std::string& ticket) {
  files::MemoryFileSystem files;
  run::HeadlessOptions options;
  options.startTick = kBoardStartTick;
  options.recordPath = folder + "/run.txt";
  options.ticket = ticket;
  std::ostringstream out, err;
  EXPECT_EQ(run::RunHeadless(run::ParseScript(script).value(), files, out, err, options), 0)
      << err.str();
  std::ifstream in(options.recordPath);
  return {std::istreambuf_iterator<char>(in), {}};
}

class Attacks : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    folder_ = MakeTempFolder("marbloon-attack");
    if (std::string(GetParam()) == "postgresql") {
      if (Cluster().url().empty()) GTEST_SKIP() << Cluster().problem();
      db_ = Cluster().freshDatabase();
      ASSERT_FALSE(db_.empty());
    } else {
      db_ = folder_ + "/board.db";
    }
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string record(const std::string& script, const std::string& ticket) {
    return Record(folder_, script, ticket);
  }

  std::string folder_;
  std::string db_;
};

// The first lines of `text` that hold `games` finished games, by the board's own replay.
std::string CutAfterGames(const std::string& text, std::size_t games) {
  return testing::CutAfterGames(text, games, [](const std::string& start) {
    Result<Verdict> v = VerifyRecording(start);
    return v ? v->games.size() : 0;
  });
}

TEST_P(Attacks, ARunTakenOverFromItsPublicRecordingIsRefusedAndItsPlayerPlaysOn) {
  RealBoard board(folder_, db_, {"--test-clock", "1000", "--workers", "2"});
  ASSERT_TRUE(board.up()) << board.log();
  const TakenTicket ann = board.take("Ann");
  ASSERT_EQ(ann.secret.size(), 32u);
  const std::string both = record(kTwoGames, ann.id);
  const std::string first = CutAfterGames(both, 1);
  ASSERT_LT(first.size(), both.size());
  std::this_thread::sleep_for(200ms);  // the board's fast clock passes the games' minutes
  Reply accepted = board.send(first, ann.secret);
  ASSERT_EQ(accepted.status, 201) << accepted.body;
  const int run = json::parse(accepted.body)["accepted"][0]["run"];

  // What anyone reads of her run: the ticket, never its secret.
  Reply published = Exchange("127.0.0.9", board.port(),
                             Request("GET", "/api/v1/runs/" + std::to_string(run), ""));
  ASSERT_EQ(published.status, 200);
  EXPECT_EQ(published.body, first);
  EXPECT_EQ(published.body.find(ann.secret), std::string::npos);

  // A longer run under her ticket, of a game of his own: with no secret, with his own
  // ticket's, and with her ticket's id.
  const TakenTicket mallory = board.take("Mallory", "127.0.0.9");
  std::string longer = published.body;
  longer += both.substr(first.size(), both.size() - first.size());
  struct Try {
    const char* name;
    std::string authorization;
    int status;
    const char* error;
  } tries[] = {
      {"no secret", "", 401, "ticket-secret-missing"},
      {"his own ticket's secret", Bearer(mallory.secret), 403, "ticket-secret-refused"},
      {"her ticket's id", Bearer(ann.id), 403, "ticket-secret-refused"},
  };
  for (const Try& t : tries) {
    SCOPED_TRACE(t.name);
    Reply taken = Exchange("127.0.0.9", board.port(),
                           Request("POST", "/api/v1/runs", longer, t.authorization));
    EXPECT_EQ(taken.status, t.status) << taken.body;
    EXPECT_EQ(taken.error(), t.error) << taken.body;
  }

  // Her own next game goes on the board.
  Reply next = board.send(both, ann.secret);
  ASSERT_EQ(next.status, 201) << next.body;
  json placed = json::parse(next.body)["accepted"];
  ASSERT_EQ(placed.size(), 1u);
  Reply entries =
      Exchange("127.0.0.1", board.port(), Request("GET", "/api/v1/boards/timed?period=all", ""));
  json list = json::parse(entries.body)["entries"];
  ASSERT_EQ(list.size(), 2u) << entries.body;
  for (const json& entry : list) EXPECT_EQ(entry["name"], "Ann");
}

TEST_P(Attacks, ACostlyRunOfATicketNeverGivenIsRefusedBeforeAReplay) {
  RealBoard board(folder_, db_, {"--workers", "1"});
  ASSERT_TRUE(board.up()) << board.log();
  // 400 kB of idles under ticket "0": seconds of a worker, were it replayed.
  session::RecordingWriter writer;
  std::string costly = writer.header(kBoardStartTick, std::nullopt, "0");
  for (std::uint64_t idle = 64; costly.size() < 400'000; idle += 64)
    costly += writer.line(idle, pc::ClockTicks{1});
  costly += writer.flush();
  const Reply refused = board.send(costly, "00112233445566778899aabbccddeeff");
  EXPECT_EQ(refused.status, 404) << refused.body;
  EXPECT_EQ(refused.error(), "unknown-ticket");
  // Without a secret it is not even looked up.
  const Reply bare = board.send(costly, "");
  EXPECT_EQ(bare.status, 401) << bare.body;
}

// Where the store does not matter: SQLite.
class Floods : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = MakeTempFolder("marbloon-flood"); }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string folder_;
};

// The bytes of the board's database, its journal included.
std::uintmax_t DatabaseBytes(const std::string& folder) {
  std::uintmax_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().rfind("board.db", 0) == 0) bytes += entry.file_size();
  return bytes;
}

TEST_F(Floods, AGenuineGamePaddedWithIdleMovesIsRefusedAndNothingOfItKept) {
  RealBoard board(folder_, folder_ + "/board.db", {"--test-clock", "100", "--workers", "1"});
  ASSERT_TRUE(board.up()) << board.log();
  const TakenTicket ann = board.take("Ann");
  Result<session::Recording> game =
      session::ParseRecording(CutAfterGames(Record(folder_, kTwoGames, ann.id), 1));
  ASSERT_TRUE(game.ok()) << game.error();
  // Her game, then a mouse that does not move, each line with its check, to `bytes`.
  auto padded = [&](std::size_t bytes) {
    session::RecordingWriter writer;
    std::string text = writer.header(game->startTick, game->file, game->ticket);
    for (const session::Recording::Entry& entry : game->changes) text += writer.line(entry);
    text += writer.flush();
    const std::uint64_t last = game->changes.back().lastIdle();
    text.reserve(bytes + 64);
    while (text.size() < bytes) text += writer.line(last, pc::MouseMoved{0, 0});
    return text;
  };
  // Sent in chunks, so that no length says in advance how much comes.
  auto chunked = [](const std::string& body, const std::string& secret) {
    std::string request = "POST /api/v1/runs HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                          Bearer(secret) +
                          "Content-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n";
    constexpr std::size_t kChunk = 1 << 16;
    for (std::size_t at = 0; at < body.size(); at += kChunk) {
      const std::size_t size = std::min(kChunk, body.size() - at);
      char length[16];
      std::snprintf(length, sizeof length, "%zx\r\n", size);
      request += length;
      request.append(body, at, size);
      request += "\r\n";
    }
    return request + "0\r\n\r\n";
  };
  const std::string small = padded(3'500'000);  // under the cap on a request's size
  std::this_thread::sleep_for(800ms);           // the game's minute on the board's fast clock
  struct Case {
    const char* name;
    std::string request;
  } cases[] = {
      {"3.5 MB, its length said", Request("POST", "/api/v1/runs", small, Bearer(ann.secret))},
      // Three times the 4 MiB cap on a request: more shows nothing more.
      {"12 MiB in chunks", chunked(padded(12u << 20), ann.secret)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply refused = Exchange("127.0.0.1", board.port(), c.request);
    EXPECT_EQ(refused.status, 413) << refused.body;
  }
  const Reply entries =
      Exchange("127.0.0.1", board.port(), Request("GET", "/api/v1/boards/timed?period=all", ""));
  EXPECT_EQ(json::parse(entries.body, nullptr, false)["entries"].size(), 0u) << entries.body;
  EXPECT_LT(DatabaseBytes(folder_), 4u << 20);
  // Her game itself is taken.
  EXPECT_EQ(board.send(CutAfterGames(Record(folder_, kTwoGames, ann.id), 1), ann.secret).status,
            201);
}

TEST_F(Floods, AGamePaddedWithWhatTheGameCannotSeeIsStillACopy) {
  RealBoard board(folder_, folder_ + "/board.db", {"--test-clock", "1000", "--workers", "1"});
  ASSERT_TRUE(board.up()) << board.log();
  const TakenTicket ann = board.take("Ann");
  const std::string genuine = CutAfterGames(Record(folder_, kTwoGames, ann.id), 1);
  Result<session::Recording> game = session::ParseRecording(genuine);
  ASSERT_TRUE(game.ok()) << game.error();
  std::this_thread::sleep_for(200ms);  // the game's minute on the board's fast clock
  ASSERT_EQ(board.send(genuine, ann.secret).status, 201);

  // Her game under his ticket, with a still mouse and unchanged buttons between its lines.
  const TakenTicket mallory = board.take("Mallory", "127.0.0.9");
  session::RecordingWriter writer;
  std::string padded = writer.header(game->startTick, game->file, mallory.id);
  for (const session::Recording::Entry& entry : game->changes) {
    padded += writer.line(entry.idle, pc::MouseMoved{0, 0});
    padded += writer.line(entry);
    padded += writer.line(entry.lastIdle(), pc::MouseButtons{0});
  }
  padded += writer.flush();
  Result<Verdict> replayed = VerifyRecording(padded);
  ASSERT_TRUE(replayed.ok() && !replayed->diverged && replayed->games.size() == 1);
  std::this_thread::sleep_for(200ms);
  const Reply copied = board.send(padded, mallory.secret, "127.0.0.9");
  EXPECT_EQ(copied.status, 409) << copied.body;
  EXPECT_EQ(copied.error(), "copied-run") << copied.body;
}

// Sixteen addresses with four connections each send replays as costly as their tickets' age
// lets them, for a bounded time; a player's game, sent from another address in the middle of
// it, is taken within a second.
TEST_F(Floods, AnHonestRunIsTakenWithinASecondWhileManyAddressesSendCostlyReplays) {
  RealBoard board(folder_, folder_ + "/board.db",
                  {"--test-clock", "100", "--workers", "4", "--threads", "128"});
  ASSERT_TRUE(board.up()) << board.log();
  constexpr int kAddresses = 16;
  constexpr int kConnections = 4;
  auto address = [](int i) { return "127.0.0." + std::to_string(2 + i); };
  std::vector<std::vector<TakenTicket>> tickets(kAddresses);
  for (int i = 0; i < kAddresses; ++i)
    for (int t = 0; t < 2; ++t) tickets[i].push_back(board.take("Flood", address(i)));
  const TakenTicket ann = board.take("Ann");
  const std::string honest = CutAfterGames(Record(folder_, kTwoGames, ann.id), 1);
  // Three minutes of play in two seconds of the board's clock, each tick after 64 idles: a
  // replay of a second (with the sanitizers), of no game.
  std::this_thread::sleep_for(2s);
  auto costly = [](const TakenTicket& ticket) {
    session::RecordingWriter writer;
    std::string text = writer.header(kBoardStartTick, std::nullopt, ticket.id);
    for (std::uint64_t idle = 64; idle <= 3000 * 64; idle += 64)
      text += writer.line(idle, pc::ClockTicks{1});
    return text + writer.flush();
  };

  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::vector<std::thread> flood;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (int i = 0; i < kAddresses; ++i) {
    for (int c = 0; c < kConnections; ++c) {
      const TakenTicket& ticket = tickets[i][c % 2];
      flood.emplace_back([&, i, text = costly(ticket), secret = ticket.secret] {
        for (int n = 0; n < 3 && !stop && std::chrono::steady_clock::now() < deadline; ++n) {
          Exchange(address(i), board.port(), Request("POST", "/api/v1/runs", text, Bearer(secret)));
          ++sent;
        }
      });
    }
  }
  while (sent < kAddresses && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(500ms);  // the queue full of them

  const auto began = std::chrono::steady_clock::now();
  const Reply taken = board.send(honest, ann.secret);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  stop = true;
  board.kill();  // the queue would take many seconds more to replay
  for (std::thread& t : flood) t.join();
  ASSERT_EQ(taken.status, 201) << taken.body;
  EXPECT_LT(seconds, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Stores, Attacks, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace marbloon::board

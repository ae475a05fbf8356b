// The real marbloon-board under the attacks its transport must bear: bodies that never end,
// and connections that send nothing, or a byte now and then. Everything is on 127.x.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board_process.h"
#include "files/MemoryFileSystem.h"
#include "free_port.h"
#include "run/Run.h"
#include "run/Script.h"
#include "temp_folder.h"

namespace marbloon::board {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A board of its own on a free port, stopped with the test however it ends.
class BoardProcess {
 public:
  explicit BoardProcess(const std::filesystem::path& folder, std::vector<std::string> more = {})
      : port_(testing::FreePort()), log_(folder / "log.txt") {
    std::vector<std::string> args = {"--db", (folder / "b.db").string(), "--workers", "1"};
    args.insert(args.end(), more.begin(), more.end());
    pid_ = testing::StartBoard(port_, args, log_);
  }
  std::string log() const {
    std::ifstream in(log_);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  ~BoardProcess() {
    if (pid_ > 0) testing::EndBoard(pid_, SIGKILL);
  }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  // Whether it answers its health within a few seconds of starting.
  bool answers() const {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(1);
    for (int i = 0; i < 200; ++i) {
      if (auto res = client.Get("/api/v1/health"); res && res->status == 200) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Its resident memory in kB, from /proc.
  long residentKb() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
  }

 private:
  int port_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
};

// A connection to the board from `from` (an address of 127.0.0.0/8), or -1.
int Connect(const std::string& from, int port) { return testing::ConnectFrom(from, port); }

// Whether the board has closed `fd` (or answered on it) within `seconds`.
bool ClosedWithin(int fd, double seconds, std::string* answer = nullptr) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  char buffer[4096];
  for (;;) {
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0) return false;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return true;
    if (answer) answer->append(buffer, static_cast<std::size_t>(n));
  }
}

// Connections waiting for the board at 127.0.0.1:`port` to take them: its listening socket's
// queue, from /proc/net/tcp (-1 when it is not found).
long WaitingToBeTaken(int port) {
  std::ifstream table("/proc/net/tcp");
  char local[16];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, address, remote, state, queues;
    fields >> slot >> address >> remote >> state >> queues;
    if (address == local && state == "0A") return std::stol(queues.substr(9), nullptr, 16);
  }
  return -1;
}

class Transport : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = MakeTempFolder("marbloon-transport"); }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(Transport, AChunkedBodyWithoutEndIsRefusedAtTheCapNotHeld) {
  BoardProcess board(folder_);
  ASSERT_TRUE(board.answers());
  const long idle = board.residentKb();
  ASSERT_GT(idle, 0);

  const int fd = Connect("127.0.0.1", board.port());
  ASSERT_GE(fd, 0);
  const std::string head =
      "POST /api/v1/runs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  // 1 GiB in chunks of 64 KiB, as long as the board reads them.
  const std::string chunk = "10000\r\n" + std::string(65536, 'x') + "\r\n";
  constexpr long long kGiB = 1ll << 30;
  long long sent = 0;
  long most = idle;
  std::string answer;
  fcntl(fd, F_SETFL, O_NONBLOCK);
  const Clock::time_point start = Clock::now();
  while (sent < kGiB && SecondsSince(start) < 60) {
    pollfd p{fd, POLLIN | POLLOUT, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) break;  // answered, or closed
    const ssize_t n = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN) break;
    if (n > 0) sent += n;
    if ((sent / static_cast<long long>(chunk.size())) % 16 == 0)
      most = std::max(most, board.residentKb());
  }
  fcntl(fd, F_SETFL, 0);
  ClosedWithin(fd, 5, &answer);
  close(fd);
  most = std::max(most, board.residentKb());
  EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer.substr(0, 200);
  EXPECT_NE(answer.find(R"("error":"too-large")"), std::string::npos) << answer.substr(0, 400);
  EXPECT_LT(sent, 64ll << 20) << "the board read on past its cap of 4 MiB";
  EXPECT_LT(most - idle, 50 * 1024) << "resident memory from " << idle << " kB to " << most;
  // And it serves on.
  EXPECT_TRUE(board.answers());
}

// What has come on `fd` within `seconds`, read until `enough` says it is all.
std::string ReadUntil(int fd, double seconds,
                      const std::function<bool(const std::string&)>& enough) {
  std::string got;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  char buffer[65536];
  while (!enough(got)) {
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0) break;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// Whether `text` holds one whole answer: its head and the body its length gives.
bool WholeAnswer(const std::string& text) {
  const std::size_t end = text.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  const std::size_t length = text.find("Content-Length: ");
  if (length == std::string::npos || length > end) return true;
  return text.size() >= end + 4 + std::stoul(text.substr(length + 16));
}

TEST_F(Transport, EachAnswerIsOutBeforeTheBoardWaitsOnTheClientAgain) {
  BoardProcess board(folder_);
  ASSERT_TRUE(board.answers());
  const int fd = Connect("127.0.0.1", board.port());
  ASSERT_GE(fd, 0);
  auto send = [fd](const std::string& text) {
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  };
  // On one connection kept alive, each well inside the board's 5 s of waiting for the next:
  // an answer held back until then would come only as the connection closes.
  struct Read {
    const char* name;
    const char* path;
  } reads[] = {{"small", "/api/v1/health"}, {"larger than is gathered", "/api/v1/openapi.json"}};
  for (const Read& r : reads) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(send(std::string("GET ") + r.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const Clock::time_point asked = Clock::now();
    const std::string answer = ReadUntil(fd, 3, WholeAnswer);
    EXPECT_TRUE(WholeAnswer(answer)) << answer.substr(0, 200);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 200);
    EXPECT_LT(SecondsSince(asked), 1.0);
  }
  // A client that asks before it sends its body is told to go on before the body is waited for.
  const std::string body = R"({"player": "ANN"})";
  ASSERT_TRUE(
      send("POST /api/v1/tickets HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
           "application/json\r\nExpect: 100-continue\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n"));
  const std::string goOn = ReadUntil(
      fd, 3, [](const std::string& got) { return got.find("\r\n\r\n") != std::string::npos; });
  EXPECT_EQ(goOn.rfind("HTTP/1.1 100 Continue\r\n", 0), 0u) << goOn;
  ASSERT_TRUE(send(body));
  const std::string taken = ReadUntil(fd, 3, WholeAnswer);
  EXPECT_EQ(taken.rfind("HTTP/1.1 201", 0), 0u) << taken.substr(0, 200);
  close(fd);
}

TEST_F(Transport, SilentAndSlowConnectionsAreShedAndOthersServedMeanwhile) {
  constexpr int kSilent = 3000;
  constexpr int kSlow = 64;
  // The test's connections and the board's own: the board raises its own limit likewise.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  const rlim_t needed = 2 * (kSilent + kSlow) + 512;
  if (files.rlim_cur < needed) {
    files.rlim_cur = std::min<rlim_t>(needed, files.rlim_max);
    setrlimit(RLIMIT_NOFILE, &files);
  }
  if (files.rlim_cur < needed) GTEST_SKIP() << "only " << files.rlim_max << " open files allowed";

  // Its clock 1000 times as fast, so that a game's play time has passed when it is sent.
  BoardProcess board(folder_, {"--test-clock", "1000"});
  ASSERT_TRUE(board.answers());
  // From 127.0.0.2 on, 50 to an address: each address under its share, all of them many.
  std::vector<int> silent, slow;
  auto from = [](int i) { return "127.0.0." + std::to_string(2 + i / 50); };
  for (int i = 0; i < kSilent; ++i) {
    const int fd = Connect(from(i), board.port());
    ASSERT_GE(fd, 0) << "connection " << i;
    silent.push_back(fd);
  }
  for (int i = 0; i < kSlow; ++i) {
    const int fd = Connect(from(kSilent + i), board.port());
    ASSERT_GE(fd, 0);
    send(fd, "G", 1, MSG_NOSIGNAL);  // and a byte every 5 s after, if it may
    slow.push_back(fd);
  }
  const Clock::time_point attacked = Clock::now();
  // Timed once the board holds them all, not while it is still taking them.
  while (WaitingToBeTaken(board.port()) > 0 && SecondsSince(attacked) < 3)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(WaitingToBeTaken(board.port()), 0);

  httplib::Client client("127.0.0.1", board.port());
  client.set_connection_timeout(2);
  client.set_read_timeout(5);
  const Clock::time_point asked = Clock::now();
  auto health = client.Get("/api/v1/health");
  const double healthSeconds = SecondsSince(asked);
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_LT(healthSeconds, 1.0);
  const Clock::time_point sentAt = Clock::now();
  auto ticket = client.Post("/api/v1/tickets", R"({"player":"Ann"})", "application/json");
  const double ticketSeconds = SecondsSince(sentAt);
  ASSERT_TRUE(ticket);
  ASSERT_EQ(ticket->status, 201);
  EXPECT_LT(ticketSeconds, 1.0);

  // An honest run, replayed and ranked before the game's own client would give up (15 s).
  const nlohmann::json issued = nlohmann::json::parse(ticket->body);
  files::MemoryFileSystem scores;
  run::HeadlessOptions options;
  options.startTick = issued["start_tick"].get<std::uint32_t>();
  options.ticket = issued["ticket"].get<std::string>();
  options.recordPath = (folder_ / "run.txt").string();
  std::ostringstream out, err;
  ASSERT_EQ(
      run::RunHeadless(run::ParseScript("40 key 1\n+10 key x\n+900 key x\n+40 key 4\n").value(),
                       scores, out, err, options),
      0)
      << err.str();
  std::ifstream recorded(options.recordPath);
  const std::string recording{std::istreambuf_iterator<char>(recorded), {}};
  // The board's clock must pass the game's minute first: a quick build records it sooner.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  client.set_read_timeout(15);
  const Clock::time_point submitted = Clock::now();
  auto run = client.Post("/api/v1/runs",
                         {{"Authorization", "Bearer " + issued["secret"].get<std::string>()}},
                         recording, "text/plain");
  const double runSeconds = SecondsSince(submitted);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, 201) << run->body;
  EXPECT_LT(runSeconds, 15.0);

  // An address past its share is told so at once. The board takes its connections on threads
  // of their own, in no set order: which of the 65 is the one too many is not known.
  std::vector<int> crowd;
  for (int i = 0; i < 65; ++i) crowd.push_back(Connect("127.0.0.250", board.port()));
  std::vector<std::string> refusals;
  for (const Clock::time_point began = Clock::now(); refusals.empty() && SecondsSince(began) < 3;) {
    for (int fd : crowd) {
      std::string said;
      if (ClosedWithin(fd, 0.01, &said)) refusals.push_back(said);
    }
  }
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0].rfind("HTTP/1.1 429", 0), 0u) << refusals[0];
  EXPECT_NE(refusals[0].find("Retry-After: "), std::string::npos) << refusals[0];
  for (int fd : crowd) close(fd);

  // The slow ones' next byte comes too late: their headers had 5 s. The silent ones are let go
  // after 5 s. Both with a margin for a loaded machine.
  std::this_thread::sleep_for(std::chrono::seconds(5) - (Clock::now() - attacked));
  for (int fd : slow) send(fd, "E", 1, MSG_NOSIGNAL);
  int slowClosed = 0, silentClosed = 0;
  for (int fd : slow) slowClosed += ClosedWithin(fd, std::max(0.1, 10 - SecondsSince(attacked)));
  for (int fd : silent)
    silentClosed += ClosedWithin(fd, std::max(0.1, 10 - SecondsSince(attacked)));
  EXPECT_EQ(slowClosed, kSlow);
  EXPECT_EQ(silentClosed, kSilent);
  for (int fd : slow) close(fd);
  for (int fd : silent) close(fd);
  EXPECT_TRUE(board.answers());
}

// One request on a connection of its own from `from`, and the whole answer.
std::string Ask(const std::string& from, int port, const std::string& request) {
  const int fd = Connect(from, port);
  if (fd < 0) return "";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  ClosedWithin(fd, 10, &answer);
  close(fd);
  return answer;
}

TEST_F(Transport, BehindNginxOnAnotherPortEachPlayerHasTheirOwnTicketsAndThePageItsOrigin) {
  const char* nginx = "/usr/sbin/nginx";
  if (access(nginx, X_OK) != 0) GTEST_SKIP() << "no nginx (scripts/install-deps --tests)";
  const int proxyPort = testing::FreePort();
  const std::string page = "http://127.0.0.1:" + std::to_string(proxyPort);
  BoardProcess board(folder_, {"--trust-proxy", "127.0.0.1", "--public-url", page + "/"});
  ASSERT_TRUE(board.answers());

  // The README's example, on a port of its own, in a folder of its own.
  const std::filesystem::path prefix = folder_ / "nginx";
  std::filesystem::create_directories(prefix);
  std::ofstream(prefix / "nginx.conf")
      << "daemon off;\nmaster_process off;\npid " << (prefix / "nginx.pid").string()
      << ";\nerror_log " << (prefix / "error.log").string()
      << ";\nevents { worker_connections 256; }\nhttp {\n  access_log off;\n"
      << "  client_body_temp_path " << (prefix / "body").string() << ";\n"
      << "  proxy_temp_path " << (prefix / "proxy").string() << ";\n"
      << "  fastcgi_temp_path " << (prefix / "fastcgi").string() << ";\n"
      << "  uwsgi_temp_path " << (prefix / "uwsgi").string() << ";\n"
      << "  scgi_temp_path " << (prefix / "scgi").string() << ";\n"
      << "  server {\n    listen 127.0.0.1:" << proxyPort << ";\n"
      << "    location / {\n"
      << "      proxy_pass http://127.0.0.1:" << board.port() << ";\n"
      << "      proxy_set_header Host $http_host;\n"
      << "      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
      << "      proxy_set_header X-Forwarded-Proto $scheme;\n"
      << "    }\n  }\n}\n";
  const pid_t proxy = fork();
  if (proxy == 0) {
    execl(nginx, nginx, "-p", prefix.c_str(), "-c", (prefix / "nginx.conf").c_str(), "-e",
          (prefix / "error.log").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  struct Stopper {
    pid_t pid;
    ~Stopper() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  } stopper{proxy};
  bool up = false;
  for (int i = 0; i < 100 && !up; ++i) {
    up = Ask("127.0.0.1", proxyPort,
             "GET /api/v1/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
             .rfind("HTTP/1.1 200", 0) == 0;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(up) << "nginx never answered";

  // 22 players, 2 tickets each: one address behind the proxy would have had 20 in all.
  const std::string body = R"({"player":"Ann"})";
  for (int player = 0; player < 22; ++player) {
    const std::string from = "127.0.0." + std::to_string(2 + player);
    SCOPED_TRACE(from);
    for (int i = 0; i < 2; ++i) {
      const std::string answer =
          Ask(from, proxyPort,
              "POST /api/v1/tickets HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(proxyPort) +
                  "\r\nOrigin: " + page +
                  "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
      EXPECT_EQ(answer.rfind("HTTP/1.1 201", 0), 0u) << answer;
      EXPECT_NE(answer.find("Access-Control-Allow-Origin: " + page + "\r\n"), std::string::npos)
          << answer;
    }
  }
  const std::string log = board.log();
  EXPECT_NE(log.find("127.0.0.23 POST /api/v1/tickets 201"), std::string::npos) << log;
  // A page of another name that leads here is not the board's own.
  const std::string rebound =
      Ask("127.0.0.2", proxyPort,
          "POST /api/v1/tickets HTTP/1.1\r\nHost: evil.example\r\nOrigin: http://evil.example\r\n"
          "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(rebound.rfind("HTTP/1.1 403", 0), 0u) << rebound;
}

}  // namespace
}  // namespace marbloon::board

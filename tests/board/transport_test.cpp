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
#include <string>
#include <thread>
#include <vector>

#include "free_port.h"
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
  explicit BoardProcess(const std::filesystem::path& folder) : port_(testing::FreePort()) {
    const std::string db = (folder / "b.db").string();
    const std::string log = (folder / "log.txt").string();
    const std::string listen = "127.0.0.1:" + std::to_string(port_);
    pid_ = fork();
    if (pid_ == 0) {
      std::freopen(log.c_str(), "w", stderr);
      execl(MARBLOON_BOARD_BINARY, MARBLOON_BOARD_BINARY, "--listen", listen.c_str(), "--db",
            db.c_str(), "--workers", "1", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~BoardProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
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
  pid_t pid_ = -1;
};

// A connection to the board from `from` (an address of 127.0.0.0/8), or -1.
int Connect(const std::string& from, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in board{};
  board.sin_family = AF_INET;
  board.sin_port = htons(static_cast<std::uint16_t>(port));
  board.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&board), sizeof board) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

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

  BoardProcess board(folder_);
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
  EXPECT_EQ(ticket->status, 201);
  EXPECT_LT(ticketSeconds, 1.0);

  // An address past its share is told so at once.
  std::vector<int> crowd;
  for (int i = 0; i < 64; ++i) crowd.push_back(Connect("127.0.0.250", board.port()));
  const int over = Connect("127.0.0.250", board.port());
  std::string refusal;
  EXPECT_TRUE(ClosedWithin(over, 2, &refusal));
  EXPECT_EQ(refusal.rfind("HTTP/1.1 429", 0), 0u) << refusal;
  EXPECT_NE(refusal.find("Retry-After: "), std::string::npos) << refusal;
  close(over);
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

}  // namespace
}  // namespace marbloon::board

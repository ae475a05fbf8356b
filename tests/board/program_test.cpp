// The marbloon-board program itself: its command line, its worker mode and its stop.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "board/WorkerVerifier.h"
#include "files/MemoryFileSystem.h"
#include "free_port.h"
#include "run/Run.h"
#include "run/Script.h"
#include "temp_folder.h"

namespace marbloon::board {
namespace {

struct Ran {
  int status = -1;
  std::string out;
};

// Runs the program with `args` in a shell, its standard error joined to its output.
Ran RunBoard(const std::string& args, const std::string& input = "") {
  std::string command = std::string(MARBLOON_BOARD_BINARY) + " " + args + " 2>&1";
  if (!input.empty()) command = "printf '%s' '" + input + "' | " + command;
  Ran ran;
  FILE* pipe = popen(command.c_str(), "r");
  std::array<char, 4096> buffer{};
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    ran.out.append(buffer.data(), n);
  const int status = pclose(pipe);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = MakeTempFolder("marbloon-program"); }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(Program, TheCommandLineSaysWhatIsWrongInOneLine) {
  struct Case {
    const char* args;
    int status;
    const char* says;
  } cases[] = {
      {"--help", 0, "usage: marbloon-board"},
      {"--version", 0, "marbloon-board 2.0.0"},
      {"--bogus", 2, "marbloon-board: unknown option \"--bogus\""},
      {"--listen 8080", 2, "--listen needs HOST:PORT"},
      {"--listen 127.0.0.1:99999", 2, "--listen needs HOST:PORT, with a port from 1 to 65535"},
      {"--threads 0", 2, "--threads needs a number from 1 to 256"},
      {"hide x1", 2, "hide needs the number of a run"},
      {"--test-clock 0", 2, "--test-clock needs a rate from 1 to 1000000"},
      {"--allow-origin example.org", 2, "--allow-origin needs an origin such as"},
      {"--allow-origin https://example.org/", 2, "--allow-origin needs an origin such as"},
      {"--web /nonexistent", 2, "--web needs the folder of the page"},
      {"--page ftp://example.org/", 2, "--page needs the page's address"},
      {"--trust-proxy 10.0.0.0/33", 2, "--trust-proxy needs an address or a range"},
      {"--trust-proxy proxy.example", 2, "--trust-proxy needs an address or a range"},
      {"--public-url /marbloon/", 2, "--public-url needs the board's address"},
      {"--max-connections 0", 2, "--max-connections needs a number from 1 to 1000000"},
      {"--db /nonexistent/b.db", 1, "cannot open the board database \"/nonexistent/b.db\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Ran ran = RunBoard(c.args);
    EXPECT_EQ(ran.status, c.status) << ran.out;
    EXPECT_NE(ran.out.find(c.says), std::string::npos) << ran.out;
  }
  Ran hidden = RunBoard("hide 5 --db " + (folder_ / "b.db").string());
  EXPECT_EQ(hidden.status, 1);
  EXPECT_NE(hidden.out.find("there is no run 5"), std::string::npos) << hidden.out;
}

TEST_F(Program, TheWorkerReplaysARecordingFromItsInput) {
  files::MemoryFileSystem files;
  run::HeadlessOptions options;
  options.recordPath = (folder_ / "run.txt").string();
  options.ticket = "0123abcd";
  std::ostringstream out, err;
  ASSERT_EQ(run::RunHeadless(run::ParseScript("40 key 1\n+10 key x\n+900 key x\n+40 key 4\n"),
                             files, out, err, options),
            0);
  WorkerLimits one;
  one.workers = 1;  // so that each run after the first finds the worker another run left
  WorkerVerifier worker({MARBLOON_BOARD_BINARY, "--verify-worker"}, one);
  std::ifstream in(options.recordPath);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  Result<Verdict> v = worker.verify(text);
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->ticket, "0123abcd");
  ASSERT_EQ(v->games.size(), 1u);
  EXPECT_EQ(v->games[0].game, GameKind::kTimed);
  Result<Verdict> rubbish = worker.verify("not a recording\n");
  ASSERT_FALSE(rubbish.ok());
  EXPECT_NE(rubbish.error().find("line 1: not a Marbloon recording"), std::string::npos)
      << rubbish.error();
  Result<Verdict> again = worker.verify(text);
  ASSERT_TRUE(again.ok()) << again.error();
  ASSERT_EQ(again->games, v->games);
  EXPECT_EQ(again->idles, v->idles);
}

TEST_F(Program, ItServesOnTheAddressItIsGivenAndStopsCleanlyOnSigterm) {
  const int port = testing::FreePort();
  const std::string db = (folder_ / "b.db").string();
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string listen = "127.0.0.1:" + std::to_string(port);
    const std::string log = (folder_ / "log.txt").string();
    std::freopen(log.c_str(), "w", stderr);
    execl(MARBLOON_BOARD_BINARY, MARBLOON_BOARD_BINARY, "--listen", listen.c_str(), "--db",
          db.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // However the test ends, the server does not outlive it.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } reaper{pid};
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(1);
  client.set_read_timeout(5);
  int healthStatus = 0;
  for (int i = 0; i < 100 && healthStatus == 0; ++i) {
    if (auto health = client.Get("/api/v1/health")) {
      healthStatus = health->status;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ASSERT_EQ(healthStatus, 200) << "the server never answered";
  auto ticket = client.Post("/api/v1/tickets", R"({"player":"Ann"})", "application/json");
  ASSERT_TRUE(ticket);
  EXPECT_EQ(ticket->status, 201);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  reaper.pid = -1;
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(folder_ / "log.txt");
  const std::string log{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(log.find("POST /api/v1/tickets 201"), std::string::npos) << log;
  EXPECT_NE(log.find("stopping on SIGTERM"), std::string::npos) << log;
  EXPECT_NE(log.find("stopped"), std::string::npos) << log;
  EXPECT_TRUE(std::filesystem::exists(db));
}

}  // namespace
}  // namespace marbloon::board

// The real programs under a file-size limit (prlimit --fsize): a write past it fails as on a
// full disk, with the program's own message and status, never death by SIGXFSZ.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../board/free_port.h"
#include "e2e_run.h"

namespace marbloon::testing {
namespace {

namespace fs = std::filesystem;

struct Ended {
  bool bySignal = false;
  int code = -1;  // the exit status, or the signal
  std::string err;
};

// `program` with `args` in `dir` under a limit of `limit` bytes a file (none when 0), its
// standard error through a pipe (a file would be cut short by the same limit). SIGXFSZ is
// made the default first: a test run that ignores it would pass for the wrong reason.
Ended RunLimited(const fs::path& dir, std::size_t limit, const std::string& program,
                 const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"timeout", "120"};
  if (limit > 0) argv.insert(argv.end(), {"prlimit", "--fsize=" + std::to_string(limit), "--"});
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_DFL);
    const int nothing = ::open("/dev/null", O_RDWR);
    ::dup2(nothing, 0);
    ::dup2(nothing, 1);
    ::dup2(pipeFds[1], 2);
    ::close(pipeFds[0]);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    std::vector<char*> raw;
    for (std::string& each : argv) raw.push_back(each.data());
    raw.push_back(nullptr);
    ::execvp(raw[0], raw.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  Ended ended;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
    ended.err.append(buffer, static_cast<std::size_t>(got));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ended.bySignal = WIFSIGNALED(status);
  ended.code = ended.bySignal ? WTERMSIG(status) : WEXITSTATUS(status);
  return ended;
}

class FileSizeLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeScratchFolder("marbloon-fsize");
    ASSERT_FALSE(dir_.empty());
    if (std::system("prlimit --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no prlimit";
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  // The folder emptied but for the script, for a fresh run.
  void Fresh(const std::string& script) {
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_))
      fs::remove_all(entry.path());
    Write("play.txt", script);
  }

  fs::path dir_;
};

TEST_F(FileSizeLimit, TheGameSaysWhatItCouldNotWrite) {
  // A timed game by mouse and a name: a best score and a recording of some 600 bytes.
  const std::string timedGame =
      "40 key 1\n+10 mouse 320 200\n+2 buttons 1\n+1 buttons 0\n+5 key left\n+1 key F10\n"
      "+730 type Anna\n+0 key enter\n+36 key esc\n+1 end\n";
  struct Case {
    const char* what;
    std::string script;
    std::vector<std::string> args;
    std::size_t limit;
    std::string says;  // what the one line holds
  } cases[] = {
    {"the best scores",
     "40 key *\n+100 end\n",
     {},
     100,
     "marbloon: Disk full: " + (dir_ / "marbloon.dat").string() + ": "},
    {"a recording", timedGame, {"--record", "rec.txt"}, 300, "rec.txt"},
    {"a screenshot", "30 screenshot title.png\n+100 end\n", {}, 1000, "title.png"},
#if MARBLOON_HAVE_GIF
    {"a clip", "30 key 4\n+100 end\n", {"--gif", "clip.gif"}, 1000, "clip.gif"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--headless", "--script", "play.txt"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Fresh(c.script);
    Ended free = RunLimited(dir_, 0, MARBLOON_BINARY, args);
    ASSERT_FALSE(free.bySignal);
    ASSERT_EQ(free.code, 0) << "the run itself is fine: " << free.err;

    Fresh(c.script);
    Ended limited = RunLimited(dir_, c.limit, MARBLOON_BINARY, args);
    ASSERT_FALSE(limited.bySignal) << "killed by signal " << limited.code;
    EXPECT_EQ(limited.code, 1) << limited.err;
    EXPECT_EQ(limited.err.rfind("marbloon: ", 0), 0u) << limited.err;
    EXPECT_NE(limited.err.find(c.says), std::string::npos) << limited.err;
    EXPECT_EQ(std::count(limited.err.begin(), limited.err.end(), '\n'), 1) << limited.err;
  }
}

#if MARBLOON_HAVE_BOARD
TEST_F(FileSizeLimit, TheBoardSaysItCouldNotWriteItsDatabase) {
  // Its first page is more than the limit; it stops before it listens.
  const std::string listen = "127.0.0.1:" + std::to_string(FreePort());
  Ended ended = RunLimited(dir_, 1024, MARBLOON_BOARD_BINARY,
                           {"--listen", listen, "--db", (dir_ / "board.db").string()});
  ASSERT_FALSE(ended.bySignal) << "killed by signal " << ended.code;
  EXPECT_EQ(ended.code, 1) << ended.err;
  EXPECT_EQ(ended.err.rfind("marbloon-board: board database: ", 0), 0u) << ended.err;
}
#endif

}  // namespace
}  // namespace marbloon::testing

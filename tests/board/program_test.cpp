// The marbloon-board program itself: its command line, its worker mode and its stop.
#include <dirent.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/ReplayVerifier.h"
#include "board/Storage.h"
#include "board/WorkerVerifier.h"
#include "board_process.h"
#include "files/MemoryFileSystem.h"
#include "free_port.h"
#include "postgres_cluster.h"
#include "run/Run.h"
#include "run/Script.h"
#include "sqlite_schema_v1.h"
#include "temp_folder.h"

namespace marbloon::board {
namespace {

// The status stays -1 unless the program exited by itself, so a shell ended by a signal cannot
// pass for one of the exit codes 0, 1 or 2 that the tests expect.
struct Ran {
  int status = -1;
  std::string out;
};

// Runs the program with `args` in a shell (after `before`, such as env), its standard error
// joined to its output.
Ran RunBoard(const std::string& args, const std::string& input = "",
             const std::string& before = "") {
  // The text goes to the shell as it stands, so a caller quotes whatever the shell would read,
  // such as the & in a URL. `before` stands directly in front of the program, so an assignment
  // there reaches this one command.
  std::string command = before + " " + MARBLOON_BOARD_BINARY + " " + args + " 2>&1";
  // The input is set between single quotes, so it must not hold one itself. The program is the
  // last command of the pipe, so the shell's status is still the program's and not that of printf.
  if (!input.empty()) command = "printf '%s' '" + input + "' | " + command;
  const testing::Said said = testing::ReadAllOf(command);
  Ran ran;
  ran.out = said.text;
  // What comes back is a wait status, not an exit code: on Linux an exit with 2 arrives as 512.
  // WEXITSTATUS has a meaning only once WIFEXITED holds.
  ran.status = said.status != -1 && WIFEXITED(said.status) ? WEXITSTATUS(said.status) : -1;
  return ran;
}

// The real server on a free port of 127.0.0.1, its standard error in `log`; however the test
// ends, it does not outlive it.
class RunningBoard {
 public:
  // Tests call answers() before their first request, since a process just started may not listen
  // yet.
  RunningBoard(const std::vector<std::string>& args, const std::filesystem::path& log)
      : port_(testing::FreePort()), client_("127.0.0.1", port_) {
    pid_ = testing::StartBoard(port_, args, log);
    client_.set_connection_timeout(1);
    // A posted run is answered after its replay, so a read may take far longer than a connection
    // on the same machine.
    client_.set_read_timeout(15);
  }
  ~RunningBoard() {
    // WNOHANG gives 0 only while the child still runs; one that has already ended is reaped here
    // and gets no signal. The test of pid_ comes first because stop() leaves -1, which waitpid
    // would take to mean any child. SIGKILL cannot be put off, so a server that hangs does not
    // hold up the tests.
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) testing::EndBoard(pid_, SIGKILL);
  }
  // The object owns the process: a copy would end it a second time.
  RunningBoard(const RunningBoard&) = delete;
  RunningBoard& operator=(const RunningBoard&) = delete;

  // Whether it answers its health read within five seconds.
  bool answers() {
    // A hundred tries 50 ms apart make the five seconds while connections are refused at once; a
    // try that runs into a timeout adds to that. The first reply settles it, so a status other
    // than 200 is a failure without another try.
    for (int i = 0; i < 100; ++i) {
      if (auto health = client_.Get("/api/v1/health")) return health->status == 200;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Stops it with SIGTERM; its exit status, or -1 if it did not exit by itself.
  int stop() {
    // Call it once: it hands pid_ on without a check, and afterwards pid_ is -1, which tells the
    // destructor that nothing is left to end.
    const int status = testing::EndBoard(pid_, SIGTERM);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_t pid() const { return pid_; }
  httplib::Client& client() { return client_; }

 private:
  // Declared before client_, whose initializer reads it: members are initialized in the order of
  // their declaration.
  int port_;
  pid_t pid_ = -1;
  httplib::Client client_;
};

// A file that cannot be opened reads as an empty string, with no error. Reading to the end instead
// of asking for the size matters for /proc, whose files report a size of 0. The iterators use the
// stream's buffer directly, so an error thrown by a read reaches the caller.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A recording of one timed game for `ticket`, as the game makes it.
std::string RecordingFor(const std::string& ticket, const std::filesystem::path& folder) {
  files::MemoryFileSystem files;
  run::HeadlessOptions options;
  // The ticket is part of the name, so recordings for two tickets in one folder do not overwrite
  // each other.
  options.recordPath = (folder / ("run-" + ticket + ".txt")).string();
  options.ticket = ticket;
  std::ostringstream out, err;
  // EXPECT and not ASSERT, because ASSERT returns without a value and so needs a void function.
  // After a failed game the test is marked as failed and goes on with whatever the file holds,
  // perhaps nothing.
  EXPECT_EQ(
      run::RunHeadless(run::ParseScript("40 key 1\n+10 key x\n+900 key x\n+40 key 4\n").value(),
                       files, out, err, options),
      0);
  return ReadFile(options.recordPath);
}

// Each test gets a folder of its own. TearDown runs after the locals of the test body are
// destroyed, so a RunningBoard has ended by the time the folder with its database and log is
// removed.
class Program : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = MakeTempFolder("marbloon-program"); }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

// The exit status tells the kinds apart: 0 for information that was asked for, 2 for a command
// line that is wrong, 1 for a sound one whose work fails, as with a database that cannot be
// opened. Each text is searched for as a part of the output, so several rows give only the start
// of a message. Values just past a limit are among them: port 99999 is above 65535, and an IPv4
// range ends at /32.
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
      {"--worker-user", 2, "--worker-user needs the name of a user"},
      {"--time-zone Mars/Olympus", 2, "--time-zone needs a zone of the system's time zone"},
      {"--time-zone", 2, "--time-zone needs a zone of the system's time zone"},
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
    // The loop checks every row on the same lines, so the trace is what names the row that failed.
    SCOPED_TRACE(c.args);
    Ran ran = RunBoard(c.args);
    EXPECT_EQ(ran.status, c.status) << ran.out;
    EXPECT_NE(ran.out.find(c.says), std::string::npos) << ran.out;
  }
}

TEST_F(Program, TheOperatorsCommandsRefuseADatabaseThatIsNotThereAndMakeNone) {
  // This folder is named but not made, so that the check at the end also catches a command that
  // creates just the folders leading to its database.
  const std::string home = (folder_ / "home").string();
  // Unlike the home folder this one exists, so nothing but the command itself keeps a database
  // from appearing in it.
  const std::string state = (folder_ / "state").string();
  std::filesystem::create_directory(state);
  // The place expected when neither XDG_DATA_HOME nor STATE_DIRECTORY is set.
  const std::string mine = home + "/.local/share/marbloon/board.db";
  struct Case {
    std::string env;
    std::string args;
    std::string names;
  } cases[] = {
      {"", "hide 5", mine},
      {"", "unhide 5", mine},
      {"", "list", mine},
      {"", "ban Ann", mine},
      {"", "unban Ann", mine},
      {"", "backup " + (folder_ / "copy.db").string(), mine},
      {"", "list --db " + (folder_ / "b.db").string(), (folder_ / "b.db").string()},
      // Run as the packaged service, its database is the service's.
      {"STATE_DIRECTORY=" + state, "list", state + "/board.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env + " " + c.args);
    // Both variables are removed first, or the settings of the machine running the tests would
    // change the default path. env applies its assignments after its removals, so the
    // STATE_DIRECTORY of the last row still counts.
    Ran ran =
        RunBoard(c.args, "", "env -u XDG_DATA_HOME -u STATE_DIRECTORY HOME=" + home + " " + c.env);
    EXPECT_EQ(ran.status, 1) << ran.out;
    EXPECT_NE(ran.out.find("there is no board database \"" + c.names + "\""), std::string::npos)
        << ran.out;
  }
  EXPECT_FALSE(std::filesystem::exists(home));
  EXPECT_TRUE(std::filesystem::is_empty(state));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "b.db"));
  // The backup has to fail before it creates its target, or an empty copy could later be taken for
  // a real one.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "copy.db"));
}

TEST_F(Program, TheWorkerReplaysARecordingFromItsInput) {
  files::MemoryFileSystem files;
  run::HeadlessOptions options;
  options.recordPath = (folder_ / "run.txt").string();
  options.ticket = "0123abcd";
  std::ostringstream out, err;
  ASSERT_EQ(
      run::RunHeadless(run::ParseScript("40 key 1\n+10 key x\n+900 key x\n+40 key 4\n").value(),
                       files, out, err, options),
      0);
  WorkerLimits one;
  one.workers = 1;  // so that each run after the first finds the worker another run left
  // The worker is the board's own program started with another argument, so this drives the real
  // process and its exchange with the verifier, not a replay inside the test.
  WorkerVerifier worker({MARBLOON_BOARD_BINARY, "--verify-worker"}, one);
  std::ifstream in(options.recordPath);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  Result<Verdict> v = worker.verify(text);
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->ticket, "0123abcd");
  // ASSERT, since the next line reads the first element, which an empty list does not have.
  ASSERT_EQ(v->games.size(), 1u);
  EXPECT_EQ(v->games[0].game, GameKind::kTimed);
  // A recording that cannot be read has to come back as an error with its reason. The good
  // recording is then sent again, to show that a refusal spoils nothing for the run after it.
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
  const std::string db = (folder_ / "b.db").string();
  // No time zone is given, so the line about midnight in UTC further down checks the default.
  RunningBoard board({"--db", db}, folder_ / "log.txt");
  ASSERT_TRUE(board.answers()) << "the server never answered";
  auto ticket = board.client().Post("/api/v1/tickets", R"({"player":"Ann"})", "application/json");
  ASSERT_TRUE(ticket);
  EXPECT_EQ(ticket->status, 201);
  // A 0 shows that the server handled the signal and exited: had SIGTERM simply killed it, stop()
  // would give -1. The log is read after this, once its last lines are written.
  EXPECT_EQ(board.stop(), 0);
  const std::string log = ReadFile(folder_ / "log.txt");
  EXPECT_NE(log.find("POST /api/v1/tickets 201"), std::string::npos) << log;
  EXPECT_NE(log.find("the boards' day begins at midnight in UTC"), std::string::npos) << log;
  EXPECT_NE(log.find("stopping on SIGTERM"), std::string::npos) << log;
  EXPECT_NE(log.find("stopped"), std::string::npos) << log;
  EXPECT_TRUE(std::filesystem::exists(db));
}

// The processes whose parent is `parent`.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  DIR* proc = opendir("/proc");
  // If /proc cannot be opened the loop does not run, and the result is an empty list.
  while (dirent* entry = proc ? readdir(proc) : nullptr) {
    // Folders named by a number are processes. The cast is needed because isdigit is undefined for
    // a negative char.
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    // Any process of the machine may end while it is read: libstdc++ throws on that read.
    std::string stat;
    try {
      stat = ReadFile(std::string("/proc/") + entry->d_name + "/stat");
    } catch (const std::ios_base::failure&) {
      continue;
    }
    // pid (command) state ppid ...: the command may hold spaces, not a closing parenthesis
    // followed by one.
    const std::size_t end = stat.rfind(") ");
    // A process that was gone before its file was opened reads as an empty string and ends up
    // here. For "812 (my (odd) name) S 640 1", the last ") " stands before the S, so the rest
    // gives state S and parent 640.
    if (end == std::string::npos) continue;
    std::istringstream rest(stat.substr(end + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    // A killed child stays listed as a zombie, state Z, until its parent has waited for it.
    // Counting it would make a lost worker and its replacement look like two workers.
    if (ppid == parent && state != "Z") children.push_back(std::atoi(entry->d_name));
  }
  if (proc) closedir(proc);
  return children;
}

// What a process's descriptors are open on, by number.
std::map<int, std::string> DescriptorsOf(pid_t pid) {
  std::map<int, std::string> open;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = opendir(folder.c_str());
  while (dirent* entry = fds ? readdir(fds) : nullptr) {
    if (entry->d_name[0] == '.') continue;
    char target[256] = {};
    // readlink does not end its text with a zero, so the length it returns is used. A target
    // longer than 255 characters is cut, and a descriptor that cannot be read shows as "?" but
    // keeps its number in the map.
    const ssize_t n = readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
    open[std::atoi(entry->d_name)] = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?";
  }
  if (fds) closedir(fds);
  return open;
}

// A line of /proc/PID/status, such as "Uid:", without its name.
std::string StatusLine(pid_t pid, const std::string& name) {
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    // Searching backwards from position 0 tests just the start of the line. The tab after the name
    // stays in the result: "Uid:\t0\t0\t0\t0" gives "\t0\t0\t0\t0", which is why the expected
    // texts begin with a tab. A name that is not found gives an empty string.
    if (line.rfind(name, 0) == 0) return line.substr(name.size());
  }
  return "";
}

// A ticket as its taker holds it.
struct Taken {
  // One field for both outcomes lets a test compare it with "banned-name" or check its length
  // without a second value to look at.
  std::string id;  // the refusal's code when none was given
  std::string secret;
};

// A ticket for `player` from the running board.
Taken TakeTicket(RunningBoard& board, const std::string& player) {
  auto res = board.client().Post("/api/v1/tickets", nlohmann::json{{"player", player}}.dump(),
                                 "application/json");
  if (!res) return {"no answer", ""};
  const nlohmann::json body = nlohmann::json::parse(res->body, nullptr, false);
  if (res->status == 201) return {body.value("ticket", ""), body.value("secret", "")};
  // An answer without an error code still says what happened: a 503 becomes "status 503".
  return {body.value("error", "status " + std::to_string(res->status)), ""};
}

// Its id, or the refusal's code.
std::string TicketFor(RunningBoard& board, const std::string& player) {
  return TakeTicket(board, player).id;
}

// A run of one timed game for the ticket, sent as its taker sends it, once the board's clock
// (at 1000 times) has passed the game's minute: a quick build records it sooner.
httplib::Result SendRun(RunningBoard& board, const Taken& ticket,
                        const std::filesystem::path& folder) {
  const std::string recording = RecordingFor(ticket.id, folder);
  // At 1000 times, 150 ms are 150 seconds on the board's clock, well over the minute. A board
  // started without --test-clock 1000 would still find the run too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  // The ticket's id travels inside the recording, its secret in the header, so both halves of a
  // Taken are needed.
  return board.client().Post("/api/v1/runs", {{"Authorization", "Bearer " + ticket.secret}},
                             recording, "text/plain");
}

// The worker a running board starts in place of one that was lost: started by a request, with
// that client's socket open (and the listening one, and the database's). Its pid, or -1. The
// board's clock must run fast enough for the run's play to have passed, or no replay needs it.
pid_t ReplacedWorker(RunningBoard& board, const std::filesystem::path& folder) {
  std::vector<pid_t> workers = ChildrenOf(board.pid());
  // The board must have been started with --workers 1, or it would not be clear which worker was
  // replaced.
  EXPECT_EQ(workers.size(), 1u);
  if (workers.size() != 1) return -1;
  const pid_t first = workers[0];
  kill(first, SIGKILL);
  auto sent = SendRun(board, TakeTicket(board, "Ann"), folder);
  EXPECT_TRUE(sent);
  // Without an answer there is no response to look into, and EXPECT_TRUE does not stop the
  // function.
  if (sent) {
    EXPECT_EQ(sent->status, 201) << "replayed by the new worker: " << sent->body;
  }
  workers = ChildrenOf(board.pid());
  EXPECT_EQ(workers.size(), 1u);
  // The same pid again means that nothing was replaced. Callers get -1 and assert that the pid is
  // above 0.
  if (workers.size() != 1 || workers[0] == first) return -1;
  return workers[0];
}

TEST_F(Program, AWorkerStartedWhileClientsAreConnectedHoldsOnlyItsSocket) {
  RunningBoard board(
      {"--db", (folder_ / "b.db").string(), "--workers", "1", "--test-clock", "1000"},
      folder_ / "log.txt");
  ASSERT_TRUE(board.answers()) << ReadFile(folder_ / "log.txt");
  // The worker made at the start comes before these clients, so it could not show a leak of their
  // sockets; its replacement is started while a request is open.
  const pid_t worker = ReplacedWorker(board, folder_);
  ASSERT_GT(worker, 0);
  const std::map<int, std::string> open = DescriptorsOf(worker);
  std::set<int> numbers;
  for (const auto& [fd, target] : open) numbers.insert(fd);
  // A client's socket, the listening socket or the database file would show up here as a further
  // number. Checking the numbers first also makes sure that at() finds 0, 1 and 2 below.
  ASSERT_EQ(numbers, (std::set<int>{0, 1, 2})) << ::testing::PrintToString(open);
  EXPECT_EQ(open.at(0).rfind("socket:", 0), 0u) << open.at(0);
  // The link text of a socket holds its inode number, so equal texts mean that input and output
  // are one and the same socket.
  EXPECT_EQ(open.at(0), open.at(1));
  // The link gives the full resolved path, so this holds as long as the temporary folder's path is
  // absolute and without symbolic links.
  EXPECT_EQ(open.at(2), (folder_ / "log.txt").string()) << "the server's standard error";
}

TEST_F(Program, AServerStartedAsRootRunsItsWorkersAsNobodyWithNoWayBack) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: a server started as root drops its workers";
  // Mode 0701: others may pass through the folder to a path they know, but cannot list it.
  std::filesystem::permissions(
      folder_, std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
  RunningBoard board({"--db", (folder_ / "b.db").string(), "--workers", "1", "--worker-user",
                      "nobody", "--test-clock", "1000"},
                     folder_ / "log.txt");
  ASSERT_TRUE(board.answers()) << ReadFile(folder_ / "log.txt");
  // A failed ASSERT inside the lambda leaves the lambda, not the test, so the second worker is
  // still checked after a failure with the first.
  auto dropped = [](pid_t worker) {
    ASSERT_GT(worker, 0);
    // It drops before it becomes the worker program: once that shows, it has.
    const std::string cmdline = "/proc/" + std::to_string(worker) + "/cmdline";
    // Up to 500 waits of 10 ms, five seconds in all. The arguments in cmdline are separated by
    // zero bytes, which the search in a std::string passes over.
    for (int i = 0; i < 500 && ReadFile(cmdline).find("--verify-worker") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The four numbers are the real, effective, saved and file system ids. The saved one matters
    // most here: if it were still 0, the process could return to root.
    EXPECT_EQ(StatusLine(worker, "Uid:"), "\t65534\t65534\t65534\t65534");
    EXPECT_EQ(StatusLine(worker, "Gid:"), "\t65534\t65534\t65534\t65534");
    // The list of further groups must be replaced too, or root's groups would stay with the
    // worker. The space at the end is how the kernel writes this line.
    EXPECT_EQ(StatusLine(worker, "Groups:"), "\t65534 ");
    // With this flag set, running a setuid program gives no new rights.
    EXPECT_EQ(StatusLine(worker, "NoNewPrivs:"), "\t1");
  };
  {
    SCOPED_TRACE("the worker started with the server");
    dropped(ChildrenOf(board.pid()).at(0));
  }
  {
    SCOPED_TRACE("the worker started in place of a lost one");
    // This worker is started later, from within a serving board, so the drop has to hold there as
    // well as at the start.
    dropped(ReplacedWorker(board, folder_));
  }
  EXPECT_EQ(board.stop(), 0);
  EXPECT_NE(ReadFile(folder_ / "log.txt").find("workers run as nobody (uid 65534)"),
            std::string::npos);
}

TEST_F(Program, AWorkerUserThatCannotBeIsRefusedAtTheStart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: only root can run its workers as another user";
  const std::string db = " --db " + (folder_ / "b.db").string();
  struct Case {
    std::string args;
    const char* says;
  } cases[] = {
      {"--worker-user root" + db, "--worker-user root is root: the workers need an unprivileged"},
      {"--worker-user no-such-user" + db, "there is no user \"no-such-user\" for the workers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Ran ran = RunBoard(c.args);
    // The status is 1 and not 2: the option is well formed, and it is the user it names that
    // fails.
    EXPECT_EQ(ran.status, 1) << ran.out;
    EXPECT_NE(ran.out.find(c.says), std::string::npos) << ran.out;
  }
  // Started as nobody, it cannot give its workers another user.
  const testing::BoardCopy copy;
  // The database path cannot be opened either, so the expected message appears only if the user is
  // checked before the database.
  const std::string command = "runuser -u nobody -- " + copy.program() +
                              " --worker-user daemon --db /nonexistent/b.db 2>&1";
  const auto [status, out] = testing::ReadAllOf(command);
  // ReadAllOf gives the wait status undecoded, so this compares with 0 and not with an exit code.
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("--worker-user daemon: only a server started as root"), std::string::npos)
      << out;
}

TEST_F(Program, AnOperatorListsHidesBansAndBacksUpAServingBoardAndTheCopyRestores) {
  const std::filesystem::path db = folder_ / "b.db";
  const std::string onDb = " --db " + db.string();
  // Kept outside the block, because the restored board is compared with it after the first one has
  // gone.
  std::string timed;
  {
    RunningBoard board({"--db", db.string(), "--workers", "1", "--test-clock", "1000"},
                       folder_ / "log.txt");
    ASSERT_TRUE(board.answers()) << ReadFile(folder_ / "log.txt");
    auto sent = SendRun(board, TakeTicket(board, "Ann"), folder_);
    ASSERT_TRUE(sent);
    ASSERT_EQ(sent->status, 201) << sent->body;
    // at() throws if the answer lacks a field, which the test framework reports as a failure of
    // this test.
    const std::string run =
        std::to_string(nlohmann::json::parse(sent->body).at("accepted").at(0).at("run").get<int>());
    auto board_ = [&] {
      auto res = board.client().Get("/api/v1/boards/timed?period=all");
      return res ? res->body : "no answer";
    };
    timed = board_();
    ASSERT_NE(timed.find("\"Ann\""), std::string::npos) << timed;

    Ran listed = RunBoard("list" + onDb);
    EXPECT_EQ(listed.status, 0) << listed.out;
    EXPECT_NE(listed.out.find("marbloon-board: board database \"" + db.string() + "\""),
              std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find(run + "\tAnn\ttimed\t"), std::string::npos) << listed.out;
    EXPECT_EQ(RunBoard("list --player Bo" + onDb).out.find("\tAnn\t"), std::string::npos);
    EXPECT_EQ(RunBoard("list --hidden" + onDb).out.find("\tAnn\t"), std::string::npos);

    // The serving board keeps a board's answer for up to a second: another program's change
    // shows once it is older.
    auto boardOnceItIs = [&](auto shows) {
      // Asks again up to 50 times, 100 ms apart, so about five seconds against the one second of
      // delay. The last answer is returned even if it does not fit, so that the failed check
      // prints it.
      std::string now = board_();
      for (int i = 0; i < 50 && !shows(now); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        now = board_();
      }
      return now;
    };
    EXPECT_EQ(RunBoard("hide " + run + onDb).status, 0);
    EXPECT_EQ(boardOnceItIs([](const std::string& b) {
                return b.find("\"Ann\"") == std::string::npos;
              }).find("\"Ann\""),
              std::string::npos);
    EXPECT_NE(RunBoard("list --hidden" + onDb).out.find(run + "\tAnn\ttimed\t"), std::string::npos);
    EXPECT_EQ(RunBoard("unhide " + run + onDb).status, 0);
    // The whole answer must be equal, not just hold the name again: hiding and showing a run may
    // not change its score or place.
    EXPECT_EQ(boardOnceItIs([&](const std::string& b) { return b == timed; }), timed);
    Ran unknown = RunBoard("unhide 999" + onDb);
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.out.find("there is no run 999"), std::string::npos) << unknown.out;

    EXPECT_EQ(RunBoard("ban Ann" + onDb).status, 0);
    // No waiting here, unlike with the boards: a ban must count for the very next ticket.
    EXPECT_EQ(TicketFor(board, "Ann"), "banned-name");
    // A ticket's id has 32 characters and the refusal "banned-name" has 11, so the length tells a
    // ticket from a refusal.
    EXPECT_EQ(TicketFor(board, "Bo").size(), 32u) << "another name still plays";
    EXPECT_EQ(RunBoard("unban Ann" + onDb).status, 0);
    EXPECT_EQ(TicketFor(board, "Ann").size(), 32u);

    // A backup while the board serves, for its owner alone; it never overwrites.
    Ran backup = RunBoard("backup " + (folder_ / "copy.db").string() + onDb);
    EXPECT_EQ(backup.status, 0) << backup.out;
    // Mode 0600 exactly: read and write for the owner, nothing for the group or others.
    EXPECT_EQ(std::filesystem::status(folder_ / "copy.db").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    Ran again = RunBoard("backup " + (folder_ / "copy.db").string() + onDb);
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.out.find("cannot make the backup"), std::string::npos) << again.out;
    // The server must have ended before its files are replaced beneath it.
    EXPECT_EQ(board.stop(), 0);
  }
  // The board lost, the copy put in its place: it serves the same.
  for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(db.string() + end);
  // The files beside the database go as well, since SQLite's write-ahead log and shared memory
  // belong to the lost database and not to the copy. Removing one that is not there is no error.
  std::filesystem::copy_file(folder_ / "copy.db", db);
  RunningBoard restored({"--db", db.string(), "--workers", "1"}, folder_ / "log2.txt");
  ASSERT_TRUE(restored.answers()) << ReadFile(folder_ / "log2.txt");
  auto res = restored.client().Get("/api/v1/boards/timed?period=all");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, timed);
  EXPECT_NE(ReadFile(folder_ / "log2.txt").find("board database \"" + db.string() + "\""),
            std::string::npos);
}

TEST_F(Program, AnOlderBoardIsMigratedAloudAndItsRunsReplayedForTheirDigest) {
  const std::string recording = RecordingFor("0dd0dd0dd0dd", folder_);
  // Replayed in this process to learn the score, the end and the digest, so the expected values
  // follow the game's rules and are not written down here.
  Result<Verdict> verdict = VerifyRecording(recording);
  ASSERT_TRUE(verdict.ok()) << verdict.error();
  ASSERT_EQ(verdict->games.size(), 1u);
  const FinishedGame& game = verdict->games[0];
  const std::string path = (folder_ / "old.db").string();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The board as it was before the copy digest: the same play under two tickets, and a run
    // whose recording no replay can read.
    const std::string old = std::string(testing::kSqliteSchemaVersion1) + R"sql(
INSERT INTO tickets VALUES ('0dd0dd0dd0dd', 'Ann', 786520, 10, 20, 1, 0, ?1),
  ('c0ffee', 'Bo', 786520, 10, 20, 1, 0, ?1), ('junk', 'Cy', 786520, 10, 20, 1, 0, 'junk');
INSERT INTO runs (ticket, player, game, score, ended_idle, accepted_at)
  VALUES ('0dd0dd0dd0dd', 'Ann', 'timed', ?2, ?3, 15), ('c0ffee', 'Bo', 'timed', ?2, ?3, 16),
  ('junk', 'Cy', 'timed', 5, 5, 17);
PRAGMA user_version = 1;
)sql";
    ASSERT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    // sqlite3_exec cannot bind values, so the statements are prepared one by one. Each call
    // compiles the first statement it finds and moves tail to the text behind it.
    const char* tail = old.c_str();
    while (*tail) {
      sqlite3_stmt* stmt = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(db, tail, -1, &stmt, &tail), SQLITE_OK) << sqlite3_errmsg(db);
      if (!stmt) break;
      // All three values are offered to every statement. Where one has no such parameter the bind
      // returns an error that is left aside, so the table definitions need no case of their own.
      sqlite3_bind_text(stmt, 1, recording.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(stmt, 2, game.score);
      sqlite3_bind_int64(stmt, 3, static_cast<sqlite3_int64>(game.endedIdle));
      EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(db);
      sqlite3_finalize(stmt);
    }
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }

  // No server is involved: opening the database for a plain list is enough to bring it up to date.
  Ran listed = RunBoard("list --db " + path);
  EXPECT_EQ(listed.status, 0) << listed.out;
  // The three runs take three ways. Run 1 gets its digest, run 2 has the same play and so goes
  // without, and the recording of run 3 cannot be replayed: hence 1 of 3.
  for (const char* says : {
           "marbloon-board: board database: schema 1 updated to 6",
           "marbloon-board: board database: 3 runs from before the copy digest; replaying",
           "marbloon-board: board database: run 2 repeats the inputs of another run",
           "marbloon-board: board database: run 3: its replay no longer gives its game",
           "marbloon-board: board database: 1 of 3 runs given their digest",
       }) {
    EXPECT_NE(listed.out.find(says), std::string::npos) << says << "\n" << listed.out;
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, inputs FROM runs ORDER BY id", -1, &stmt, nullptr);
  std::vector<std::string> inputs;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    // A NULL column gives a null pointer, from which no string may be made, so it is written as
    // "(none)".
    inputs.push_back(text ? text : "(none)");
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  EXPECT_EQ(inputs, (std::vector<std::string>{game.inputs, "(none)", "(none)"}));

  // Once migrated, it says so no more.
  Ran again = RunBoard("list --db " + path);
  EXPECT_EQ(again.out.find("schema"), std::string::npos) << again.out;

  // A digest made before it left out what the game cannot observe is made again.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // Puts the database back to schema 4 with a digest that no replay gives, so the right value can
  // return only if the update works it out anew.
  ASSERT_EQ(sqlite3_exec(db,
                         "UPDATE runs SET inputs = 'made the old way' WHERE id = 1; "
                         "PRAGMA user_version = 4;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  Ran remade = RunBoard("list --db " + path);
  EXPECT_NE(remade.out.find("schema 4 updated to 6"), std::string::npos) << remade.out;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_prepare_v2(db, "SELECT inputs FROM runs WHERE id = 1", -1, &stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  const auto* digest = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  // The text belongs to the statement, so it is copied and compared before the statement is
  // finalized.
  EXPECT_EQ(digest ? std::string(digest) : "(none)", game.inputs);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST_F(Program, APostgresPasswordIsNeverShownAndABoardThatIsNotThereIsNotMade) {
  testing::PostgresCluster cluster;
  if (cluster.url().empty()) GTEST_SKIP() << cluster.problem();
  const std::string db = cluster.freshDatabase();
  ASSERT_FALSE(db.empty());
  std::string inUser = db;
  inUser.replace(inUser.find("board@"), 6, "board:hunter2@");
  // Joined with &, so the cluster's URL must already have a query part.
  const std::string inQuery = db + "&password=hunter2";

  for (const std::string& url : {inUser, inQuery}) {
    SCOPED_TRACE(url);
    // The single quotes keep the shell from taking the & in the URL as the end of the command. The
    // second URL being refused also shows that the first call made no board in the same database.
    Ran refused = RunBoard("list --db '" + url + "'");
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_NE(refused.out.find("there is no board in this PostgreSQL database"), std::string::npos)
        << refused.out;
    // The output includes standard error, so a password repeated in an error message would be
    // found too.
    EXPECT_EQ(refused.out.find("hunter2"), std::string::npos) << refused.out;
  }
  ASSERT_TRUE(OpenStorage(db).ok()) << "the server makes it";
  for (const std::string& url : {inUser, inQuery}) {
    SCOPED_TRACE(url);
    Ran listed = RunBoard("list --db '" + url + "'");
    EXPECT_EQ(listed.status, 0) << listed.out;
    EXPECT_NE(listed.out.find("board database postgresql://board"), std::string::npos)
        << listed.out;
    // The user's name stays readable and the stars stand for the password, in both places where a
    // URL can carry one.
    EXPECT_NE(listed.out.find("***"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("hunter2"), std::string::npos) << listed.out;
  }
  // Without one in the URL, libpq looks where it always does; nothing asks for it here.
  Ran fromEnvironment = RunBoard("list --db '" + db + "'", "", "PGPASSWORD=hunter2");
  EXPECT_EQ(fromEnvironment.status, 0) << fromEnvironment.out;
  EXPECT_EQ(fromEnvironment.out.find("hunter2"), std::string::npos) << fromEnvironment.out;
}

}  // namespace
}  // namespace marbloon::board

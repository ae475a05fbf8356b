#include "board/WorkerVerifier.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

namespace marbloon::board {

namespace {

using nlohmann::json;

// A sanitizer reserves far more address space than the limit allows, so its builds run
// without it.
bool UnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

// Whether the worker has ended by itself, reaped if so.
bool Ended(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) != 0;
}

std::string Header(std::size_t size) { return std::to_string(size) + "\n"; }

constexpr int kCannotDrop = 126;

// Gives up the server's user, groups and any way back, between fork and exec; false if any of
// it did not hold.
bool DropTo(uid_t uid, gid_t gid) {
  if (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0) return false;
  gid_t groups[2];
  if (getuid() != uid || geteuid() != uid || getgid() != gid || getegid() != gid ||
      getgroups(2, groups) != 1 || groups[0] != gid)
    return false;
  if (uid != 0 && setuid(0) == 0) return false;
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

}  // namespace

int DefaultWorkers(int cores) {
  if (cores <= 1) return 1;
  return cores - std::max(1, cores / 3);
}

int DefaultWorkers() {
  return DefaultWorkers(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
}

WorkerVerifier::WorkerVerifier(std::vector<std::string> worker, WorkerLimits limits)
    : command_(std::move(worker)), limits_(limits) {
  count_ = limits_.workers > 0 ? limits_.workers : DefaultWorkers();
  for (int i = 0; i < count_; ++i) free_.push_back(start());
}

WorkerVerifier::~WorkerVerifier() {
  for (Worker& worker : free_) end(worker);
}

WorkerVerifier::Worker WorkerVerifier::start() const {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return {};
  std::vector<char*> argv;
  for (const std::string& arg : command_) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const bool limitMemory = !UnderSanitizer();
  // Each run's own share of CPU time is set before it (exchange); this is the most a worker
  // can use in its whole life.
  const rlim_t lifetimeCpu =
      static_cast<rlim_t>(limits_.cpuSeconds) * static_cast<rlim_t>(limits_.runsPerWorker + 1);

  const pid_t pid = fork();
  if (pid < 0) {
    close(pair[0]);
    close(pair[1]);
    return {};
  }
  if (pid == 0) {
    // Only what is safe between fork and exec. A group of its own, so that a kill takes
    // whatever the worker started too.
    setpgid(0, 0);
    dup2(pair[1], 0);
    dup2(pair[1], 1);
    rlimit cpu{static_cast<rlim_t>(limits_.cpuSeconds), lifetimeCpu};
    setrlimit(RLIMIT_CPU, &cpu);
    if (limitMemory) {
      rlimit memory{static_cast<rlim_t>(limits_.memoryBytes),
                    static_cast<rlim_t>(limits_.memoryBytes)};
      setrlimit(RLIMIT_AS, &memory);
    }
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // A client's socket or the database left open here would be the replay's to use: the
    // server's libraries do not all open theirs close-on-exec.
    if (close_range(3, ~0U, 0) != 0) {
      for (int fd = 3; fd < 65536; ++fd) close(fd);
    }
    // Opened while still the server's user: the worker's own may not pass the folders on the
    // way to the program (a build in a folder only its owner may enter), and needs only the
    // file itself.
    const int program = open(argv[0], O_PATH | O_CLOEXEC);
    if (limits_.uid >= 0 &&
        !DropTo(static_cast<uid_t>(limits_.uid), static_cast<gid_t>(limits_.gid)))
      _exit(kCannotDrop);
    if (program >= 0) syscall(SYS_execveat, program, "", argv.data(), environ, AT_EMPTY_PATH);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pair[1]);
  fcntl(pair[0], F_SETFL, O_NONBLOCK);
  return {pid, pair[0], 0};
}

void WorkerVerifier::end(Worker& worker) {
  if (worker.socket >= 0) close(worker.socket);
  if (worker.pid > 0) {
    kill(-worker.pid, SIGKILL);  // nothing of the worker outlives it
    kill(worker.pid, SIGKILL);   // nor a worker that had no group of its own yet
    while (waitpid(worker.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  worker = {};
}

WorkerVerifier::Worker WorkerVerifier::take() {
  std::unique_lock lock(mutex_);
  if (waiting_.empty() && !free_.empty()) {
    Worker worker = free_.back();
    free_.pop_back();
    return worker;
  }
  // First come, first served: a run that waits does not lose its turn to one that came later,
  // so that no submission waits for more than its share.
  Waiter me;
  waiting_.push_back(&me);
  me.handed.wait(lock, [&me] { return me.given; });
  return me.worker;
}

void WorkerVerifier::giveBack(Worker worker) {
  // Straight to the first in line, woken alone: a run that waits for the one before it to be
  // woken first, or for all of them to wake and look, waits the longer the busier the cores.
  std::lock_guard lock(mutex_);
  if (waiting_.empty()) {
    free_.push_back(worker);
    return;
  }
  Waiter* next = waiting_.front();
  waiting_.pop_front();
  next->worker = worker;
  next->given = true;
  next->handed.notify_one();  // under the lock: the waiter's state lives only until it wakes
}

Result<Verdict> WorkerVerifier::verify(std::string_view recording, ReplayBudget budget) {
  const auto asked = std::chrono::steady_clock::now();
  Worker worker = take();
  const auto taken = std::chrono::steady_clock::now();
  if (worker.pid > 0 && Ended(worker.pid)) {
    worker.pid = -1;  // reaped already
    end(worker);
  }
  if (worker.pid < 0) worker = start();
  Result<Verdict> verdict =
      worker.pid < 0 ? Fail(std::string("cannot start a replay: ") + std::strerror(errno))
                     : exchange(worker, recording, budget);
  if (Metrics* metrics = metrics_.load()) {
    using Seconds = std::chrono::duration<double>;
    metrics->replayed(Seconds(taken - asked).count(),
                      Seconds(std::chrono::steady_clock::now() - taken).count());
  }
  if (worker.pid > 0 && ++worker.runs >= limits_.runsPerWorker) end(worker);
  // A worker that is gone is replaced at once, so that the next run finds one started.
  if (worker.pid < 0) worker = start();
  giveBack(worker);
  return verdict;
}

Status WorkerVerifier::answers() {
  Worker worker;
  {
    std::lock_guard lock(mutex_);
    if (!waiting_.empty() || free_.empty()) return {};
    worker = free_.back();
    free_.pop_back();
  }
  if (worker.pid > 0 && Ended(worker.pid)) {
    worker.pid = -1;  // reaped already
    end(worker);
  }
  if (worker.pid < 0) worker = start();
  if (worker.pid > 0) static_cast<void>(exchange(worker, "", {}));
  const bool answered = worker.pid > 0;
  if (!answered) worker = start();
  giveBack(worker);
  if (!answered) return Fail("the replay workers do not answer");
  return {};
}

WorkerLoad WorkerVerifier::load() {
  std::lock_guard lock(mutex_);
  const int free = static_cast<int>(free_.size());
  return {count_, count_ - free, static_cast<int>(waiting_.size())};
}

Result<Verdict> WorkerVerifier::exchange(Worker& worker, std::string_view recording,
                                         ReplayBudget budget) const {
  const int cpuSeconds =
      budget.cpuSeconds > 0 ? std::min(budget.cpuSeconds, limits_.cpuSeconds) : limits_.cpuSeconds;
  const int wallSeconds =
      budget.cpuSeconds > 0 ? std::min(2 * cpuSeconds, limits_.wallSeconds) : limits_.wallSeconds;
  // This run's share of CPU time, on top of what the worker has used before it.
  clockid_t clock;
  timespec used{};
  if (clock_getcpuclockid(worker.pid, &clock) == 0 && clock_gettime(clock, &used) == 0) {
    rlimit cpu{};
    if (prlimit(worker.pid, RLIMIT_CPU, nullptr, &cpu) == 0) {
      cpu.rlim_cur = std::min(
          cpu.rlim_max, static_cast<rlim_t>(used.tv_sec + 1) + static_cast<rlim_t>(cpuSeconds));
      prlimit(worker.pid, RLIMIT_CPU, &cpu, nullptr);
    }
  }

  // The recording goes in while the answer comes out, so that neither side fills and waits.
  const std::string header = Header(recording.size());
  const std::size_t total = header.size() + recording.size();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wallSeconds);
  std::size_t sent = 0;
  std::string answer;
  bool timedOut = false;
  bool closed = false;
  while (answer.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd fd{worker.socket, static_cast<short>(POLLIN | (sent < total ? POLLOUT : 0)), 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    if (sent < total && (fd.revents & (POLLOUT | POLLERR | POLLHUP))) {
      const char* from =
          sent < header.size() ? header.data() + sent : recording.data() + (sent - header.size());
      const std::size_t size = sent < header.size() ? header.size() - sent : total - sent;
      const ssize_t n = send(worker.socket, from, size, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) sent = total;  // the worker stopped reading
    }
    if (fd.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[4096];
      const ssize_t n = read(worker.socket, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        closed = true;
        break;
      }
      if (n > 0 && answer.size() < 1 << 20) answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  if (!timedOut && !closed && answer.find('\n') != std::string::npos) {
    Result<Verdict> verdict = ParseVerdictJson(answer.substr(0, answer.find('\n')));
    // A worker that answers out of turn, or not in its own words, is not trusted again.
    if (answer.find('\n') + 1 != answer.size() ||
        (!verdict && verdict.error().rfind("the replay gave", 0) == 0))
      end(worker);
    return verdict;
  }

  if (timedOut) {
    end(worker);
    return Fail("the replay took too long");
  }
  // The worker went away: give it a moment to be reaped, and tell how it ended.
  const pid_t pid = worker.pid;
  int status = 0;
  pid_t reaped = 0;
  while ((reaped = waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (reaped == pid) worker.pid = -1;  // reaped: end() must not wait for it again
  end(worker);
  if (reaped != pid) return Fail("the replay took too long");
  if (WIFSIGNALED(status)) {
    if (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL)
      return Fail("the replay took too long");
    return Fail("the replay stopped with signal " + std::to_string(WTERMSIG(status)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotDrop)
    return Fail("the replay did not start: it could not give up the server's user");
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) return Fail("the replay did not start");
  return ParseVerdictJson(answer);
}

std::string VerdictJson(const Result<Verdict>& verdict) {
  if (!verdict) return json{{"error", verdict.error()}}.dump() + "\n";
  const Verdict& v = *verdict;
  json games = json::array();
  for (const FinishedGame& g : v.games) {
    games.push_back({{"game", GameName(g.game)},
                     {"score", g.score},
                     {"ended_idle", g.endedIdle},
                     {"preset", g.preset},
                     {"reset", g.reset},
                     {"inputs", g.inputs}});
  }
  return json{{"ticket", v.ticket},
              {"start_tick", v.startTick},
              {"games", games},
              {"idles", v.idles},
              {"elapsed_ticks", v.elapsedTicks},
              {"crossed_midnight", v.crossedMidnight},
              {"diverged", v.diverged}}
             .dump() +
         "\n";
}

Result<Verdict> ParseVerdictJson(std::string_view line) {
  json j = json::parse(line, nullptr, false);
  if (!j.is_object()) return Fail("the replay gave no answer");
  if (j.contains("error")) return Fail(j.value("error", "the replay failed"));
  try {
    Verdict v;
    v.ticket = j.at("ticket").get<std::string>();
    v.startTick = j.at("start_tick").get<std::uint32_t>();
    for (const json& g : j.at("games")) {
      std::optional<GameKind> kind = ParseGameName(g.at("game").get<std::string>());
      if (!kind) return Fail("the replay gave a game of no kind");
      v.games.push_back({*kind, g.at("score").get<int>(), g.at("ended_idle").get<std::uint64_t>(),
                         g.at("preset").get<bool>(), g.at("reset").get<bool>(),
                         g.value("inputs", std::string())});
    }
    v.idles = j.at("idles").get<std::uint64_t>();
    v.elapsedTicks = j.at("elapsed_ticks").get<std::uint64_t>();
    v.crossedMidnight = j.at("crossed_midnight").get<bool>();
    v.diverged = j.at("diverged").get<bool>();
    return v;
  } catch (const json::exception&) {
    return Fail("the replay gave an answer that cannot be read");
  }
}

}  // namespace marbloon::board

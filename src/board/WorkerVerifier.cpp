#include "board/WorkerVerifier.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

namespace marbloon::board {

namespace {

using nlohmann::json;

bool UnderAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

// Closes a descriptor however the call ends.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
  void reset() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

}  // namespace

Result<Verdict> WorkerVerifier::verify(std::string_view recording) {
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return Fail(std::string("no pipe: ") + std::strerror(errno));
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return Fail(std::string("no pipe: ") + std::strerror(errno));
  }
  Descriptor toChild{in[1]}, fromChild{out[0]}, childIn{in[0]}, childOut{out[1]};

  std::vector<char*> argv;
  for (const std::string& arg : worker_) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const bool limitMemory = !UnderAddressSanitizer();

  const pid_t pid = fork();
  if (pid < 0) return Fail(std::string("cannot start a replay: ") + std::strerror(errno));
  if (pid == 0) {
    // Only what is safe between fork and exec. A group of its own, so that a kill takes
    // whatever the worker started too.
    setpgid(0, 0);
    dup2(childIn.fd, 0);
    dup2(childOut.fd, 1);
    rlimit cpu{static_cast<rlim_t>(limits_.cpuSeconds), static_cast<rlim_t>(limits_.cpuSeconds)};
    setrlimit(RLIMIT_CPU, &cpu);
    if (limitMemory) {
      rlimit memory{static_cast<rlim_t>(limits_.memoryBytes),
                    static_cast<rlim_t>(limits_.memoryBytes)};
      setrlimit(RLIMIT_AS, &memory);
    }
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    execv(argv[0], argv.data());
    _exit(127);
  }
  childIn.reset();
  childOut.reset();

  // The recording goes in while the answer comes out, so that neither pipe fills and waits.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(limits_.wallSeconds);
  fcntl(toChild.fd, F_SETFL, O_NONBLOCK);
  std::size_t sent = 0;
  std::string answer;
  bool timedOut = false;
  while (fromChild.fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd fds[2] = {{fromChild.fd, POLLIN, 0}, {toChild.fd, POLLOUT, 0}};
    const int count = toChild.fd >= 0 ? 2 : 1;
    if (poll(fds, count, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    if (count == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = write(toChild.fd, recording.data() + sent, recording.size() - sent);
      if (n > 0) sent += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN) sent = recording.size();  // the worker stopped reading
      if (sent == recording.size()) toChild.reset();
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[4096];
      const ssize_t n = read(fromChild.fd, buffer, sizeof buffer);
      if (n <= 0) {
        fromChild.reset();
      } else if (answer.size() < 1 << 20) {
        answer.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  if (timedOut) kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  kill(-pid, SIGKILL);  // nothing of the worker outlives it
  if (timedOut) return Fail("the replay took too long");
  if (WIFSIGNALED(status)) {
    if (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL)
      return Fail("the replay took too long");
    return Fail("the replay stopped with signal " + std::to_string(WTERMSIG(status)));
  }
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
                     {"reset", g.reset}});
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
                         g.at("preset").get<bool>(), g.at("reset").get<bool>()});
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

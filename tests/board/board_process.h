#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace marbloon::testing {

// Starts the real marbloon-board listening on 127.0.0.1:`port`, `args` after that, its
// standard error in `log`; its pid.
inline pid_t StartBoard(int port, const std::vector<std::string>& args,
                        const std::filesystem::path& log) {
  std::vector<std::string> all = {MARBLOON_BOARD_BINARY, "--listen",
                                  "127.0.0.1:" + std::to_string(port)};
  all.insert(all.end(), args.begin(), args.end());
  // Made before the fork: the child of a threaded test only execs.
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string logPath = log.string();
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen(logPath.c_str(), "w", stderr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// The board's program copied where any user may run it, for a test that starts it as nobody:
// the build may be in a folder only its owner can enter. Removed with the object.
class BoardCopy {
 public:
  BoardCopy() {
    char made[] = "/tmp/marbloon-board-XXXXXX";
    if (mkdtemp(made) == nullptr) return;
    folder_ = made;
    std::filesystem::permissions(
        folder_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                     std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                     std::filesystem::perms::others_exec);
    program_ = folder_ / "marbloon-board";
    std::filesystem::copy_file(MARBLOON_BOARD_BINARY, program_);
  }
  ~BoardCopy() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  BoardCopy(const BoardCopy&) = delete;
  BoardCopy& operator=(const BoardCopy&) = delete;
  std::string program() const { return program_.string(); }

 private:
  std::filesystem::path folder_;
  std::filesystem::path program_;
};

// Sends `signal` to the board and waits for it to end; its wait status.
inline int EndBoard(pid_t pid, int signal) {
  kill(pid, signal);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// What a shell command wrote to its standard output (2>&1 for its errors too), and its wait
// status as pclose gives it: -1 when it did not run.
struct Said {
  int status = -1;
  std::string text;
};
inline Said ReadAllOf(const std::string& command) {
  Said said;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return said;
  std::array<char, 4096> buffer{};
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
    said.text.append(buffer.data(), n);
  said.status = pclose(pipe);
  return said;
}

// A connection to the board's `port` from `from` (an address of 127.0.0.0/8), or -1.
inline int ConnectFrom(const std::string& from, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

}  // namespace marbloon::testing

#pragma once

#include <csignal>

namespace marbloon::sdl {

// SIGINT and SIGTERM while the window is open: noted, for idle() to end the program with
// their statuses.
class SignalGuard {
 public:
  SignalGuard();
  ~SignalGuard();
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

  // The signal that came, 0 for none.
  int noted() const;

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

// SDL's video. Throws std::runtime_error when it cannot start.
class SdlSession {
 public:
  SdlSession();
  ~SdlSession();
  SdlSession(const SdlSession&) = delete;
  SdlSession& operator=(const SdlSession&) = delete;
};

}  // namespace marbloon::sdl

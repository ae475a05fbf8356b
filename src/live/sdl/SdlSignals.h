#pragma once

#include <memory>

namespace marbloon::sdl {

// SIGINT and SIGTERM while the window is open: noted, for idle() to end the program with
// their statuses. On Windows the console's Ctrl+C and Ctrl+Break stand for SIGINT and its
// closing, logging off or shutting down for SIGTERM.
class SignalGuard {
 public:
  SignalGuard();
  ~SignalGuard();
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

  // The signal that came, 0 for none.
  int noted() const;

 private:
  struct Saved;  // the handlers that were there before
  std::unique_ptr<Saved> saved_;
};

}  // namespace marbloon::sdl

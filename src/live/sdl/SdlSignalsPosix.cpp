#include <csignal>

#include "live/sdl/SdlSignals.h"

namespace marbloon::sdl {
namespace {

// A signal handler can only leave a note where the machine will find it; this is that note.
volatile std::sig_atomic_t gSignal = 0;
extern "C" void NoteSignal(int number) { gSignal = number; }

}  // namespace

struct SignalGuard::Saved {
  struct sigaction interrupt {};
  struct sigaction terminate {};
};

SignalGuard::SignalGuard() : saved_(std::make_unique<Saved>()) {
  gSignal = 0;
  struct sigaction action {};
  action.sa_handler = &NoteSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &saved_->interrupt);
  sigaction(SIGTERM, &action, &saved_->terminate);
}

SignalGuard::~SignalGuard() {
  sigaction(SIGINT, &saved_->interrupt, nullptr);
  sigaction(SIGTERM, &saved_->terminate, nullptr);
}

int SignalGuard::noted() const { return gSignal; }

}  // namespace marbloon::sdl

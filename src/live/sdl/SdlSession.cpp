#include "live/sdl/SdlSession.h"

#include <SDL.h>

#include <stdexcept>
#include <string>

namespace marbloon::sdl {

namespace {

// A signal handler can only leave a note where the machine will find it; this is that note.
volatile std::sig_atomic_t gSignal = 0;
extern "C" void NoteSignal(int number) { gSignal = number; }

}  // namespace

SignalGuard::SignalGuard() {
  gSignal = 0;
  struct sigaction action {};
  action.sa_handler = &NoteSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &oldInt_);
  sigaction(SIGTERM, &action, &oldTerm_);
}

SignalGuard::~SignalGuard() {
  sigaction(SIGINT, &oldInt_, nullptr);
  sigaction(SIGTERM, &oldTerm_, nullptr);
}

int SignalGuard::noted() const { return gSignal; }

SdlSession::SdlSession() {
  // Our own handlers give SIGINT and SIGTERM their exit statuses.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Video (and its events); the controllers start their own subsystem, and the waits leave
  // SDL's once one is plugged in, since SDL would then poll every millisecond.
  if (SDL_Init(SDL_INIT_VIDEO) != 0)
    throw std::runtime_error(std::string("cannot start SDL: ") + SDL_GetError());
}

SdlSession::~SdlSession() { SDL_Quit(); }

}  // namespace marbloon::sdl

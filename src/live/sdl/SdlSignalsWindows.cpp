#include <windows.h>

#include <atomic>
#include <csignal>

#include "live/sdl/SdlSignals.h"

namespace marbloon::sdl {
namespace {

// The console's handler runs on a thread of its own; this is where it leaves its note.
std::atomic<int> gSignal{0};

BOOL WINAPI NoteConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      gSignal = SIGINT;
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      gSignal = SIGTERM;
      // Windows ends the process as soon as this returns: the game gets the time to close
      // (it looks at the note every clock tick), then ends the process itself.
      Sleep(5000);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

struct SignalGuard::Saved {};

SignalGuard::SignalGuard() {
  gSignal = 0;
  SetConsoleCtrlHandler(&NoteConsoleEvent, TRUE);
  // Started from Explorer, the program has a console of its own that nobody reads: out of
  // sight it goes. One shared with a Command Prompt stays.
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) == 1) {
    if (HWND console = GetConsoleWindow()) ShowWindow(console, SW_HIDE);
  }
}

SignalGuard::~SignalGuard() { SetConsoleCtrlHandler(&NoteConsoleEvent, FALSE); }

int SignalGuard::noted() const { return gSignal; }

}  // namespace marbloon::sdl

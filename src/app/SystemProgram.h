#pragma once

namespace marbloon::app {

// The program's whole run as the system it is built for expects one; `program` is the run
// itself, returning its status.
//
// On Windows the program is a GUI program, so that a double-click flashes no console: its
// output goes to the console it was started from when there is one, or wherever that console
// redirected it; and an error that ends a run a player started (the window, or any run without
// a console) is also shown in a message box and appended to the log,
// %LOCALAPPDATA%\Marbloon\marbloon.log.
int RunAsTheSystemExpects(int argc, char** argv, int (*program)(int argc, char** argv));

}  // namespace marbloon::app

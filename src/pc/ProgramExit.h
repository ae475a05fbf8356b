#pragma once

namespace marbloon::pc {

// Thrown to end the program the way DOS did: at once, with a status. main() catches it,
// so tests can end a run and still check what happened.
struct ProgramExit {
  int status = 0;
};

}  // namespace marbloon::pc

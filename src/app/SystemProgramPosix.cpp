#include "app/SystemProgram.h"

namespace marbloon::app {

// A terminal shows standard error as it is.
int RunAsTheSystemExpects(int argc, char** argv, int (*program)(int argc, char** argv)) {
  return program(argc, argv);
}

}  // namespace marbloon::app

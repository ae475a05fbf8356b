// The graphics may not use the best scores: this must not compile.
#include "scores/HighScores.h"

int ProbeForbidden() { return 0; }

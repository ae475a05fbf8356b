// The graphics may use the PC.
#include "pc/Machine.h"

int ProbeAllowed() { return marbloon::pc::kScreenWidth; }

#pragma once

#include <cerrno>

// Windows's C library has no errno value for a full disk quota; the Windows file system reports
// one as this, Linux's number, so the game words it as it does there.
#ifndef EDQUOT
#define EDQUOT 122
#endif

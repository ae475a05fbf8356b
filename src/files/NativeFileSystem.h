#pragma once

// The file system of the system the program runs on.
#ifdef _WIN32
#include "files/WindowsFileSystem.h"
#else
#include "files/FileSystem.h"
#endif

namespace marbloon::files {

#ifdef _WIN32
using NativeFileSystem = WindowsFileSystem;
#else
using NativeFileSystem = PosixFileSystem;
#endif

}  // namespace marbloon::files

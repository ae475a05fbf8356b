#pragma once

#include <string>

namespace marbloon {

// The system's side of reading an input file whole (base/InputFile.cpp); one source per
// system.

// Opens `path` to read in binary, without waiting on a FIFO that has no writer; -1 with errno
// set when it cannot.
int OpenInputWithoutWaiting(const std::string& path);

// Whether `path` is a folder, for the message when it cannot be opened: Windows opens no
// folder as a file and says only "Permission denied".
bool IsFolder(const std::string& path);

// Lets reads of what OpenInputWithoutWaiting opened wait again; false with errno set.
bool LetReadsWait(int fd);

// Standard input, read in binary.
int StandardInputInBinary();

// Whether `mode` (of fstat) is a socket; Windows has no socket files.
bool IsSocket(unsigned mode);

}  // namespace marbloon

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "base/InputFileSystem.h"
#include "base/WideText.h"

namespace marbloon {

// Opening a file does not wait on Windows; binary, or the C library would drop every 13 byte
// before a 10.
int OpenInputWithoutWaiting(const std::string& path) {
  return _wopen(Widen(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool LetReadsWait(int) { return true; }

int StandardInputInBinary() {
  _setmode(_fileno(stdin), _O_BINARY);
  return _fileno(stdin);
}

bool IsSocket(unsigned) { return false; }

}  // namespace marbloon

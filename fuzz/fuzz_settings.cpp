// Any settings file must be read or refused with one line that names one of its lines and
// shows no control byte raw, never crash; what is read must be settings the window can take.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "run/Settings.h"

namespace {

using marbloon::run::ReadSettings;
using marbloon::run::Settings;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool HasControl(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  return false;
}

void CheckRead(const Settings& s) {
  Check(s.window.scale >= 0 && s.window.scale <= 16);
  Check(s.window.volume >= 0 && s.window.volume <= 100);
  Check(s.player.size() <= 126 && !HasControl(s.player));
  Check(s.dataDir.empty() || !s.xdgData);
  Check(s.dataDir.empty() == s.dataDirWhere.empty());
  for (marbloon::live::PlayAction action : marbloon::live::kPlayActions)
    Check(!s.window.keys.keys(action).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  marbloon::Result<Settings> read = ReadSettings(text, "f.toml");
  if (read) {
    CheckRead(*read);
    return 0;
  }
  const std::string& error = read.error();
  Check(!HasControl(error));
  const std::string prefix = "f.toml:";
  Check(error.compare(0, prefix.size(), prefix) == 0);
  std::size_t at = prefix.size();
  std::size_t line = 0;
  while (at < error.size() && error[at] >= '0' && error[at] <= '9')
    line = line * 10 + static_cast<std::size_t>(error[at++] - '0');
  Check(at > prefix.size() && error.compare(at, 2, ": ") == 0 && error.size() > at + 2);
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  Check(line >= 1 && line <= lines);
  return 0;
}

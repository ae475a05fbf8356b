#pragma once

#include <string>
#include <string_view>

#include "base/Result.h"
#include "live/WindowOptions.h"

namespace marbloon::live {

// The settings a browser page keeps in its local storage, one "name=value" a line, and the
// changes its settings panel asks for. Names, values and key names are the settings file's,
// read by the same rules: volume, mute, pause-on-focus-loss, crt and keys.ACTION (key names
// with a space between them).
class PageSettings {
 public:
  // Reads what the page stored: a line that cannot be read keeps its setting's default, and
  // a keys line that cannot keeps every key at its default. The first problem, or "".
  std::string load(std::string_view text);

  // A change from the panel: a stored line ("volume=40"), "add ACTION CODE KEY" (a press as
  // the browser names it, KeyboardEvent.code and .key), "add ACTION pad:x" (a gamepad's
  // button by its name), "remove ACTION NAME" or "defaults".
  // A refusal changes nothing.
  Status change(std::string_view command);

  // Every setting, as the page stores them.
  std::string text() const;
  const WindowOptions& options() const { return options_; }

 private:
  WindowOptions options_;
};

}  // namespace marbloon::live

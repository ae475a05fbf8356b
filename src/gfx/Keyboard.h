#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "gfx/Clock.h"
#include "gfx/Screen.h"
#include "pc/Machine.h"

namespace marbloon::gfx {

// The keyboard as the game reads it: one key at a time, and typed lines echoed on the screen
// at its cursor (LineInput.cpp). Every read is a poll of the clock's rule.
class Keyboard {
 public:
  // Longest line that line input takes; a key past it beeps and is not echoed.
  static constexpr std::size_t kMaxInputLine = 255;

  Keyboard(pc::Machine& machine, Screen& screen, Clock& clock);

  std::string PollKey();
  void WaitForKey();
  float InputNumber(std::string_view prompt);
  std::string InputText(std::string_view prompt);

 private:
  std::string ReadLine();

  pc::KeyboardPort port_;
  Screen& screen_;
  Clock& clock_;
};

}  // namespace marbloon::gfx

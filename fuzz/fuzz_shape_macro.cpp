// Any macro text must run to its end without touching memory outside the screen, and the
// interpreter must treat letters alike in both cases and carry its pen from one macro to the
// next.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "gfx/DrawCommon.h"
#include "gfx/Screen.h"
#include "pc/Machine.h"
#include "pc/VirtualMachine.h"

namespace {

using marbloon::gfx::Screen;
using marbloon::pc::VirtualMachine;

// Bigger inputs say nothing new and only slow the run down: every fill may cover the screen.
constexpr std::size_t kMaxInput = 4096;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

struct Run {
  VirtualMachine machine;
  marbloon::gfx::Clock clock{machine};
  Screen screen{machine, clock};
  Run() { screen.SetGraphicsMode(); }
};

// Eight pixels at a time: a per-pixel compare would cost more than the macro itself.
bool AllColorNumbers(const marbloon::pc::Framebuffer& fb) {
  static_assert(sizeof(fb) % sizeof(std::uint64_t) == 0);
  std::uint64_t high = 0;
  for (std::size_t i = 0; i < fb.size(); i += sizeof(std::uint64_t)) {
    std::uint64_t eight;
    std::memcpy(&eight, fb.data() + i, sizeof eight);
    high |= eight;
  }
  return (high & 0xF0F0F0F0F0F0F0F0ULL) == 0;
}

// What a macro may change, and the state around it that it must leave alone.
void CheckSane(const Run& run) {
  // The framebuffer sits inside the machine, so a stray write past it lands in a neighbour that
  // ASan cannot see; a pixel outside 0-15 or a changed palette gives it away.
  Check(AllColorNumbers(run.machine.framebuffer()));
  Check(run.machine.palette() == marbloon::pc::kDefaultPalette);
  Check(run.machine.idleCount() == 0);  // drawing never waits
  Check(std::abs(run.screen.penX()) <= marbloon::gfx::kCoordinateLimit);
  Check(std::abs(run.screen.penY()) <= marbloon::gfx::kCoordinateLimit);
  Check(run.screen.penColor() >= 0 && run.screen.penColor() < 16);
  // Macros draw; they never move the text cursor or change the text colour.
  Check(run.screen.cursorRow() == 1 && run.screen.cursorColumn() == 1);
  Check(run.screen.textColor() == 15);
}

bool SameResult(const Run& a, const Run& b) {
  return a.machine.framebuffer() == b.machine.framebuffer() && a.screen.penX() == b.screen.penX() &&
         a.screen.penY() == b.screen.penY() && a.screen.penColor() == b.screen.penColor();
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A place where the text may be cut in two macros without changing its meaning: a command
// letter starts there, and no B or N prefix is left waiting before it (a prefix ends with its
// macro). npos when there is none at or after `from`.
std::size_t CutAtOrAfter(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (!IsLetter(text[i])) continue;
    std::size_t j = i;
    while (j > 0 && (text[j - 1] == ' ' || text[j - 1] == '\t')) --j;
    const char before =
        j > 0 ? static_cast<char>(std::toupper(static_cast<unsigned char>(text[j - 1]))) : '\0';
    if (before != 'B' && before != 'N') return i;
  }
  return std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return -1;  // keep out of the corpus
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto whole = std::make_unique<Run>();
  whole->screen.RunShapeMacro(text);
  CheckSane(*whole);

  // The same text upper-cased, cut in two at a place chosen by the input.
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const std::size_t cut = CutAtOrAfter(upper, size > 0 ? data[0] % size : 0);
  auto parts = std::make_unique<Run>();
  if (cut == std::string_view::npos) {
    parts->screen.RunShapeMacro(upper);
  } else {
    parts->screen.RunShapeMacro(std::string_view(upper).substr(0, cut));
    CheckSane(*parts);
    parts->screen.RunShapeMacro(std::string_view(upper).substr(cut));
  }
  CheckSane(*parts);
  Check(SameResult(*whole, *parts));
  return 0;
}

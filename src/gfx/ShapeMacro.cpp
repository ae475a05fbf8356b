/*
 * Runs a shape macro, a text of one-letter commands with optional numbers, as lines and fills made
 * from a pen. RunShapeMacro takes a letter at a time from MacroReader, works out where the pen
 * goes and calls DrawLine or Fill. The pen's point and colour belong to Screen, so a macro goes on
 * from where the last one stopped unless ClearScreen came between.
 */
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "gfx/DrawCommon.h"
#include "gfx/Screen.h"

// The shape-macro interpreter: moves, B and N prefixes, colour and fill.

namespace marbloon::gfx {

namespace {

// Walks the macro text. Blanks and tabs never matter, so every read skips them first.
class MacroReader {
 public:
  explicit MacroReader(std::string_view text) : text_(text) {}

  // Also moves past blanks to the command letter, which TakeLetter relies on, as it skips none
  // itself.
  bool AtEnd() {
    SkipBlanks();
    return pos_ >= text_.size();
  }

  // The next character, upper-cased; call only when !AtEnd().
  char TakeLetter() {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(text_[pos_++])));
  }

  bool SignNext() {
    SkipBlanks();
    return pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-');
  }

  // An optional sign and decimal digits, held to kCoordinateLimit. Nothing is taken when no
  // digit follows.
  std::optional<int> TakeNumber() {
    SkipBlanks();
    const std::size_t start = pos_;
    bool negative = false;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
      negative = text_[pos_] == '-';
      ++pos_;
      SkipBlanks();
    }
    if (pos_ >= text_.size() || !IsDigit(text_[pos_])) {
      // Gives the sign back too, so in "R-X" the R moves by 1 and the '-' is then read as a
      // command and passed over.
      pos_ = start;
      return std::nullopt;
    }
    int value = 0;
    while (pos_ < text_.size() && IsDigit(text_[pos_])) {
      // Held after each digit, so value * 10 + 9 stays near ten million and a long run of digits
      // cannot overflow.
      value = std::min(value * 10 + (text_[pos_] - '0'), kCoordinateLimit);
      ++pos_;
    }
    return negative ? -value : value;
  }

  bool TakeComma() {
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == ',') {
      ++pos_;
      return true;
    }
    return false;
  }

 private:
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  void SkipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

int Clamp(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, -kCoordinateLimit, kCoordinateLimit));
}

}  // namespace

void Screen::RunShapeMacro(std::string_view text) {
  MacroReader reader(text);
  bool noDraw = false;       // B: move without drawing
  bool returnAfter = false;  // N: come back to the start point after the move
  // Takes 64-bit targets so that pen plus distance is summed in full before Clamp brings it back
  // into range.
  auto move = [&](std::int64_t x, std::int64_t y) {
    const int tx = Clamp(x), ty = Clamp(y);
    if (!noDraw) DrawLine(penX_, penY_, tx, ty, penColor_);
    if (!returnAfter) {
      penX_ = tx;
      penY_ = ty;
    }
  };

  while (!reader.AtEnd()) {
    const char command = reader.TakeLetter();
    int dx = 0, dy = 0;
    switch (command) {
      case 'B':
        noDraw = true;
        // Goes straight to the next command, past the reset at the loop's end, so prefixes add up:
        // "BNR5" has both set for the R.
        continue;
      case 'N':
        returnAfter = true;
        continue;
      case 'U':
        dx = 0, dy = -1;
        break;
      case 'D':
        dx = 0, dy = 1;
        break;
      case 'L':
        dx = -1, dy = 0;
        break;
      case 'R':
        dx = 1, dy = 0;
        break;
      case 'E':
        dx = 1, dy = -1;
        break;
      case 'F':
        dx = 1, dy = 1;
        break;
      case 'G':
        dx = -1, dy = 1;
        break;
      case 'H':
        dx = -1, dy = -1;
        break;
      case 'M': {
        // Looked at before TakeNumber consumes the sign. The sign of x decides for both: from
        // 10,10 "M+5,3" goes to 15,13, but "M5,-3" goes to the point 5,-3.
        const bool relative = reader.SignNext();
        const std::optional<int> x = reader.TakeNumber();
        if (!x || !reader.TakeComma()) break;
        const std::optional<int> y = reader.TakeNumber();
        if (!y) break;
        if (relative)
          move(std::int64_t{penX_} + *x, std::int64_t{penY_} + *y);
        else
          move(*x, *y);
        break;
      }
      case 'C':
        if (const std::optional<int> c = reader.TakeNumber()) penColor_ = ColorIndex(*c);
        break;
      case 'P': {
        const std::optional<int> f = reader.TakeNumber();
        if (!f) break;
        std::optional<int> b;
        if (reader.TakeComma()) b = reader.TakeNumber();
        // Without a border number the fill colour is the border: "P4" acts as "P4,4".
        Fill(penX_, penY_, *f, b.value_or(*f));
        break;
      }
      default:
        break;  // anything else is passed over
    }
    if (dx != 0 || dy != 0) {
      // A missing number means one step, and a negative one turns the direction round: "U-5" moves
      // down 5. "E4" from 9,7 ends at 13,3.
      const std::int64_t n = reader.TakeNumber().value_or(1);
      move(penX_ + dx * n, penY_ + dy * n);
    }
    // A prefix lasts for one command, even one that does not move: in "BC4R5" the C uses up the B
    // and the R draws.
    noDraw = false;
    returnAfter = false;
  }
}

}  // namespace marbloon::gfx

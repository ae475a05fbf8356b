/*
 * Reads a typed line, echoing it on the screen, and turns it into a number or a text. InputNumber
 * and InputText print the prompt, take a line from ReadLine and hand it to their parser, then
 * begin again at the prompt when the parser returns nothing. The parsers use neither keyboard nor
 * screen and work on the string alone. ReadLine keeps the line and the screen cells of its echo in
 * step, so that erasing works across wrapped and scrolled rows.
 */
#include "gfx/LineInput.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "gfx/Keyboard.h"

namespace marbloon::gfx {

namespace {

constexpr std::uint8_t kBackspace = 8;
constexpr std::uint8_t kEnter = 13;
constexpr std::uint8_t kEscape = 27;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<float> ParseNumberLine(std::string_view line) {
  const std::string_view s = TrimBlanks(line);
  if (s.empty()) return 0.0f;

  // Checked by hand so that strtod sees only one number as a typed line may give it: a sign,
  // digits with at most one point, an exponent after E or D, a ! or # type mark.
  std::string normal;
  std::size_t i = 0;
  if (s[i] == '+' || s[i] == '-') normal += s[i++];
  int digits = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    if (IsDigit(s[i])) {
      ++digits;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
    normal += s[i];
  }
  // A digit is required on one side of the point: "5." and ".5" pass, "-", "." and "E5" do not.
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'E' || s[i] == 'e' || s[i] == 'D' || s[i] == 'd')) {
    // D is rewritten as e because strtod does not know it: "1D3" reaches it as "1e3" and gives
    // 1000.
    normal += 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) normal += s[i++];
    int exponentDigits = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i, ++exponentDigits) normal += s[i];
    if (exponentDigits == 0) return std::nullopt;
  }
  if (i < s.size() && (s[i] == '!' || s[i] == '#')) ++i;
  if (i != s.size()) return std::nullopt;

  const float value = static_cast<float>(std::strtod(normal.c_str(), nullptr));
  // "1E39" is past a float's range and is asked again, while "1E-50" shrinks to 0 and is accepted.
  if (std::isinf(value)) return std::nullopt;
  return value;
}

std::optional<std::string> ParseTextLine(std::string_view line) {
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  if (!line.empty() && line.front() == '"') {
    line.remove_prefix(1);
    const std::size_t close = line.find('"');
    // With no closing quote the rest is taken as it stands, commas and trailing blanks included.
    if (close == std::string_view::npos) return std::string(line);
    if (!TrimBlanks(line.substr(close + 1)).empty()) return std::nullopt;
    return std::string(line.substr(0, close));
  }
  if (line.find(',') != std::string_view::npos) return std::nullopt;
  while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
  return std::string(line);
}

std::string Keyboard::ReadLine() {
  struct Echoed {
    int row;
    int column;
    std::uint64_t scrolledBefore;  // the screen's scrolledRows() when it was echoed
  };
  std::string line;
  // One entry for each character of line; the two are pushed and popped together.
  std::vector<Echoed> cells;
  // True while the cursor has moved on to the next row after column 80 with nothing typed
  // there: Enter must not move it down again.
  bool wrapped = false;

  auto newLine = [&] { screen_.PrintText("", true); };
  // Makes a pending wrap at once. Otherwise the cursor would be drawn in column 80, over the
  // character just echoed there.
  auto settleWrap = [&] {
    if (screen_.wrapPending()) {
      newLine();
      wrapped = true;
    }
  };
  auto cursor = [&](bool shown) { screen_.DrawAtCursor(shown ? '_' : ' '); };

  settleWrap();
  const bool startedWrapped = wrapped;
  cursor(true);
  for (;;) {
    const std::string key = PollKey();
    if (key.size() != 1) continue;  // nothing waiting, or an extended key
    const auto c = static_cast<std::uint8_t>(key[0]);

    if (c == kEnter) {
      cursor(false);
      if (!wrapped) newLine();
      return line;
    }
    if (c == kBackspace || c == kEscape) {
      // The length to cut back to: 0 for Escape, one less for Backspace. The empty line is tested
      // first because size() - 1 would wrap round.
      const std::size_t keep = (c == kEscape || line.empty()) ? 0 : line.size() - 1;
      if (line.size() == keep) continue;
      cursor(false);
      while (line.size() > keep) {
        const Echoed cell = cells.back();
        cells.pop_back();
        line.pop_back();
        // A scroll since the echo moved the cell up.
        const auto shift = static_cast<int>(screen_.scrolledRows() - cell.scrolledBefore);
        // A cell echoed on row 25 is on row 24 after one scroll. Below 1 it has left the screen,
        // so its character is dropped from the line but nothing is drawn.
        const int row = cell.row - shift;
        screen_.SetTextPosition(std::max(1, row), cell.column);
        if (row >= 1) screen_.DrawAtCursor(' ');
      }
      wrapped = line.empty() && startedWrapped;
      cursor(true);
      continue;
    }
    if (c < 32) continue;
    if (line.size() >= kMaxInputLine) {
      screen_.Beep();
      continue;
    }
    // Noted before the echo, since PrintText moves the cursor and settleWrap may scroll.
    cells.push_back({screen_.cursorRow(), screen_.cursorColumn(), screen_.scrolledRows()});
    screen_.PrintText(key, false);
    line += static_cast<char>(c);
    wrapped = false;
    settleWrap();
    cursor(true);
  }
}

float Keyboard::InputNumber(std::string_view prompt) {
  const std::string shown = std::string(prompt) + "? ";
  for (;;) {
    screen_.PrintText(shown, false);
    if (auto value = ParseNumberLine(ReadLine())) return *value;
    screen_.PrintText("Redo from start", true);
  }
}

std::string Keyboard::InputText(std::string_view prompt) {
  for (;;) {
    screen_.PrintText(prompt, false);
    if (auto text = ParseTextLine(ReadLine())) return *text;
    screen_.PrintText("Redo from start", true);
  }
}

}  // namespace marbloon::gfx

// Any typed line must give one text or a request to type it again; the text must come from the
// line itself, and quoting an accepted text must give it back.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gfx/LineInput.h"

namespace {

using marbloon::gfx::ParseTextLine;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool Has(std::string_view s, char c) { return s.find(c) != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> text = ParseTextLine(line);

  // Only a comma or a quote can make a line be asked again.
  if (!text) Check(Has(line, ',') || Has(line, '"'));
  if (!Has(line, ',') && !Has(line, '"')) Check(text == std::string(Trim(line)));

  // Leading blanks never count.
  Check(ParseTextLine(" \t" + std::string(line)) == text);

  if (!text) return 0;
  Check(text->size() <= line.size());
  std::string_view opened = line;
  while (!opened.empty() && IsBlank(opened.front())) opened.remove_prefix(1);
  if (!opened.empty() && opened.front() == '"') {
    Check(!Has(*text, '"'));
    Check(opened.substr(1, text->size()) == *text);  // the characters between the quotes
  } else {
    Check(*text == Trim(*text));
    Check(!Has(*text, ','));
    Check(line.find(*text) != std::string_view::npos);
  }

  // Quoting an accepted text gives it back, with or without blanks after the closing quote.
  if (!Has(*text, '"')) {
    Check(ParseTextLine("\"" + *text + "\"") == text);
    Check(ParseTextLine("  \"" + *text + "\" \t") == text);
    // With no closing quote the text runs to the end of the line.
    if (text->empty() || !IsBlank(text->back())) Check(ParseTextLine("\"" + *text) == text);
  }
  return 0;
}

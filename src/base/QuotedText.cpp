/*
 * Makes text fit for one line of a message by writing control bytes as \xNN; the public functions
 * share one loop and differ in quotes, length limit and the treatment of high bytes.
 */
#include "base/QuotedText.h"

namespace marbloon {
namespace {

// `maxShown` counts bytes of input, not output: 40 newlines come out as 160 characters.
std::string Shown(std::string_view text, QuoteBytes bytes, std::size_t maxShown) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < maxShown; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    bool foreign = c < 32 || c == 127 || (bytes == QuoteBytes::kAsciiOnly && c > 127);
    if (foreign) {
      out += "\\x";
      // High half first: a newline, 10, becomes \x0a.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text.size() > maxShown) out += "...";
  return out;
}

std::string Quote(std::string_view text, QuoteBytes bytes, std::size_t maxShown) {
  return "\"" + Shown(text, bytes, maxShown) + "\"";
}

}  // namespace

std::string QuoteForMessage(std::string_view text, QuoteBytes bytes) {
  return Quote(text, bytes, 40);
}

std::string QuotePath(std::string_view path) {
  return Quote(path, QuoteBytes::kKeepHigh, path.size());
}

std::string ShowControls(std::string_view text) {
  return Shown(text, QuoteBytes::kKeepHigh, text.size());
}

}  // namespace marbloon

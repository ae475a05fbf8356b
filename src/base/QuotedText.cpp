#include "base/QuotedText.h"

namespace marbloon {

std::string QuoteForMessage(std::string_view text, QuoteBytes bytes) {
  constexpr std::size_t kMaxShown = 40;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size() && i < kMaxShown; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    bool foreign = c < 32 || c == 127 || (bytes == QuoteBytes::kAsciiOnly && c > 127);
    if (foreign) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text.size() > kMaxShown) out += "...";
  return out + "\"";
}

}  // namespace marbloon

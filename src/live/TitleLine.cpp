/*
 * Builds the title text from the board's news, cut to a character count without splitting a UTF-8
 * sequence, and the ghost's caption, either of which may be empty.
 */
#include "live/TitleLine.h"

namespace marbloon::live {

namespace {

constexpr std::size_t kMostNews = 56;
constexpr std::string_view kEllipsis = "\xe2\x80\xa6";  // "…"

// UTF-8 continuation bytes look like 10xxxxxx; skipping them counts code points, not bytes.
bool Continues(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string ShortLine(std::string_view text, std::size_t most) {
  std::size_t characters = 0;
  std::size_t cut = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (Continues(text[i])) continue;
    // Only a provisional cut: text of exactly `most` characters never uses it and comes back
    // whole.
    if (characters == most - 1) cut = i;  // room for the ellipsis
    if (++characters > most) {
      std::string_view kept = text.substr(0, cut);
      // A blank in the last quarter makes a cleaner end than a word cut in two.
      const std::size_t blank = kept.rfind(' ');
      // With 55 ASCII characters kept, a blank counts from index 41 on.
      if (blank != std::string_view::npos && blank >= kept.size() * 3 / 4)
        kept = kept.substr(0, blank);
      while (!kept.empty() && (kept.back() == ' ' || kept.back() == ',' || kept.back() == ':'))
        kept.remove_suffix(1);
      return std::string(kept) + std::string(kEllipsis);
    }
  }
  return std::string(text);
}

std::string TitleLine(std::string_view boardNews, std::string_view ghostCaption) {
  std::string line;
  if (!boardNews.empty()) line = "board: " + ShortLine(boardNews, kMostNews);
  if (!ghostCaption.empty()) line += (line.empty() ? "" : " | ") + std::string(ghostCaption);
  return line;
}

}  // namespace marbloon::live

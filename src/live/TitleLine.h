#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace marbloon::live {

// What the window's title says beside the game's name while it plays: the board's newest news
// and the ghost's score, each kept short enough that a window manager shows it whole at the
// smallest window; the whole of the news goes to standard error.
std::string TitleLine(std::string_view boardNews, std::string_view ghostCaption);

// `text` cut to at most `most` characters (UTF-8), at a blank where one is near, with "…"
// for what was left out.
std::string ShortLine(std::string_view text, std::size_t most);

}  // namespace marbloon::live

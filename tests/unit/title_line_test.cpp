#include <gtest/gtest.h>

#include "live/TitleLine.h"

namespace marbloon::live {
namespace {

TEST(TitleLine, TheBoardsNewsAndTheGhostEachKeptShort) {
  struct Case {
    const char* news;
    const char* caption;
    const char* title;
  } cases[] = {
      {"", "", ""},
      {"timed 1000, 1st today", "", "board: timed 1000, 1st today"},
      {"", "ghost Ann 5800", "ghost Ann 5800"},
      {"timed 1000, 1st today", "ghost Ann 5800", "board: timed 1000, 1st today | ghost Ann 5800"},
      // Cut at a blank near the end, never inside a word, nor after a comma or a colon.
      {"cannot reach the board at http://127.0.0.1:9: it does not answer (no server there, or "
       "no network), so this run cannot count",
       "", "board: cannot reach the board at http://127.0.0.1:9: it does\xe2\x80\xa6"},
      {"the ticket had expired: play goes on for a new one", "",
       "board: the ticket had expired: play goes on for a new one"},
  };
  for (const Case& c : cases) EXPECT_EQ(TitleLine(c.news, c.caption), c.title) << c.news;
}

TEST(TitleLine, ACutCountsCharactersAndNeverSplitsOne) {
  EXPECT_EQ(ShortLine("abcdef", 6), "abcdef");
  EXPECT_EQ(ShortLine("abcdefg", 6), "abcde\xe2\x80\xa6");
  // Five two-byte letters and more: the cut falls between letters, never inside one.
  EXPECT_EQ(ShortLine("\xc3\xab\xc3\xab\xc3\xab\xc3\xab\xc3\xab\xc3\xab\xc3\xab", 6),
            "\xc3\xab\xc3\xab\xc3\xab\xc3\xab\xc3\xab\xe2\x80\xa6");
  EXPECT_EQ(ShortLine("no words to cut at here", 10), "no words\xe2\x80\xa6");
}

}  // namespace
}  // namespace marbloon::live

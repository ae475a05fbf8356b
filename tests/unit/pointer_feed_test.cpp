/*
 * Checks how queued mouse button changes are released one at a time, each held until the game has
 * read the mouse driver, and when play may hold the pointer. The feed has no clock of its own:
 * tests pass the time in with each call, so limits can be hit exactly.
 */
#include <gtest/gtest.h>

#include "live/PointerFeed.h"

namespace marbloon::live {

namespace {

// Mouse driver function numbers: 0 resets the driver, 3 reads position and buttons.
constexpr std::uint16_t kReset = 0;
constexpr std::uint16_t kRead = 3;

TEST(PointerFeed, AClickReachesTheDriverOneChangePerRead) {
  PointerFeed feed;
  feed.queueButtons(1);
  feed.queueButtons(0);
  ASSERT_EQ(feed.takeDueButtons(), std::optional<std::uint16_t>(1));
  // The release waits until the game has seen the press.
  EXPECT_FALSE(feed.takeDueButtons().has_value());
  EXPECT_TRUE(feed.buttonsPending());
  feed.noteDriverCall(kRead, 0);
  EXPECT_EQ(feed.takeDueButtons(), std::optional<std::uint16_t>(0));
  EXPECT_FALSE(feed.buttonsPending());
}

TEST(PointerFeed, MotionAppliedSinceTheLastReadHoldsBackTheButtons) {
  PointerFeed feed;
  feed.noteInputApplied();  // the pointer moved: the click must be seen where it went
  feed.queueButtons(2);
  EXPECT_FALSE(feed.buttonsDue());
  feed.noteDriverCall(kRead, 0);
  EXPECT_TRUE(feed.buttonsDue());
}

TEST(PointerFeed, AnUnchangedStateQueuesNothing) {
  PointerFeed feed;
  feed.queueButtons(0);
  EXPECT_FALSE(feed.buttonsPending());
  feed.queueButtons(3);
  // A state is compared with the last one queued, which starts as 0, so the repeated 3 adds
  // nothing and a single take empties the queue.
  feed.queueButtons(3);
  ASSERT_TRUE(feed.takeDueButtons().has_value());
  EXPECT_FALSE(feed.buttonsPending());
}

TEST(PointerFeed, PlayHoldsThePointerOnlySoonAfterADriverReset) {
  struct Case {
    const char* what;
    bool installed, shown, focused, reset;
    std::uint64_t now;
    bool wants;
  };
  // The first row meets every condition, and each later row breaks just one. With the reset at
  // 1000, 1199 is 199 after it and still counts as play, while 1200 is already too late.
  const Case cases[] = {
      {"in play", true, false, true, true, 1199, true},
      {"a pass overdue: paused", true, false, true, true, 1200, false},
      {"pointer shown: a menu", true, true, true, true, 1100, false},
      {"window without focus", true, false, false, true, 1100, false},
      {"no driver", false, false, true, true, 1100, false},
      {"never reset", true, false, true, false, 1100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PointerFeed feed;
    if (c.reset) feed.noteDriverCall(kReset, 1000);
    EXPECT_EQ(feed.playWantsPointer(c.installed, c.shown, c.focused, c.now), c.wants);
  }
}

}  // namespace
}  // namespace marbloon::live

/*
 * Checks settings kept as lines of name=value: read by load(), altered one command at a time by
 * change(), and written out whole by text(). load() answers with the problem it met, or an empty
 * string, and still applies what it can; change() either applies its command or refuses it and
 * leaves everything as it was. The tests close the circle between the three, since whatever text()
 * writes must load again without a problem. Keys get the most cases, because one key may serve
 * only one action and an action may not be left without any.
 */
#include <gtest/gtest.h>

#include <string>

#include "live/web/core/PageSettings.h"

namespace marbloon::live {
namespace {

// Compared as one string, so it fixes the order of the lines, the order of the keys within a line
// and the newline at the end.
const std::string kDefaults =
    "volume=100\nmute=false\npause-on-focus-loss=true\ncrt=none\nkeys.left=4 kp4 left\n"
    "keys.right=6 kp6 right\nkeys.fire=0 kp0 space\nkeys.pause=p\nkeys.leave=q\n";

// The action's keys in their stored order, joined by single spaces as in a keys line: "4 kp4 left"
// for the default left. An action without keys would give an empty string.
std::string Keys(const PageSettings& settings, PlayAction action) {
  std::string names;
  for (const KeyBinding& key : settings.options().keys.keys(action))
    names += (names.empty() ? "" : " ") + KeyName(key);
  return names;
}

TEST(PageSettings, NothingStoredIsTheDefaultsAndTheTextReadsBack) {
  PageSettings settings;
  EXPECT_EQ(settings.load(""), "");
  EXPECT_TRUE(settings.options() == WindowOptions{});
  EXPECT_EQ(settings.text(), kDefaults);

  PageSettings changed;
  // Line ends of both kinds, a blank line and an order that text() does not use: all of it must
  // load without a problem.
  ASSERT_EQ(changed.load("volume=35\r\nmute=true\ncrt=scanlines\nkeys.left=a\nkeys.fire=lctrl\n\n"
                         "pause-on-focus-loss=false\n"),
            "");
  PageSettings again;
  // The checks below look at "again", which has seen only the output of text(), so each value has
  // been through reading, writing and reading once more.
  EXPECT_EQ(again.load(changed.text()), "");
  EXPECT_TRUE(again.options() == changed.options());
  EXPECT_EQ(again.options().volume, 35);
  EXPECT_TRUE(again.options().mute);
  EXPECT_FALSE(again.options().pauseOnFocusLoss);
  EXPECT_EQ(again.options().crt, Crt::kScanlines);
  EXPECT_EQ(Keys(again, PlayAction::kLeft), "a");
  EXPECT_EQ(Keys(again, PlayAction::kRight), "6 kp6 right") << "an action left out keeps its own";
  EXPECT_EQ(Keys(again, PlayAction::kFire), "lctrl");
}

// What a bad line changes: its own setting goes back to the default, the rest stands; a bad
// keys line puts every key back, as keys that half apply would surprise more.
TEST(PageSettings, ABadStoredValueKeepsItsDefaultAndIsSaid) {
  // Each text holds mute=true as its good line, sometimes before the bad line and sometimes after
  // it, so loading must neither stop at a problem nor undo what came earlier. In the last case the
  // first mute stands and the second is only reported.
  struct Case {
    const char* what;
    const char* text;
    const char* problem;
  } cases[] = {
      {"volume over 100", "volume=120\nmute=true",
       "volume wants a whole number from 0 to 100, not \"120\""},
      {"volume not a number", "mute=true\nvolume=-1",
       "volume wants a whole number from 0 to 100, "
       "not \"-1\""},
      {"an empty volume", "volume=\nmute=true",
       "volume wants a whole number from 0 to 100, not "
       "nothing"},
      {"a flag", "mute=true\npause-on-focus-loss=yes",
       "pause-on-focus-loss wants true or false, "
       "not \"yes\""},
      {"a filter", "crt=glow\nmute=true", "crt wants \"none\" or \"scanlines\", not \"glow\""},
      {"an unknown setting", "scale=2\nmute=true", "unknown setting \"scale\""},
      {"an unknown action", "keys.jump=j\nmute=true", "unknown setting \"keys.jump\""},
      {"a line without a value", "mute=true\nvolume 3", "a line that sets nothing: \"volume 3\""},
      {"a setting twice", "mute=true\nmute=false", "mute is set twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PageSettings settings;
    EXPECT_EQ(settings.load(c.text), c.problem);
    EXPECT_TRUE(settings.options().mute) << "the good lines stand";
    // A bad volume is not pulled into range: -1 gives the default 100, not 0.
    EXPECT_EQ(settings.options().volume, 100);
    EXPECT_TRUE(settings.options().pauseOnFocusLoss);
    EXPECT_EQ(settings.options().crt, Crt::kNone);
  }

  // In the first three cases keys.left=a is fine by itself and must still be undone. In the last,
  // fire takes "left" while the left action, not mentioned, would keep it among its defaults, so
  // the clash is with a line that was never written.
  struct KeysCase {
    const char* what;
    const char* text;
    const char* problem;
  } keyCases[] = {
      {"a name the file does not know", "keys.left=a\nkeys.fire=jump",
       "keys.fire wants a key: a-z, 0-9"},
      {"no key at all", "keys.left=a\nkeys.fire=", "keys.fire wants one key or more"},
      {"a key with two jobs", "keys.left=a\nkeys.fire=a",
       "keys.fire: the key \"a\" is left already"},
      {"a default taken by another action", "keys.fire=left",
       "keys.left keeps its default keys, but the key \"left\" is fire already; give keys.left "
       "as well"},
  };
  for (const KeysCase& c : keyCases) {
    SCOPED_TRACE(c.what);
    PageSettings settings;
    const std::string problem = settings.load(c.text);
    // Only the beginning is compared: the expected text for an unknown key name stops partway
    // through the list of names the message gives.
    EXPECT_EQ(problem.substr(0, std::string(c.problem).size()), c.problem) << problem;
    EXPECT_TRUE(settings.options().keys == PlayKeys::Defaults());
  }
}

TEST(PageSettings, ThePanelsChangesApplyOrChangeNothing) {
  // The rows are one session and depend on their order. "add fire pad:lb" is refused because the
  // row before gave pad:lb to left, and "remove left home" because keys.left=home had just
  // replaced the whole list, making home the last key. A row put in between changes what the later
  // ones must expect.
  struct Case {
    const char* command;
    const char* refusal;  // null: it applies
    const char* left;     // the keys of left after it
    int volume;
  } cases[] = {
      {"volume=40", nullptr, "4 kp4 left", 40},
      {"volume=400", "volume wants a whole number from 0 to 100, not \"400\"", "4 kp4 left", 40},
      {"add left KeyA a", nullptr, "4 kp4 left a", 40},
      {"add left KeyA a", nullptr, "4 kp4 left a", 40},  // it has it already
      {"add left pad:lb", nullptr, "4 kp4 left a pad:lb", 40},
      {"add fire pad:lb", "the key \"pad:lb\" is left already", "4 kp4 left a pad:lb", 40},
      {"add left pad:a", "pad:a cannot be a key of play in the browser", "4 kp4 left a pad:lb", 40},
      {"add left pad:", "pad: cannot be a key of play in the browser", "4 kp4 left a pad:lb", 40},
      {"remove left pad:lb", nullptr, "4 kp4 left a", 40},
      {"add left Space  ", "the key \"space\" is fire already", "4 kp4 left a", 40},
      {"add left Minus -", "Minus cannot be a key of play in the browser", "4 kp4 left a", 40},
      {"add left F5 F5", "F5 cannot be a key of play in the browser", "4 kp4 left a", 40},
      {"add jump KeyJ j", "no key of play is called \"jump\"", "4 kp4 left a", 40},
      {"remove left kp4", nullptr, "4 left a", 40},
      {"remove left kp4", "\"kp4\" is no key of left", "4 left a", 40},
      {"keys.left=home", nullptr, "home", 40},
      {"remove left home", "left needs a key: give it another first", "home", 40},
      {"keys.left=space", "keys.left: the key \"space\" is fire already", "home", 40},
      {"zoom", "no such change: \"zoom\"", "home", 40},
      {"defaults", nullptr, "4 kp4 left", 100},
  };
  // Made once, outside the loop, so that each command meets the state the earlier ones left.
  PageSettings settings;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Status changed = settings.change(c.command);
    if (c.refusal) {
      ASSERT_FALSE(changed);
      EXPECT_EQ(changed.error(), c.refusal);
    } else {
      EXPECT_TRUE(changed) << changed.error();
    }
    // Checked after refusals as well: volume=400 must leave the 40 set by the row before it, and a
    // refused key must leave the list untouched.
    EXPECT_EQ(Keys(settings, PlayAction::kLeft), c.left);
    EXPECT_EQ(settings.options().volume, c.volume);
    // A fresh object for every row, so the stored text is judged by itself, in each state the
    // session passes through.
    PageSettings stored;
    EXPECT_EQ(stored.load(settings.text()), "") << "what the panel makes is good to store";
  }
}

}  // namespace
}  // namespace marbloon::live

// The verifier's worker processes, played by small shell commands.
#include <gtest/gtest.h>

#include "board/WorkerVerifier.h"

namespace marbloon::board {
namespace {

WorkerVerifier Worker(const std::string& script, WorkerLimits limits = {}) {
  return WorkerVerifier({"/bin/sh", "-c", script}, limits);
}

TEST(WorkerVerifier, AVerdictComesBackAsTheWorkerGaveIt) {
  Verdict v;
  v.ticket = "abc";
  v.startTick = kBoardStartTick;
  v.games = {{GameKind::kShot, 3000, 1234, false, true}};
  v.idles = 1300;
  v.elapsedTicks = 900;
  const std::string line = VerdictJson(v);
  // The worker must read all of the recording, however large, before it answers.
  WorkerVerifier worker = Worker("wc -c > /dev/null; printf '%s' '" + line + "'");
  Result<Verdict> got = worker.verify(std::string(1 << 20, 'x'));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->ticket, "abc");
  EXPECT_EQ(got->games, v.games);
  EXPECT_EQ(got->idles, 1300u);
  EXPECT_EQ(got->elapsedTicks, 900u);
}

TEST(WorkerVerifier, AWorkerThatFailsCostsOnlyItsOwnProcess) {
  WorkerLimits quick;
  quick.cpuSeconds = 1;
  quick.wallSeconds = 3;
  struct Case {
    const char* name;
    const char* script;
    const char* message;
  };
  const Case cases[] = {
      {"a reason", R"(cat > /dev/null; echo '{"error":"line 3: bad check"}')", "line 3: bad check"},
      {"spins", "while :; do :; done", "the replay took too long"},
      {"sleeps", "sleep 30", "the replay took too long"},
      {"crashes", "kill -SEGV $$", "the replay stopped with signal 11"},
      {"answers nothing", "cat > /dev/null", "the replay gave no answer"},
      {"answers rubbish", "echo '{\"ticket\": 5}'",
       "the replay gave an answer that cannot be read"},
      {"cannot start", "exit 127", "the replay did not start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerVerifier worker = Worker(c.script, quick);
    Result<Verdict> got = worker.verify("recording");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.message);
  }
}

}  // namespace
}  // namespace marbloon::board

// The verifier's worker processes, played by small shell commands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "board/ReplayVerifier.h"
#include "board/WorkerVerifier.h"

namespace marbloon::board {
namespace {

// Runs replay verification from both ends of the link between a server and its worker processes.
// Shell scripts play the worker: each reads a length on a line, then that many bytes of recording,
// and answers with a JSON verdict or an error. The tests follow one verifier through good answers,
// failures, reuse and parallel calls, then feed ServeVerifications directly through pipes. The
// limits here allow one worker, one CPU second and three wall seconds, so a stuck script ends soon
// and successive runs can meet the same process.
WorkerLimits OneWorker() {
  WorkerLimits limits;
  limits.workers = 1;
  limits.cpuSeconds = 1;
  limits.wallSeconds = 3;
  return limits;
}

WorkerVerifier Worker(const std::string& script, WorkerLimits limits = OneWorker()) {
  return WorkerVerifier({"/bin/sh", "-c", script}, limits);
}

// A worker that answers each run with the recording as its ticket and the number of runs it
// has seen as its idles; "crash" and "spin" do what they say.
constexpr const char* kCountingWorker =
    "i=0; while read n; do r=$(head -c $n); i=$((i+1)); "
    "case $r in crash) kill -SEGV $$;; spin) while :; do :; done;; esac; "
    "printf '{\"ticket\":\"%s\",\"start_tick\":0,\"games\":[],\"idles\":%d,"
    "\"elapsed_ticks\":0,\"crossed_midnight\":false,\"diverged\":false}\\n' \"$r\" $i; done";

TEST(WorkerVerifier, AVerdictComesBackAsTheWorkerGaveIt) {
  Verdict v;
  v.ticket = "abc";
  v.startTick = kBoardStartTick;
  v.games = {{GameKind::kShot, 3000, 1234, false, true}};
  v.idles = 1300;
  v.elapsedTicks = 900;
  // The JSON is pasted between single quotes in the shell script, so no value in the verdict may
  // contain a single quote.
  const std::string line = VerdictJson(v);
  // The worker must read all of the recording, however large, before it answers.
  WorkerVerifier worker =
      Worker("read n; head -c $n > /dev/null; printf '%s' '" + line + "'; sleep 30");
  // A mebibyte is more than a pipe holds by default, so the write finishes only as the worker
  // reads. The script then sleeps for 30 s, past the 3 s wall limit, so verify must take the
  // answer without waiting for the process to exit.
  Result<Verdict> got = worker.verify(std::string(1 << 20, 'x'));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->ticket, "abc");
  EXPECT_EQ(got->games, v.games);
  EXPECT_EQ(got->idles, 1300u);
  EXPECT_EQ(got->elapsedTicks, 900u);
}

TEST(WorkerVerifier, AWorkerThatFailsCostsOnlyItsOwnProcess) {
  struct Case {
    const char* name;
    const char* script;
    const char* message;
  };
  // Spinning uses up the CPU second, while sleeping uses almost no CPU and only the wall limit can
  // end it; both give the same message. Some scripts exit without reading, so verify must still
  // report how the process ended. Status 127 is what a shell gives for a command it cannot find.
  const Case cases[] = {
      {"a reason", R"(read n; head -c $n > /dev/null; echo '{"error":"line 3: bad check"}')",
       "line 3: bad check"},
      {"spins", "while :; do :; done", "the replay took too long"},
      {"sleeps", "sleep 30", "the replay took too long"},
      {"crashes", "kill -SEGV $$", "the replay stopped with signal 11"},
      {"answers nothing", "read n; head -c $n > /dev/null", "the replay gave no answer"},
      {"answers rubbish", "echo '{\"ticket\": 5}'",
       "the replay gave an answer that cannot be read"},
      {"cannot start", "exit 127", "the replay did not start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerVerifier worker = Worker(c.script);
    Result<Verdict> got = worker.verify("recording");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.message);
  }
}

TEST(WorkerVerifier, AWorkerIsKeptForTheNextRunUntilItFailsOrHasDoneItsShare) {
  WorkerLimits limits = OneWorker();
  limits.runsPerWorker = 3;
  WorkerVerifier worker = Worker(kCountingWorker, limits);
  struct Step {
    const char* recording;
    std::uint64_t runsSeen;  // by the worker that answered; 0: refused
    const char* message;
  };
  // All steps share one verifier, since the count carried between runs is what is tested. After
  // "d" the second worker has seen one run; "crash" ends it, so "e" counts from 1 again. "spin"
  // ends the third, and "f" and "g" count 1 and 2 on the fourth.
  const Step steps[] = {
      {"a", 1, ""},
      {"b", 2, ""},
      {"c", 3, ""},
      {"d", 1, ""},  // the first three were its share: a fresh worker
      {"crash", 0, "the replay stopped with signal 11"},
      {"e", 1, ""},
      {"spin", 0, "the replay took too long"},
      {"f", 1, ""},
      {"g", 2, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.recording);
    Result<Verdict> got = worker.verify(step.recording);
    if (step.runsSeen == 0) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), step.message);
    } else {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(got->ticket, step.recording);
      EXPECT_EQ(got->idles, step.runsSeen);
    }
  }
}

TEST(WorkerVerifier, RunsAtOnceEachGetTheirOwnAnswer) {
  WorkerLimits limits = OneWorker();
  limits.workers = 3;
  WorkerVerifier worker = Worker(kCountingWorker, limits);
  // One slot for each thread, sized before any starts, so the threads write without a lock. Eight
  // callers share three workers, so some must wait their turn.
  std::vector<std::string> wrong(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string mine = "run" + std::to_string(t) + "x" + std::to_string(i);
        Result<Verdict> got = worker.verify(mine);
        if (!got.ok()) {
          wrong[t] = got.error();
        } else if (got->ticket != mine) {
          wrong[t] = mine + " was answered for " + got->ticket;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& w : wrong) EXPECT_EQ(w, "");
}

TEST(WorkerVerifier, ByDefaultAThirdOfTheCoresIsLeftToTheServer) {
  struct Case {
    int cores;
    int workers;
  };
  // No machine is left without a worker, nor one of two cores or more without a core spare.
  const Case cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 3}, {6, 4}, {15, 10}, {64, 43}};
  // Two thirds of 4 is 2.67 and gives 3, and 64 gives 43 from 42.67, so the share is not cut down
  // to a whole number.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cores);
    EXPECT_EQ(DefaultWorkers(c.cores), c.workers);
  }
}

TEST(ServeVerifications, InputNotInPiecesOfItsLengthIsRefused) {
  struct Case {
    const char* name;
    std::string input;
    int status;
    const char* says;  // in the last line written
  };
  // Status 1 means the framing broke: "10\nabc" promises ten bytes and brings three. In "3\nabc"
  // the framing holds and only the recording is bad, so that is answered as an error and the
  // status stays 0.
  const Case cases[] = {
      {"nothing", "", 0, ""},
      {"not a recording", "3\nabc", 0, "not a Marbloon recording"},
      {"no length", "abc\n", 1, "the replay was sent in pieces"},
      {"cut short", "10\nabc", 1, "the replay was sent in pieces"},
      {"too long a length", "1234567890\n", 1, "the replay was sent in pieces"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(write(in[1], c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
    // Without this close the server would wait forever for more input, as this same thread holds
    // the writing end.
    close(in[1]);
    EXPECT_EQ(ServeVerifications(in[0], out[1]), c.status);
    close(in[0]);
    // The loop below reads until end of file, which comes only once the writing end is closed.
    close(out[1]);
    std::string written;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
      written.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    EXPECT_NE(written.find(c.says), std::string::npos) << written;
  }
}

}  // namespace
}  // namespace marbloon::board

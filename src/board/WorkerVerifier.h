#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "board/Metrics.h"
#include "board/Verifier.h"

namespace marbloon::board {

struct WorkerLimits {
  int cpuSeconds = 5;                           // each run; a timed game replays in about 10 ms
  long long memoryBytes = 512LL * 1024 * 1024;  // not applied under AddressSanitizer
  int wallSeconds = 10;                         // each run
  int workers = 0;                              // 0: DefaultWorkers()
  // Then the worker is started afresh, so that nothing builds up in it over a long life.
  int runsPerWorker = 1000;
  // The user and group a worker runs as, for a server started as root; -1: the server's own.
  int uid = -1;
  int gid = -1;
};

// Verifies recordings in processes of their own, started from `worker` (this program in its
// worker mode) before they are needed and kept for the next run: a recording that costs too
// much, or crashes the replay, takes only its worker with it, and that worker is replaced.
// A worker holds no descriptor of the server's but its socket (as its standard input and
// output) and the server's standard error, and runs as `limits.uid` if one is given.
// A worker reads each recording as its length in decimal and a newline, then the bytes,
// and answers with one line of JSON (VerdictJson). Safe to call from several threads: each
// call waits for a worker that is free.
class WorkerVerifier : public Verifier {
 public:
  WorkerVerifier(std::vector<std::string> worker, WorkerLimits limits = {});
  ~WorkerVerifier() override;
  WorkerVerifier(const WorkerVerifier&) = delete;
  WorkerVerifier& operator=(const WorkerVerifier&) = delete;

  Result<Verdict> verify(std::string_view recording) override { return verify(recording, {}); }
  // Within the budget's CPU time and twice that of wall time, and never beyond the limits.
  Result<Verdict> verify(std::string_view recording, ReplayBudget budget) override;
  // A free worker is sent an empty recording and must answer it; all of them busy is all of
  // them answering.
  Status answers() override;
  WorkerLoad load();
  // Each replay's wait and time go to `metrics` from now on.
  void measureWith(Metrics& metrics) { metrics_ = &metrics; }

 private:
  struct Worker {
    pid_t pid = -1;  // -1: none running
    int socket = -1;
    int runs = 0;
  };
  // A run waiting for a worker, until one is handed to it.
  struct Waiter {
    std::condition_variable handed;
    Worker worker;
    bool given = false;
  };
  Worker start() const;
  Worker take();
  void giveBack(Worker worker);
  // The worker's answer to one recording; a worker that failed it is ended and `pid` is -1.
  Result<Verdict> exchange(Worker& worker, std::string_view recording, ReplayBudget budget) const;
  static void end(Worker& worker);

  std::vector<std::string> command_;
  WorkerLimits limits_;
  int count_ = 0;
  std::atomic<Metrics*> metrics_{nullptr};
  std::mutex mutex_;
  std::vector<Worker> free_;
  std::deque<Waiter*> waiting_;  // oldest first
};

// The workers a server starts unless told: one a core, but for a third of the cores (one at
// least, of two or more) left to the threads that take, store and rank the runs. With a
// replay on every core those threads wait for one, and every submission waits for them.
int DefaultWorkers(int cores);
int DefaultWorkers();  // for this machine's cores

// A verdict, or the reason there is none, as the worker writes it and the server reads it.
std::string VerdictJson(const Result<Verdict>& verdict);
Result<Verdict> ParseVerdictJson(std::string_view line);

}  // namespace marbloon::board

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "board/Verifier.h"

namespace marbloon::board {

struct WorkerLimits {
  int cpuSeconds = 5;                           // a timed game replays in about 10 ms
  long long memoryBytes = 512LL * 1024 * 1024;  // not applied under AddressSanitizer
  int wallSeconds = 10;
};

// Verifies each recording in a process of its own, started afresh from `worker` (this program
// in its worker mode): a recording that costs too much, or crashes the replay, takes only
// that process with it. The worker reads the recording on standard input and answers with
// one line of JSON (VerdictJson).
class WorkerVerifier : public Verifier {
 public:
  WorkerVerifier(std::vector<std::string> worker, WorkerLimits limits = {})
      : worker_(std::move(worker)), limits_(limits) {}
  Result<Verdict> verify(std::string_view recording) override;

 private:
  std::vector<std::string> worker_;
  WorkerLimits limits_;
};

// A verdict, or the reason there is none, as the worker writes it and the server reads it.
std::string VerdictJson(const Result<Verdict>& verdict);
Result<Verdict> ParseVerdictJson(std::string_view line);

}  // namespace marbloon::board

#pragma once

#include <functional>
#include <memory>
#include <string>

namespace marbloon::board {

// What the replay workers are doing at the moment they are asked.
struct WorkerLoad {
  int workers = 0;  // started, busy or free
  int busy = 0;
  int waiting = 0;  // runs waiting for a free worker
};

// The board's counters for an operator, in Prometheus's text format at /metrics. Safe to call
// from every thread. Labels take only a few fixed values each (a route's pattern, never its
// path; a refusal's code), so that no client can make the answer grow.
class Metrics {
 public:
  Metrics();
  ~Metrics();
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // One answer to one request, from its first byte read to its last written.
  void answered(const std::string& route, const std::string& method, int status, double seconds);
  // One run submitted: `code` is the refusal's ("" when accepted).
  void submitted(const std::string& code);
  // A request turned away by a limit: "rate", "size", "connections"...
  void limitHit(const std::string& limit);
  // One replay: how long it waited for a worker, and how long the worker took.
  void replayed(double waitSeconds, double replaySeconds);
  // One call to the store.
  void stored(double seconds);
  // Asked at each read of the metrics.
  void watchWorkers(std::function<WorkerLoad()> load);

  std::string text();

 private:
  struct Families;
  std::unique_ptr<Families> families_;
};

// The route a request's path belongs to, as a metric's label and the log's "route": each of
// the board's patterns, "/play/" for the page's files, and "other" for everything else.
std::string RouteOf(const std::string& path);

}  // namespace marbloon::board

/*
 * Gathers the board's counters, gauges and histograms in one Prometheus registry and writes them
 * out as text. Events are recorded as they happen, from whichever thread reports them, while the
 * worker gauges are refreshed only when the text is asked for. Request series are looked up once
 * and then kept in a map of pointers, so a repeated answer takes just a shared lock before it is
 * counted. Paths are reduced to a small set of route names, which keeps the number of series
 * bounded however many paths clients try.
 */
#include "board/Metrics.h"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <unordered_map>
#include <utility>

namespace marbloon::board {

namespace {

using prometheus::Histogram;

// From a board read (a millisecond) to a replay at its wall-time limit.
const Histogram::BucketBoundaries kSeconds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                              0.1,    0.25,  0.5,    1,     2.5,  5,     10};

// 1 to 18 digits from `from` on: a run's number.
bool AllDigits(const std::string& text, std::size_t from) {
  // The first test also protects the unsigned subtraction from wrapping. Eighteen digits fit a
  // signed 64-bit number, whatever they are.
  if (from >= text.size() || text.size() - from > 18) return false;
  for (std::size_t i = from; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

}  // namespace

// The registry owns the families and their series, and the references below point into it. It has
// to stay the first member: members are initialised in order of declaration, and each initialiser
// after it registers with it.
struct Metrics::Families {
  std::shared_ptr<prometheus::Registry> registry = std::make_shared<prometheus::Registry>();
  prometheus::Family<prometheus::Counter>& requests =
      prometheus::BuildCounter()
          .Name("marbloon_board_requests_total")
          .Help("Answers by route, method and status")
          .Register(*registry);
  prometheus::Family<Histogram>& requestSeconds =
      prometheus::BuildHistogram()
          .Name("marbloon_board_request_seconds")
          .Help("Time from a request's start to its answer's end, by route")
          .Register(*registry);
  prometheus::Family<prometheus::Counter>& submissions =
      prometheus::BuildCounter()
          .Name("marbloon_board_submissions_total")
          .Help("Runs submitted, by outcome and refusal code")
          .Register(*registry);
  prometheus::Family<prometheus::Counter>& limits =
      prometheus::BuildCounter()
          .Name("marbloon_board_limits_hit_total")
          .Help("Requests turned away by a limit, by limit")
          .Register(*registry);
  // With no labels there is a single series, added here once, so recording needs no lookup. A wait
  // of 0.003 seconds falls in the bucket that ends at 0.005.
  Histogram& queueWait = prometheus::BuildHistogram()
                             .Name("marbloon_board_replay_queue_wait_seconds")
                             .Help("Time a run waited for a free replay worker")
                             .Register(*registry)
                             .Add({}, kSeconds);
  Histogram& replay = prometheus::BuildHistogram()
                          .Name("marbloon_board_replay_seconds")
                          .Help("Time a worker took to replay a run")
                          .Register(*registry)
                          .Add({}, kSeconds);
  Histogram& store = prometheus::BuildHistogram()
                         .Name("marbloon_board_store_seconds")
                         .Help("Time of each call to the board's database")
                         .Register(*registry)
                         .Add({}, kSeconds);
  prometheus::Family<prometheus::Gauge>& workers = prometheus::BuildGauge()
                                                       .Name("marbloon_board_workers")
                                                       .Help("Replay workers, by state")
                                                       .Register(*registry);
  prometheus::Gauge& replaysWaiting = prometheus::BuildGauge()
                                          .Name("marbloon_board_replays_waiting")
                                          .Help("Runs waiting for a free replay worker now")
                                          .Register(*registry)
                                          .Add({});

  // Guards `load`, and is held while `load` runs.
  std::mutex watchMutex;
  std::function<WorkerLoad()> load;

  // The series of each route, method and status once found: Family::Add builds the labels
  // and takes the family's lock on every call, for every answer.
  struct Answered {
    // Null means that the series was not found in the map.
    prometheus::Counter* count;
    // Shared by all entries of one route, as its only label is the route.
    Histogram* seconds;
  };
  // Read locks let answers with known series go on side by side; only a new key needs the
  // exclusive lock.
  std::shared_mutex answeredMutex;
  std::unordered_map<std::string, Answered> answered;
};

Metrics::Metrics() : families_(std::make_unique<Families>()) {}
// Defined here, where Families is complete, since the unique_ptr must be able to delete it.
Metrics::~Metrics() = default;

void Metrics::answered(const std::string& route, const std::string& method, int status,
                       double seconds) {
  // The key joins all three parts, for example "/api/v1/runs/{id} GET 200".
  std::string key = route;
  key += ' ';
  key += method;
  key += ' ';
  key += std::to_string(status);
  Families& f = *families_;
  Families::Answered series{};
  {
    // The pointers are copied out, so the lock is not held while counting.
    std::shared_lock lock(f.answeredMutex);
    if (auto found = f.answered.find(key); found != f.answered.end()) series = found->second;
  }
  if (!series.count) {
    // Two threads may both miss the same key and get here. Add returns the existing series for
    // labels it already has, so both hold the same pointers, and the second emplace changes
    // nothing.
    series = {
        &f.requests.Add({{"route", route}, {"method", method}, {"status", std::to_string(status)}}),
        &f.requestSeconds.Add({{"route", route}}, kSeconds)};
    std::unique_lock lock(f.answeredMutex);
    f.answered.emplace(std::move(key), series);
  }
  series.count->Increment();
  series.seconds->Observe(seconds);
}

// An empty `code` means the run was accepted; that series carries no code label.
void Metrics::submitted(const std::string& code) {
  if (code.empty()) {
    families_->submissions.Add({{"outcome", "accepted"}}).Increment();
  } else {
    families_->submissions.Add({{"outcome", "refused"}, {"code", code}}).Increment();
  }
}

void Metrics::limitHit(const std::string& limit) {
  families_->limits.Add({{"limit", limit}}).Increment();
}

void Metrics::replayed(double waitSeconds, double replaySeconds) {
  families_->queueWait.Observe(waitSeconds);
  families_->replay.Observe(replaySeconds);
}

void Metrics::stored(double seconds) { families_->store.Observe(seconds); }

// Waits for a text() that is calling the old function, so once this returns the old one is no
// longer in use. An empty function leaves the gauges at their last values.
void Metrics::watchWorkers(std::function<WorkerLoad()> load) {
  std::lock_guard lock(families_->watchMutex);
  families_->load = std::move(load);
}

std::string Metrics::text() {
  {
    std::lock_guard lock(families_->watchMutex);
    if (families_->load) {
      // The function runs under the lock, so it must not call text() or watchWorkers() on this
      // object: the mutex is not recursive.
      const WorkerLoad load = families_->load();
      families_->workers.Add({{"state", "busy"}}).Set(load.busy);
      // With 8 workers of which 3 are busy, this shows 5 free.
      families_->workers.Add({{"state", "free"}}).Set(load.workers - load.busy);
      families_->replaysWaiting.Set(load.waiting);
    }
  }
  std::ostringstream out;
  // Collected after the gauges are set, so the text carries the load just read.
  prometheus::TextSerializer().Serialize(out, families_->registry->Collect());
  return out.str();
}

// Yields one of twelve names, compared without regard to a query string: `path` must come without
// one, or an exact match fails.
std::string RouteOf(const std::string& path) {
  static const char* const kFixed[] = {
      "/",        "/api/v1/tickets", "/api/v1/runs", "/api/v1/health", "/api/v1/openapi.json",
      "/healthz", "/readyz",         "/metrics"};
  for (const char* fixed : kFixed)
    if (path == fixed) return fixed;
  const std::string runs = "/api/v1/runs/";
  // "/api/v1/runs/42" becomes "/api/v1/runs/{id}", while "/api/v1/runs/4x" and "/api/v1/runs/" end
  // as "other".
  if (path.rfind(runs, 0) == 0 && AllDigits(path, runs.size())) return "/api/v1/runs/{id}";
  if (path == "/api/v1/boards/timed" || path == "/api/v1/boards/shot")
    return "/api/v1/boards/{game}";
  // The slash in the prefix keeps a path such as "/playing" out of this route.
  if (path == "/play" || path.rfind("/play/", 0) == 0) return "/play/";
  return "other";
}

}  // namespace marbloon::board

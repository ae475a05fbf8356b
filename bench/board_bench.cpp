// The board server: a timed game verified in this process and in a worker of its own, a board
// read with a million entries stored, and submissions from 32 clients at once over HTTP on
// 127.0.0.1 (each a real run replayed in its worker): on SQLite, and on PostgreSQL with two
// servers sharing one cluster. scripts/bench-board runs them and sets them against the goals.
#if MARBLOON_HAVE_BOARD
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <pqxx/pqxx>
#include <sstream>
#include <thread>
#include <vector>

#include "board/HttpServer.h"
#include "board/ReplayVerifier.h"
#include "board/Service.h"
#include "board/SqliteStorage.h"
#include "board/Storage.h"
#include "board/WorkerVerifier.h"
#include "files/MemoryFileSystem.h"
#include "postgres_cluster.h"
#include "run/Run.h"
#include "run/Script.h"
#include "session/Recording.h"

namespace marbloon {
namespace {

// The two keys of tick 0 are waiting when the menu comes up, the key at 850 leaves the result
// lines and the run ends at 900, so the recording holds one game, as both verify benchmarks check.
constexpr const char* kTimedGame = "0 key 1\n0 key x\n850 key y\n900 end\n";

std::filesystem::path Folder() {
  static const std::filesystem::path folder = [] {
    auto f = std::filesystem::temp_directory_path() /
             ("marbloon-board-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(f);
    return f;
  }();
  return folder;
}

// A timed game recorded for `ticket`, from the board's start.
std::string TimedGame(const std::string& script, const std::string& ticket) {
  files::MemoryFileSystem files;
  run::HeadlessOptions options;
  options.startTick = board::kBoardStartTick;
  options.recordPath = (Folder() / "game.txt").string();
  options.ticket = ticket;
  std::ostringstream out, err;
  run::RunHeadless(run::ParseScript(script).value(), files, out, err, options);
  std::ifstream in(options.recordPath);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The same run for another ticket: the ticket's line and every check after it made anew.
std::string ForTicket(const std::string& text, const std::string& from, const std::string& to) {
  std::string copy = text;
  // Only the first place where `from` stands is changed, and it must be there: with npos as the
  // position, replace throws std::out_of_range. The ids may differ in length, as from feed0 to
  // feed12.
  copy.replace(copy.find(from), from.size(), to);
  return session::ResignRecording(copy);
}

void BM_BoardVerifyInProcess(benchmark::State& state) {
  const std::string text = TimedGame(kTimedGame, "ab12");
  for (auto _ : state) {
    Result<board::Verdict> v = board::VerifyRecording(text);
    if (!v || v->games.size() != 1) state.SkipWithError("the game did not verify");
  }
  state.SetItemsProcessed(state.iterations());  // runs a second, on one core
}
BENCHMARK(BM_BoardVerifyInProcess)->Unit(benchmark::kMillisecond);

void BM_BoardVerifyInWorker(benchmark::State& state) {
  const std::string text = TimedGame(kTimedGame, "ab12");
  board::WorkerLimits one;
  one.workers = 1;  // one run at a time
  board::WorkerVerifier worker({MARBLOON_BOARD_BINARY, "--verify-worker"}, one);
  for (auto _ : state) {
    Result<board::Verdict> v = worker.verify(text);
    if (!v || v->games.size() != 1) state.SkipWithError("the game did not verify");
  }
  state.SetItemsProcessed(state.iterations());
}
// Real time, because the replay runs in the worker process and this process's own CPU time would
// leave it out.
BENCHMARK(BM_BoardVerifyInWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

// As many runs at once as the server has workers, each from a thread of its own: replayed in
// this process, or sent to the workers. Per core, one against the other, is what the
// workers' isolation costs (their IPC, each run's limits, their wake-ups) with every worker
// busy. The two take turns in short spells, so that the load the machine has from elsewhere
// weighs on both alike.
void BM_BoardWorkersAgainstInProcess(benchmark::State& state) {
  const std::string text = TimedGame(kTimedGame, "ab12");
  const int threads = board::DefaultWorkers();
  board::WorkerLimits limits;
  limits.workers = threads;
  board::WorkerVerifier workers({MARBLOON_BOARD_BINARY, "--verify-worker"}, limits);
  constexpr int kSpells = 8;  // each way
  constexpr auto kSpell = std::chrono::milliseconds(250);
  for (auto _ : state) {
    double seconds[2] = {0, 0};
    long long runs[2] = {0, 0};
    for (int spell = 0; spell < 2 * kSpells; ++spell) {
      const int inWorker = spell % 2;
      std::atomic<long long> done{0};
      std::atomic<bool> failed{false};
      const auto start = std::chrono::steady_clock::now();
      const auto end = start + kSpell;
      std::vector<std::thread> all;
      for (int t = 0; t < threads; ++t) {
        all.emplace_back([&] {
          while (std::chrono::steady_clock::now() < end) {
            Result<board::Verdict> v =
                inWorker ? workers.verify(text) : board::VerifyRecording(text);
            if (!v || v->games.size() != 1) failed = true;
            ++done;
          }
        });
      }
      for (std::thread& t : all) t.join();
      if (failed) return state.SkipWithError("the game did not verify");
      seconds[inWorker] +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      runs[inWorker] += done;
    }
    const double inProcess = static_cast<double>(runs[0]) / seconds[0] / threads;
    const double inWorker = static_cast<double>(runs[1]) / seconds[1] / threads;
    state.counters["in_process_per_core_s"] = inProcess;
    state.counters["in_worker_per_core_s"] = inWorker;
    state.counters["worker_share"] = inWorker / inProcess;
    state.counters["threads"] = threads;
  }
}
BENCHMARK(BM_BoardWorkersAgainstInProcess)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Takes the vector by value because it sorts it. The index is p times the size, cut to a whole
// number: for 256 values and p = 0.99 it is 253, the third largest. The min keeps p = 1 on the
// last value instead of one past it, and an empty list gives 0.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

testing::PostgresCluster& Cluster() {
  static testing::PostgresCluster cluster;  // started on first use, stopped at the end
  return cluster;
}

// Rows straight into the store, in one transaction: a million submissions would take a day of
// play. Scores are spread at random; one entry every 30 seconds.
void FillSqlite(const std::string& path, std::int64_t count) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db,
               "BEGIN; INSERT INTO tickets (id, player, start_tick, issued_at, expires_at) "
               "VALUES ('t', 'Ann', 786520, 0, 1)",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO runs (ticket, player, game, score, ended_idle, accepted_at) "
                     "VALUES ('t', 'Ann', ?, ?, 1, ?)",
                     -1, &insert, nullptr);
  std::uint32_t seed = 7;
  for (std::int64_t i = 0; i < count; ++i) {
    // Unsigned overflow wraps modulo 2^32, as the generator needs, and the fixed start makes every
    // run store the same scores. The score is the top 12 bits, 0 to 4095: the first new seed is
    // 3429651764, which shifted right by 20 gives 3270.
    seed = seed * 1103515245u + 12345u;
    sqlite3_bind_text(insert, 1, i % 2 ? "timed" : "shot", -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, 2, static_cast<int>(seed >> 20));
    sqlite3_bind_int64(insert, 3, 1'700'000'000 + i * 30);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT; ANALYZE", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// Fills in one statement inside the database, with no round trip for each row. generate_series
// includes both ends, so 0 to $1 - 1 makes `count` rows. The product modulo 4096 spreads the
// scores: i = 1 gives 2481 and i = 2 gives 866.
void FillPostgres(const std::string& url, std::int64_t count) {
  pqxx::connection c(url);
  pqxx::work w(c);
  w.exec(
      "INSERT INTO tickets (id, player, start_tick, issued_at, expires_at) "
      "VALUES ('t', 'Ann', 786520, 0, 1)");
  w.exec_params(
      "INSERT INTO runs (ticket, player, game, score, ended_idle, accepted_at) "
      "SELECT 't', 'Ann', CASE WHEN i % 2 = 1 THEN 'timed' ELSE 'shot' END, "
      "(i * 2654435761) % 4096, 1, 1700000000 + i * 30 FROM generate_series(0, $1 - 1) AS i",
      count);
  // A pqxx::work that is not committed rolls back when it is destroyed. The commit also frees the
  // connection for the next transaction object, which ANALYZE runs in.
  w.commit();
  pqxx::nontransaction(c).exec("ANALYZE runs");
}

// A store of `count` entries, made once for each kind and kept for every repetition.
board::Storage* FilledStore(bool postgres, std::int64_t count, std::string& problem) {
  // Index 0 is SQLite and 1 is PostgreSQL. `count` matters only on the call that fills a store;
  // later calls of that kind get the same store whatever they ask for.
  static std::unique_ptr<board::Storage> stores[2];
  std::unique_ptr<board::Storage>& store = stores[postgres ? 1 : 0];
  if (store) return store.get();
  std::string db;
  if (postgres) {
    if (Cluster().url().empty()) {
      problem = Cluster().problem();
      return nullptr;
    }
    db = Cluster().freshDatabase();
  } else {
    db = (Folder() / ("read" + std::to_string(count) + ".db")).string();
    std::filesystem::remove(db);
  }
  // Opened before it is filled, because the fill functions insert into tables and create none.
  // They use a connection of their own, which is closed again by the time the store is read.
  Result<std::unique_ptr<board::Storage>> opened = board::OpenStorage(db);
  if (!opened) {
    problem = opened.error();
    return nullptr;
  }
  if (postgres) {
    FillPostgres(db, count);
  } else {
    FillSqlite(db, count);
  }
  store = std::move(opened).value();
  return store.get();
}

// A board read, best ten of all time and of today, with `range(0)` entries stored.
void BoardRead(benchmark::State& state, bool postgres) {
  std::string problem;
  board::Storage* storage = FilledStore(postgres, state.range(0), problem);
  if (!storage) return state.SkipWithError(problem.c_str());
  std::vector<double> ms;
  // One day before the moment that follows the last entry. For a million entries this is
  // 1'729'913'600, and at one entry every 30 seconds the day holds about 2,880 of them, half of
  // them timed games.
  const std::int64_t today = 1'700'000'000 + state.range(0) * 30 - 86400;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto all = storage->board(board::GameKind::kTimed, 0, 10);
    auto day = storage->board(board::GameKind::kTimed, today, 10);
    // One sample is the mean of the two reads, so a percentile below is one of such pairs and not
    // of single reads.
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count() /
                 2);
    if (!all || !day || all->size() != 10) state.SkipWithError("the board did not read");
  }
  state.counters["p50_ms"] = Percentile(ms, 0.5);
  state.counters["p99_ms"] = Percentile(ms, 0.99);
}
void BM_BoardRead(benchmark::State& state) { BoardRead(state, false); }
void BM_BoardReadPostgres(benchmark::State& state) { BoardRead(state, true); }
BENCHMARK(BM_BoardRead)->Arg(1'000'000)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_BoardReadPostgres)->Arg(1'000'000)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// Where a submission's time goes: the replay (with its wait for a free worker) and the store.
class Timings {
 public:
  // Several server threads may call this at once. The time is taken before the lock, so waiting
  // for another thread's entry is not counted. `to` must be one of this object's own vectors, as
  // the mutex guards nothing else.
  void add(std::vector<double>& to, std::chrono::steady_clock::time_point since) {
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
    std::lock_guard lock(mutex_);
    to.push_back(ms);
  }
  std::vector<double> verify, accept, rank;

 private:
  std::mutex mutex_;
};

class TimedVerifier : public board::Verifier {
 public:
  TimedVerifier(board::Verifier& inner, Timings& timings) : inner_(inner), timings_(timings) {}
  Result<board::Verdict> verify(std::string_view recording) override {
    const auto start = std::chrono::steady_clock::now();
    Result<board::Verdict> v = inner_.verify(recording);
    timings_.add(timings_.verify, start);
    return v;
  }

 private:
  board::Verifier& inner_;
  Timings& timings_;
};

class TimedStorage : public board::Storage {
 public:
  TimedStorage(board::Storage& inner, Timings& timings) : inner_(inner), timings_(timings) {}
  Status addTicket(const board::Ticket& t) override { return inner_.addTicket(t); }
  Result<std::optional<board::Ticket>> ticket(const std::string& id) override {
    return inner_.ticket(id);
  }
  Result<board::AcceptOutcome> accept(const board::Acceptance& a) override {
    const auto start = std::chrono::steady_clock::now();
    auto stored = inner_.accept(a);
    timings_.add(timings_.accept, start);
    return stored;
  }
  Result<std::vector<board::BoardEntry>> board(board::GameKind game, std::int64_t since,
                                               int limit) override {
    return inner_.board(game, since, limit);
  }
  Result<std::int64_t> countAbove(board::GameKind game, std::int64_t since, int score) override {
    const auto start = std::chrono::steady_clock::now();
    auto n = inner_.countAbove(game, since, score);
    timings_.add(timings_.rank, start);
    return n;
  }
  Result<bool> inputsAccepted(const std::string& inputs) override {
    return inner_.inputsAccepted(inputs);
  }
  Result<std::optional<board::StoredRun>> run(std::int64_t id) override { return inner_.run(id); }
  Result<bool> hide(std::int64_t id) override { return inner_.hide(id); }
  Result<bool> unhide(std::int64_t id) override { return inner_.unhide(id); }
  Result<std::int64_t> countRuns() override { return inner_.countRuns(); }
  Result<std::vector<board::StoredRun>> list(const board::RunFilter& filter) override {
    return inner_.list(filter);
  }
  Result<bool> setBanned(const std::string& player, bool banned) override {
    return inner_.setBanned(player, banned);
  }
  Result<bool> banned(const std::string& player) override { return inner_.banned(player); }
  Status backup(const std::string& path) override { return inner_.backup(path); }
  Result<std::vector<board::UndigestedRun>> undigested() override { return inner_.undigested(); }
  Result<bool> setDigest(std::int64_t id, const std::string& inputs) override {
    return inner_.setDigest(id, inputs);
  }
  Status takesWrites() override { return inner_.takesWrites(); }
  Result<bool> unhide(std::int64_t id) override { return inner_.unhide(id); }
  Result<std::vector<board::StoredRun>> list(const board::RunFilter& filter) override {
    return inner_.list(filter);
  }
  Result<bool> setBanned(const std::string& player, bool banned) override {
    return inner_.setBanned(player, banned);
  }
  Result<bool> banned(const std::string& player) override { return inner_.banned(player); }
  Status backup(const std::string& path) override { return inner_.backup(path); }
  Result<std::vector<board::UndigestedRun>> undigested() override { return inner_.undigested(); }
  Result<bool> setDigest(std::int64_t id, const std::string& inputs) override {
    return inner_.setDigest(id, inputs);
  }
  bool keepsLimits() const override { return inner_.keepsLimits(); }
  Result<double> spendLimit(const std::string& name, const std::string& client, double perSecond,
                            double burst, bool take) override {
    return inner_.spendLimit(name, client, perSecond, burst, take);
  }

 private:
  board::Storage& inner_;
  Timings& timings_;
};

// `count` timed games, each of inputs of its own (the board takes a game's inputs once): the
// mouse moves at another tick in each.
std::vector<std::string> DistinctGames(int count) {
  std::vector<std::string> games;
  for (int i = 0; i < count; ++i) {
    // Three ticks apart, so no two games move the mouse at the same tick. Of the 256 games that
    // Submissions asks for, the last moves it at 10 + 255 * 3 = 775, ahead of the key at 850; the
    // lines stay in tick order up to 280 games.
    const int tick = 10 + i * 3;
    games.push_back(TimedGame("0 key 1\n0 key x\n" + std::to_string(tick) + " mouse " +
                                  std::to_string(100 + i % 400) + " 200\n850 key y\n900 end\n",
                              "feed0"));
  }
  return games;
}

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// CPU time, user and system, of this process's threads or of its children that have ended.
double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One server: its store, its workers and its HTTP.
struct Server {
  Server(std::unique_ptr<board::Storage> store, int workers, std::atomic<std::int64_t>& now,
         int& ids, Timings& timings)
      : storage(std::move(store)),
        worker({MARBLOON_BOARD_BINARY, "--verify-worker"}, Workers(workers)),
        timedWorker(worker, timings),
        timedStorage(*storage, timings),
        service(
            timedStorage, timedWorker, [&now] { return now.load(); },
            [&ids] { return "feed" + std::to_string(++ids); }, Rules()),
        http(
            service, Options(), [](const std::string&) {}, [] { return 0.0; }) {}
  static board::WorkerLimits Workers(int count) {
    board::WorkerLimits limits;
    limits.workers = count;
    return limits;
  }
  // The server's own defaults, but for the limits per client: every client here is 127.0.0.1.
  static board::ServiceOptions Rules() {
    board::ServiceOptions options;
    options.replays.perAddress = 1 << 20;
    return options;
  }
  static board::ServerOptions Options() {
    board::ServerOptions options;
    options.port = 0;
    options.runsPerMinute = 1e9;
    options.runBurst = 1e9;
    return options;
  }

  // The order matters: members are built from top to bottom and destroyed from bottom to top, and
  // the wrappers, the service and the HTTP server each refer to members above them.
  std::unique_ptr<board::Storage> storage;
  board::WorkerVerifier worker;
  TimedVerifier timedWorker;
  TimedStorage timedStorage;
  board::Service service;
  board::HttpServer http;
};

// 32 clients at once each send runs of tickets taken an hour before, over HTTP, spread over
// the servers; every run is replayed in its worker. Accepted runs must equal stored rows.
// Each server has the workers it starts by default; PostgreSQL: two servers on one database,
// each as if it had half the cores.
void Submissions(benchmark::State& state, bool postgres) {
  constexpr int kClients = 32;
  constexpr int kRunsEach = 8;
  const int servers = postgres ? 2 : 1;
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int workers = board::DefaultWorkers(std::max(1, cores / servers));
  if (postgres && Cluster().url().empty()) return state.SkipWithError(Cluster().problem().c_str());
  for (auto _ : state) {
    std::string db;
    if (postgres) {
      db = Cluster().freshDatabase();
    } else {
      db = (Folder() / "submit.db").string();
      std::filesystem::remove(db);
    }
    std::atomic<std::int64_t> now{1'800'000'000};
    int ids = 0;
    Timings timings;
    std::vector<std::unique_ptr<Server>> running;
    for (int i = 0; i < servers; ++i) {
      Result<std::unique_ptr<board::Storage>> storage = board::OpenStorage(db);
      if (!storage) return state.SkipWithError(storage.error().c_str());
      running.push_back(
          std::make_unique<Server>(std::move(storage).value(), workers, now, ids, timings));
      if (!running.back()->http.bind()) return state.SkipWithError("cannot listen");
    }
    static const std::vector<std::string> models = DistinctGames(kClients * kRunsEach);
    std::vector<std::string> runs;
    std::vector<std::string> secrets;
    for (const std::string& model : models) {
      auto t = running[0]->service.issueTicket("Ann");
      runs.push_back(ForTicket(model, "feed0", t->id));
      secrets.push_back(t->secret);
    }
    now += 3600;
    std::vector<std::thread> serving;
    for (auto& server : running) serving.emplace_back([&server] { server->http.serve(); });
    std::vector<std::vector<double>> latencies(kClients);
    std::atomic<int> accepted{0};
    std::atomic<bool> told{false};
    // The load client runs in this process beside the servers: what each side took of the
    // cores is told apart, so that a client that starves the server shows.
    std::mutex clientCpuMutex;
    double clientCpu = 0;
    const double processCpuBefore = CpuSeconds(RUSAGE_SELF);
    const double workersCpuBefore = CpuSeconds(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        httplib::Client client("127.0.0.1", running[c % servers]->http.port());
        client.set_read_timeout(30);
        for (int r = 0; r < kRunsEach; ++r) {
          const auto sent = std::chrono::steady_clock::now();
          auto res = client.Post("/api/v1/runs",
                                 {{"Authorization", "Bearer " + secrets[c * kRunsEach + r]}},
                                 runs[c * kRunsEach + r], "text/plain");
          latencies[c].push_back(
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent)
                  .count());
          if (res && res->status == 201) {
            ++accepted;
          } else if (!told.exchange(true)) {
            std::fprintf(stderr, "refused: %s\n",
                         res ? res->body.c_str() : httplib::to_string(res.error()).c_str());
          }
        }
        const double used = ThreadCpuSeconds();
        std::lock_guard lock(clientCpuMutex);
        clientCpu += used;
      });
    }
    for (std::thread& t : clients) t.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double processCpu = CpuSeconds(RUSAGE_SELF) - processCpuBefore;
    for (auto& server : running) server->http.stop();
    for (std::thread& t : serving) t.join();
    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    Result<std::int64_t> rows = running[0]->storage->countRuns();
    running.clear();  // the workers end, and their time is counted
    const double workersCpu = CpuSeconds(RUSAGE_CHILDREN) - workersCpuBefore;
    state.counters["runs_per_s"] = accepted.load() / seconds;
    // The replays' share of the machine: one worker a core at most.
    state.counters["runs_per_core_s"] =
        accepted.load() / seconds / std::min(cores, servers * workers);
    state.counters["p50_ms"] = Percentile(all, 0.5);
    state.counters["p99_ms"] = Percentile(all, 0.99);
    state.counters["verify_p99_ms"] = Percentile(timings.verify, 0.99);
    state.counters["accept_p99_ms"] = Percentile(timings.accept, 0.99);
    state.counters["rank_p99_ms"] = Percentile(timings.rank, 0.99);
    // Cores in use on average while the clients sent: the load client's threads, the servers'
    // own (HTTP, store), and the workers (their whole lives, which are the clients' time but
    // for their start and end).
    state.counters["client_cores"] = clientCpu / seconds;
    state.counters["server_cores"] = (processCpu - clientCpu) / seconds;
    state.counters["worker_cores"] = workersCpu / seconds;
    state.counters["workers"] = servers * workers;
    state.counters["accepted"] = accepted.load();
    state.counters["stored"] = rows ? static_cast<double>(*rows) : -1;
    if (!rows || *rows != accepted) state.SkipWithError("accepted runs and stored rows differ");
    if (accepted != kClients * kRunsEach) state.SkipWithError("runs were refused");
  }
}
void BM_BoardSubmissions(benchmark::State& state) { Submissions(state, false); }
void BM_BoardSubmissionsPostgres(benchmark::State& state) { Submissions(state, true); }
BENCHMARK(BM_BoardSubmissions)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_BoardSubmissionsPostgres)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace marbloon
#endif

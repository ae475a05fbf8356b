// What the board's log line, request id and metrics add to each answer, and what a read of
// /metrics costs: the part of a board read that is not the board.
#if MARBLOON_HAVE_BOARD
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <string>

#include "board/Metrics.h"
#include "board/OperatorRoutes.h"

namespace {

using marbloon::board::Metrics;
using marbloon::board::RequestLog;

// A board read as the server answers it: ten entries.
std::string BoardBody() {
  std::string body = R"({"game":"timed","entries":[)";
  for (int i = 1; i <= 10; ++i) {
    if (i > 1) body += ",";
    body += R"({"rank":)" + std::to_string(i) +
            R"(,"name":"Ann","score":2050,"when":"2023-11-14T22:13:20Z","run":)" +
            std::to_string(i) + "}";
  }
  return body + "]}";
}

void LoggedRead(benchmark::State& state, RequestLog::Format format) {
  Metrics metrics;
  std::size_t written = 0;
  RequestLog log(metrics, format, [&](const std::string& line) { written += line.size(); });
  httplib::Request req;
  req.method = "GET";
  req.path = "/api/v1/boards/timed";
  req.remote_addr = "127.0.0.1";
  const std::string body = BoardBody();
  for (auto _ : state) {
    httplib::Response res;
    log.began(req, res);
    res.status = 200;
    res.set_content(body, "application/json");
    log.answering(req, res);
    log.ended(req, res);
  }
  benchmark::DoNotOptimize(written);
}

void BM_RequestLogBoardReadPlain(benchmark::State& state) {
  LoggedRead(state, RequestLog::Format::kPlain);
}
void BM_RequestLogBoardReadJson(benchmark::State& state) {
  LoggedRead(state, RequestLog::Format::kJson);
}
BENCHMARK(BM_RequestLogBoardReadPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RequestLogBoardReadJson)->Unit(benchmark::kMicrosecond);

// /metrics with every route's series and a few refusal codes.
void BM_MetricsText(benchmark::State& state) {
  Metrics metrics;
  for (const char* route :
       {"/", "/api/v1/tickets", "/api/v1/runs", "/api/v1/runs/{id}", "/api/v1/boards/{game}",
        "/api/v1/health", "/healthz", "/readyz", "/metrics", "/play/", "other"})
    for (int status : {200, 201, 400, 404, 409, 422, 429})
      metrics.answered(route, "GET", status, 0.001);
  for (const char* code : {"", "unreadable", "copied-run", "too-soon", "not-an-extension"})
    metrics.submitted(code);
  metrics.replayed(0.001, 0.01);
  std::size_t size = 0;
  for (auto _ : state) size += metrics.text().size();
  benchmark::DoNotOptimize(size);
}
BENCHMARK(BM_MetricsText)->Unit(benchmark::kMicrosecond);

}  // namespace
#endif

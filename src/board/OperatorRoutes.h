#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "board/Metrics.h"
#include "board/Service.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace marbloon::board {

// The board's description for client authors (OpenAPI 3.1, JSON), built into the program.
std::string_view OpenApiDocument();

// Adds what an operator and a client author read: /healthz (the server answers), /readyz and
// /api/v1/health (a run sent now could be taken), /metrics and /api/v1/openapi.json.
void AddOperatorRoutes(httplib::Server& server, Service& service, Metrics& metrics);

// One line for each request, plain or JSON, with an id that the answer carries too (the
// client's own X-Request-Id when it is a sane one), and each answer counted in the metrics.
class RequestLog {
 public:
  enum class Format { kPlain, kJson };
  // `playerOf` names the player a ticket was given to, for the line of a run sent for it
  // (one read of the store, after the answer is out); "" when it knows none.
  RequestLog(Metrics& metrics, Format format, std::function<void(const std::string&)> write,
             std::function<std::string(const std::string&)> playerOf = {});

  // Before the request is routed: when it began, and its id on the answer.
  void began(const httplib::Request& req, httplib::Response& res);
  // A body the route read itself: its start, which names the player or the ticket, is kept
  // for the line.
  void read(const httplib::Request& req, const std::string& body);
  // Before the answer is written, routed or not: every answer carries an id.
  void answering(const httplib::Request& req, httplib::Response& res);
  // Once the answer is out.
  void ended(const httplib::Request& req, const httplib::Response& res);

 private:
  std::string id(const httplib::Request& req);

  Metrics& metrics_;
  Format format_;
  std::function<void(const std::string&)> write_;
  std::function<std::string(const std::string&)> playerOf_;
  std::string prefix_;  // this server's part of the ids it makes
  std::atomic<std::uint64_t> made_{0};
  // The requests under way, by the request's own object, which lives from its first byte read
  // to its answer's end. In a few parts of their own, each with its lock, so that the threads
  // of 64 connections do not all wait on one.
  struct UnderWay {
    std::chrono::steady_clock::time_point at;
    std::string head;  // the start of a body the route read itself
  };
  struct Part {
    std::mutex mutex;
    std::unordered_map<const void*, UnderWay> began;
  };
  static constexpr std::size_t kParts = 16;
  Part& partOf(const httplib::Request& req);
  std::array<Part, kParts> parts_;
};

// Whether a client's X-Request-Id is kept: 1 to 64 letters, digits and -_.:
bool IsSaneRequestId(const std::string& id);

}  // namespace marbloon::board

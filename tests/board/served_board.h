#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "board/HttpServer.h"
#include "board/Service.h"
#include "board/SqliteStorage.h"
#include "board/Verifier.h"
#include "contract_log.h"
#include "session/Recording.h"

namespace marbloon::testing {

// A ticket as its taker holds it.
struct Taken {
  std::string id;
  std::string secret;
};

// A real recording for the ticket, of one timed game that ScoredVerdict says scored `score`
// (how far its mouse moves).
inline std::string ScoredRun(const std::string& ticket, int score) {
  session::RecordingWriter writer;
  std::string text = writer.header(board::kBoardStartTick, std::nullopt, ticket);
  text += writer.line(1, pc::MouseMoved{score, 0});
  return text + writer.line(2, pc::ClockTicks{64});
}

// What a test's verifier finds in a ScoredRun, without replaying it.
inline Result<board::Verdict> ScoredVerdict(std::string_view text) {
  Result<session::Recording> recording = session::ParseRecording(text);
  const pc::MouseMoved* moved = recording && !recording->changes.empty()
                                    ? std::get_if<pc::MouseMoved>(&recording->changes[0].change)
                                    : nullptr;
  if (!moved) return Fail("not a recording");
  board::Verdict v;
  v.ticket = recording->ticket;
  v.startTick = recording->startTick;
  v.games = {{board::GameKind::kTimed, moved->dx, 700}};
  v.idles = 700;
  v.elapsedTicks = 10;
  return v;
}

// That `res` is a refusal with `status`, the error `code` and a reason for a person.
inline void ExpectRefusal(const httplib::Result& res, int status, const std::string& code) {
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, status);
  nlohmann::json body = nlohmann::json::parse(res->body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << res->body;
  EXPECT_EQ(body.value("error", ""), code);
  EXPECT_FALSE(body.value("reason", "").empty());
}

// The board's HTTP server on a free port of 127.0.0.1, in a thread, over a SQLite store in
// folder_, with a client for it and the lines of its log.
class ServedBoardTest : public ::testing::Test {
 protected:
  // Call from SetUp, in ASSERT_NO_FATAL_FAILURE, once folder_ is made.
  void serve(board::Verifier& verifier, board::ServerOptions options,
             std::function<double()> clock) {
    Result<std::unique_ptr<board::Storage>> opened =
        board::OpenSqliteStorage((folder_ / "b.db").string());
    ASSERT_TRUE(opened.ok());
    storage_ = std::move(opened).value();
    service_ = std::make_unique<board::Service>(
        *storage_, verifier, [] { return std::int64_t{1'700'000'000}; }, board::RandomTicketId);
    options.port = 0;
    server_ = std::make_unique<board::HttpServer>(
        *service_, options,
        [this](const std::string& line) {
          std::lock_guard lock(logMutex_);
          log_.push_back(line);
          logged_.notify_all();
        },
        std::move(clock));
    ASSERT_TRUE(server_->bind().ok());
    thread_ = std::thread([this] { server_->serve(); });
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    RecordAnswers(*client_);
  }
  void TearDown() override {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
    // Before the subclass's verifier goes.
    client_.reset();
    server_.reset();
    service_.reset();
    storage_.reset();
    std::filesystem::remove_all(folder_);
  }

  Taken ticket(const std::string& player) {
    auto res = client_->Post("/api/v1/tickets", nlohmann::json{{"player", player}}.dump(),
                             "application/json");
    EXPECT_TRUE(res);
    if (!res) return {};
    EXPECT_EQ(res->status, 201) << res->body;
    nlohmann::json body = nlohmann::json::parse(res->body);
    return {body.value("ticket", ""), body.value("secret", "")};
  }
  // A run as its ticket's taker sends it.
  httplib::Result send(const Taken& ticket, const std::string& text,
                       httplib::Headers headers = {}) {
    headers.emplace("Authorization", "Bearer " + ticket.secret);
    return client_->Post("/api/v1/runs", headers, text, "text/plain");
  }

  std::filesystem::path folder_;
  std::unique_ptr<board::Storage> storage_;
  std::unique_ptr<board::Service> service_;
  std::unique_ptr<board::HttpServer> server_;
  std::thread thread_;
  std::unique_ptr<httplib::Client> client_;
  std::mutex logMutex_;
  std::condition_variable logged_;
  std::vector<std::string> log_;
};

}  // namespace marbloon::testing

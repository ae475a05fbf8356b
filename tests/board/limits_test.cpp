// The limits per client against real marbloon-board processes: on one PostgreSQL database,
// any number of servers give a client one allowance, the same as one server alone.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "board_process.h"
#include "contract_log.h"
#include "free_port.h"
#include "postgres_cluster.h"
#include "temp_folder.h"

namespace marbloon::board {
namespace {

using nlohmann::json;

testing::PostgresCluster& Cluster() {
  static testing::PostgresCluster cluster;  // one per test program, stopped at its exit
  return cluster;
}

// The real program on 127.0.0.1 with `db`, ended however the test ends.
class Server {
 public:
  Server(const std::string& db, const std::string& log)
      : port_(testing::FreePort()), log_(log), client_("127.0.0.1", port_) {
    pid_ = testing::StartBoard(port_, {"--db", db, "--workers", "1"}, log);
    client_.set_connection_timeout(1);
    client_.set_read_timeout(10);
    testing::RecordAnswers(client_);
  }
  ~Server() {
    if (pid_ > 0) testing::EndBoard(pid_, SIGKILL);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool up() {
    for (int i = 0; i < 200; ++i) {
      if (auto res = client_.Get("/api/v1/health")) return res->status == 200;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  httplib::Client& client() { return client_; }
  std::string log() const {
    std::ifstream in(log_);
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  int port_;
  std::string log_;
  pid_t pid_ = -1;
  httplib::Client client_;
};

struct Limit {
  const char* name;
  const char* path;
  const char* type;
  const char* body;  // cheap to refuse once let through: no replay
  int burst;         // the program's own
};

void PrintTo(const Limit& limit, std::ostream* out) { *out << limit.name; }

const Limit kLimits[] = {
    {"tickets", "/api/v1/tickets", "application/json", R"({"player": "ANN"})", 20},
    {"runs", "/api/v1/runs", "text/plain", "not a recording\n", 60},
};

class SharedLimits : public ::testing::TestWithParam<Limit> {
 protected:
  void SetUp() override {
    if (Cluster().url().empty()) GTEST_SKIP() << Cluster().problem();
    folder_ = MakeTempFolder("marbloon-limits");
  }
  void TearDown() override {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  // How many requests the client makes before its first 429, sent in turn to `servers`
  // servers on one fresh database; the 429 checked on each of them.
  int allowance(int servers) {
    const std::string db = Cluster().freshDatabase();
    EXPECT_FALSE(db.empty());
    std::vector<std::unique_ptr<Server>> all;
    for (int i = 0; i < servers; ++i) {
      all.push_back(std::make_unique<Server>(
          db, folder_ + "/log-" + std::to_string(servers) + "-" + std::to_string(i) + ".txt"));
    }
    for (auto& server : all) {
      if (!server->up()) {
        ADD_FAILURE() << "no board: " << server->log();
        return -1;
      }
    }
    const Limit& limit = GetParam();
    int taken = 0;
    for (int turn = 0; turn < limit.burst * 3; ++turn) {
      auto res = all[turn % servers]->client().Post(limit.path, limit.body, limit.type);
      if (!res) {
        ADD_FAILURE() << "no answer to request " << turn;
        return -1;
      }
      if (res->status != 429) {
        ++taken;
        continue;
      }
      // Every server refuses it now, each with the wait the database's bucket gives.
      for (auto& server : all) {
        auto again = server->client().Post(limit.path, limit.body, limit.type);
        if (!again) {
          ADD_FAILURE() << "no answer";
          continue;
        }
        EXPECT_EQ(again->status, 429) << again->body;
        const std::string wait = again->get_header_value("Retry-After");
        EXPECT_FALSE(wait.empty()) << "a 429 says when to come back";
        if (!wait.empty()) {
          // A bucket is filled at 10 tickets or 30 runs a minute.
          EXPECT_GE(std::stoi(wait), 1) << wait;
          EXPECT_LE(std::stoi(wait), 6) << wait;
        }
        EXPECT_EQ(json::parse(again->body, nullptr, false).value("error", ""), "slow-down");
      }
      return taken;
    }
    ADD_FAILURE() << "never limited after " << taken;
    return taken;
  }

  std::string folder_;
};

TEST_P(SharedLimits, TwoServersOnOneDatabaseGiveAClientOneAllowance) {
  const int alone = allowance(1);
  EXPECT_EQ(alone, GetParam().burst);
  EXPECT_EQ(allowance(2), alone) << "split across two servers";
}

INSTANTIATE_TEST_SUITE_P(Limits, SharedLimits, ::testing::ValuesIn(kLimits),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marbloon::board

// The same contract for both stores: SQLite in a temporary file and a real PostgreSQL cluster.
#include "board/Storage.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "postgres_cluster.h"
#include "sqlite_schema_v1.h"
#include "temp_folder.h"

namespace marbloon::board {
namespace {

// The cluster is made at the first call, so a run that picks only the SQLite tests never starts
// PostgreSQL.
testing::PostgresCluster& Cluster() {
  static testing::PostgresCluster cluster;  // one per test program, stopped at its exit
  return cluster;
}

class StorageTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::string(GetParam()) == "postgresql") {
      // url() is empty also when initdb or the start failed; problem() then says which. After a
      // skip the test's body does not run but TearDown does, with storage_ still null and folder_
      // empty.
      if (Cluster().url().empty()) GTEST_SKIP() << Cluster().problem();
      // The tests share one server because starting it is slow, but each has its own database, so
      // rows and counts never mix.
      db_ = Cluster().freshDatabase();
      ASSERT_FALSE(db_.empty());
    } else {
      folder_ = MakeTempFolder("marbloon-board");
      db_ = (folder_ / "board.db").string();
    }
    storage_ = open();
  }
  void TearDown() override {
    // The store is closed before the folder with its file is deleted.
    storage_.reset();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  // Also used to open the same database a second time, after a close or beside the first store.
  // Gives null on failure, so callers that go on to use the result check it.
  std::unique_ptr<Storage> open() {
    Result<std::unique_ptr<Storage>> opened = OpenStorage(db_);
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error());
    return opened.ok() ? std::move(opened).value() : nullptr;
  }

  Ticket ticket(const std::string& id, const std::string& player = "Ann") {
    Ticket t;
    t.id = id;
    t.player = player;
    t.issuedAt = 1000;
    t.expiresAt = 5000;
    t.secretHash = "hash of " + id;
    t.secret = "the secret itself";
    EXPECT_TRUE(storage_->addTicket(t).ok());
    return t;
  }

  std::vector<std::int64_t> accept(const std::string& id, int previous,
                                   std::vector<FinishedGame> games, std::int64_t at,
                                   AcceptOutcome::Kind expected = AcceptOutcome::kStored) {
    Result<AcceptOutcome> stored =
        storage_->accept({id, previous, 100, "recording of " + id, games, at});
    EXPECT_TRUE(stored.ok()) << (stored.ok() ? "" : stored.error());
    if (!stored) return {};
    EXPECT_EQ(stored->kind, expected);
    if (stored->kind != AcceptOutcome::kStored) {
      EXPECT_TRUE(stored->runs.empty());
    }
    return stored->runs;
  }

  std::filesystem::path folder_;
  std::string db_;
  std::unique_ptr<Storage> storage_;
};

TEST_P(StorageTest, TicketsComeBackAsStoredAndUnknownOnesAreAbsent) {
  ticket("t1", "Bo-Lee");
  Result<std::optional<Ticket>> found = storage_->ticket("t1");
  ASSERT_TRUE(found.ok());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->player, "Bo-Lee");
  EXPECT_EQ((*found)->startTick, kBoardStartTick);
  EXPECT_EQ((*found)->expiresAt, 5000);
  EXPECT_EQ((*found)->games, 0);
  EXPECT_EQ((*found)->secretHash, "hash of t1");
  EXPECT_EQ((*found)->secret, "") << "the secret is never stored";
  Result<std::optional<Ticket>> missing = storage_->ticket("t1' OR '1'='1");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  EXPECT_FALSE(storage_->addTicket(**found).ok()) << "a ticket id is given out once";
}

TEST_P(StorageTest, AcceptedGamesMoveTheTicketOnAndOnlyOneOfTwoSubmissionsWins) {
  ticket("t1");
  std::vector<std::int64_t> first = accept("t1", 0, {{GameKind::kTimed, 2050, 700}}, 2000);
  ASSERT_EQ(first.size(), 1u);
  // A second submission verified against the same state loses and stores nothing.
  accept("t1", 0, {{GameKind::kTimed, 9999, 700}}, 2001, AcceptOutcome::kTicketMoved);
  Result<std::optional<Ticket>> t = storage_->ticket("t1");
  ASSERT_TRUE(t.ok() && t->has_value());
  EXPECT_EQ((*t)->games, 1);
  EXPECT_EQ((*t)->recording, "recording of t1");
  std::vector<std::int64_t> second = accept("t1", 1, {{GameKind::kShot, 3000, 1400}}, 2002);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(first[0], second[0]);
  Result<std::int64_t> count = storage_->countRuns();
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 2);
}

TEST_P(StorageTest, BoardsRankByScoreThenTimeWithinTheirPeriodAndHideWhatTheOperatorHid) {
  ticket("a", "Ann");
  ticket("b", "Bo");
  ticket("c", "Cy");
  // Ann and Cy get the same score at 100 and 300, so only the time can order them; Bo's higher
  // score comes in between.
  accept("a", 0, {{GameKind::kTimed, 2000, 1}}, 100);
  accept("b", 0, {{GameKind::kTimed, 2500, 1}}, 200);
  std::vector<std::int64_t> cy =
      accept("c", 0, {{GameKind::kTimed, 2000, 1}, {GameKind::kShot, 5, 2}}, 300);

  Result<std::vector<BoardEntry>> all = storage_->board(GameKind::kTimed, 0, 10);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].player, "Bo");
  EXPECT_EQ((*all)[1].player, "Ann") << "an equal score: the earlier first";
  EXPECT_EQ((*all)[2].player, "Cy");
  // From 150 on there are Bo's run at 200 and Cy's at 300; Ann's at 100 is too old.
  Result<std::vector<BoardEntry>> recent = storage_->board(GameKind::kTimed, 150, 10);
  ASSERT_TRUE(recent.ok());
  EXPECT_EQ(recent->size(), 2u);
  Result<std::vector<BoardEntry>> top = storage_->board(GameKind::kTimed, 0, 1);
  ASSERT_TRUE(top.ok());
  EXPECT_EQ(top->size(), 1u);
  // Only scores strictly above count: Bo's 2500 does, while the two runs of exactly 2000 do not.
  Result<std::int64_t> above = storage_->countAbove(GameKind::kTimed, 0, 2000);
  ASSERT_TRUE(above.ok());
  EXPECT_EQ(*above, 1);

  // The ids come back in the order of the games handed in, so cy[0] is the timed game and the shot
  // game stays visible.
  Result<bool> hidden = storage_->hide(cy[0]);
  ASSERT_TRUE(hidden.ok());
  EXPECT_TRUE(*hidden);
  // A number that no run has gives false, not an error, so a caller can tell a wrong number from a
  // broken database.
  Result<bool> unknown = storage_->hide(123456);
  ASSERT_TRUE(unknown.ok());
  EXPECT_FALSE(*unknown);
  all = storage_->board(GameKind::kTimed, 0, 10);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 2u);
  // A hidden entry's recording stays public.
  Result<std::optional<StoredRun>> run = storage_->run(cy[0]);
  ASSERT_TRUE(run.ok() && run->has_value());
  EXPECT_TRUE((*run)->hidden);
  EXPECT_EQ((*run)->recording, "recording of c");
  EXPECT_EQ((*run)->entry.score, 2000);
  Result<std::optional<StoredRun>> none = storage_->run(987654);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

TEST_P(StorageTest, LimitsAreKeptPerNameAndClientWherePostgreSQLKeepsThem) {
  if (std::string(GetParam()) != "postgresql") {
    EXPECT_FALSE(storage_->keepsLimits()) << "one server per SQLite file: it counts its own";
    return;
  }
  ASSERT_TRUE(storage_->keepsLimits());
  constexpr double kPerSecond = 1.0 / 600;  // one more every ten minutes, as in `spend`
  auto spend = [&](const std::string& name, const std::string& client, bool take = true,
                   double perSecond = 1.0 / 600, double burst = 2) {
    Result<double> wait = storage_->spendLimit(name, client, perSecond, burst, take);
    EXPECT_TRUE(wait.ok()) << (wait.ok() ? "" : wait.error());
    return wait.ok() ? *wait : -1;
  };
  EXPECT_EQ(spend("tickets", "10.0.0.1"), 0);
  EXPECT_EQ(spend("tickets", "10.0.0.1"), 0);
  const double wait = spend("tickets", "10.0.0.1");
  EXPECT_GT(wait, 590) << "the bucket is empty: a token in ten minutes";
  EXPECT_LE(wait, 600);
  EXPECT_NEAR(spend("tickets", "10.0.0.1", false), wait, 5) << "asking takes nothing";
  EXPECT_GT(spend("tickets", "10.0.0.1"), 0) << "a refusal takes nothing either";
  EXPECT_EQ(spend("tickets", "10.0.0.2"), 0) << "another client has its own";
  EXPECT_EQ(spend("runs", "10.0.0.1"), 0) << "another limit has its own";
  EXPECT_EQ(spend("never-used", "10.0.0.1", false), 0) << "no bucket: a full one";
  // A bucket never filled again says so with a day's wait, not with none.
  EXPECT_EQ(spend("fixed", "10.0.0.1", true, 0, 1), 0);
  EXPECT_EQ(spend("fixed", "10.0.0.1", true, 0, 1), 86400);
  // Another server on the same database takes from the same bucket.
  std::unique_ptr<Storage> other = open();
  ASSERT_TRUE(other);
  Result<double> there = other->spendLimit("tickets", "10.0.0.2", kPerSecond, 2, true);
  ASSERT_TRUE(there.ok());
  EXPECT_EQ(*there, 0);
  EXPECT_GT(spend("tickets", "10.0.0.2"), 590) << "its second token went to the other server";
}

// The quote and bracket in this name would end a value list and start a new statement if the name
// were pasted into SQL. It has to come back letter for letter.
TEST_P(StorageTest, ANameIsStoredAsTextNeverAsSql) {
  ticket("x", "a');DROP--");
  accept("x", 0, {{GameKind::kShot, 100, 1}}, 10);
  Result<std::vector<BoardEntry>> board = storage_->board(GameKind::kShot, 0, 10);
  ASSERT_TRUE(board.ok());
  ASSERT_EQ(board->size(), 1u);
  EXPECT_EQ((*board)[0].player, "a');DROP--");
}

TEST_P(StorageTest, ReopeningKeepsEverythingAndTheSchemaIsMadeOnce) {
  ticket("t1");
  accept("t1", 0, {{GameKind::kTimed, 2050, 700}}, 2000);
  // The first store is closed before the second opens, so the run can only come from the database
  // itself, and opening has to cope with tables that are already there.
  storage_.reset();
  storage_ = open();
  ASSERT_NE(storage_, nullptr);
  Result<std::int64_t> count = storage_->countRuns();
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 1);
}

// Two servers on one database get the same ticket at the same moment: one accepts it.
TEST_P(StorageTest, TwoServersRacingForOneTicketNeverBothWin) {
  std::unique_ptr<Storage> other = open();
  ASSERT_NE(other, nullptr);
  for (int round = 0; round < 40; ++round) {
    const std::string id = "race" + std::to_string(round);
    ticket(id);
    std::atomic<int> wins{0};
    std::atomic<bool> go{false};
    auto submit = [&](Storage& storage, int score) {
      while (!go) std::this_thread::yield();
      Result<AcceptOutcome> stored =
          storage.accept({id, 0, 10, "r", {{GameKind::kTimed, score, 5}}, 50});
      if (stored.ok() && stored->kind == AcceptOutcome::kStored) ++wins;
    };
    std::thread a(submit, std::ref(*storage_), 1000 + round);
    std::thread b(submit, std::ref(*other), 2000 + round);
    go = true;
    a.join();
    b.join();
    SCOPED_TRACE(round);
    EXPECT_EQ(wins, 1);
  }
  Result<std::int64_t> count = storage_->countRuns();
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 40);
}

TEST_P(StorageTest, TheSameInputsUnderAnotherTicketAreStoredOnce) {
  ticket("a", "Ann");
  ticket("b", "Bo");
  accept("a", 0, {{GameKind::kTimed, 2050, 700, false, false, "d1"}}, 100);
  // One game of the two is Ann's: none of Bo's submission is stored.
  accept("b", 0,
         {{GameKind::kTimed, 1800, 700, false, false, "d2"},
          {GameKind::kTimed, 2050, 1400, false, false, "d1"}},
         200, AcceptOutcome::kCopied);
  Result<std::optional<Ticket>> bo = storage_->ticket("b");
  ASSERT_TRUE(bo.ok() && bo->has_value());
  EXPECT_EQ((*bo)->games, 0);
  for (auto [inputs, taken] : {std::pair{"d1", true}, std::pair{"d2", false}}) {
    SCOPED_TRACE(inputs);
    Result<bool> found = storage_->inputsAccepted(inputs);
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(*found, taken);
  }
  // Games that came with no digest are not copies of each other.
  ticket("c", "Cy");
  accept("c", 0, {{GameKind::kShot, 5, 9}, {GameKind::kShot, 5, 19}}, 300);
  Result<std::int64_t> count = storage_->countRuns();
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 3);
}

// Two servers get one run under two tickets at the same moment: one accepts it.
TEST_P(StorageTest, TwoServersRacingWithOneRunUnderTwoTicketsNeverBothWin) {
  std::unique_ptr<Storage> other = open();
  ASSERT_NE(other, nullptr);
  for (int round = 0; round < 20; ++round) {
    const std::string inputs = "copy" + std::to_string(round);
    ticket(inputs + "a");
    ticket(inputs + "b");
    std::atomic<int> wins{0};
    std::atomic<bool> go{false};
    auto submit = [&](Storage& storage, const std::string& id) {
      while (!go) std::this_thread::yield();
      Result<AcceptOutcome> stored =
          storage.accept({id, 0, 10, "r", {{GameKind::kTimed, 1000, 5, false, false, inputs}}, 50});
      ASSERT_TRUE(stored.ok()) << stored.error();
      if (stored->kind == AcceptOutcome::kStored) {
        ++wins;
      } else {
        EXPECT_EQ(stored->kind, AcceptOutcome::kCopied);
      }
    };
    std::thread a(submit, std::ref(*storage_), inputs + "a");
    std::thread b(submit, std::ref(*other), inputs + "b");
    go = true;
    a.join();
    b.join();
    SCOPED_TRACE(round);
    EXPECT_EQ(wins, 1);
  }
  Result<std::int64_t> count = storage_->countRuns();
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 20);
}

// Many submissions at once on one server: two for each of some tickets, and one run under two
// tickets each for others. One of each pair is stored, and a loser stored among winners takes
// back only itself, its ticket too.
TEST_P(StorageTest, SubmissionsAtOnceAreStoredAsIfOneAfterAnother) {
  constexpr int kPairs = 8;
  for (int t = 0; t < kPairs; ++t) ticket("same" + std::to_string(t));
  for (int t = 0; t < 2 * kPairs; ++t) ticket("copy" + std::to_string(t));
  std::atomic<int> wins{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  auto submit = [&](const std::string& id, std::string inputs, int score) {
    while (!go) std::this_thread::yield();
    Result<AcceptOutcome> stored = storage_->accept(
        {id, 0, 10, "r", {{GameKind::kTimed, score, 5, false, false, std::move(inputs)}}, 50});
    EXPECT_TRUE(stored.ok()) << stored.error();
    if (stored.ok() && stored->kind == AcceptOutcome::kStored) ++wins;
  };
  for (int i = 0; i < 2 * kPairs; ++i) {
    threads.emplace_back(submit, "same" + std::to_string(i % kPairs), "", i);
    threads.emplace_back(submit, "copy" + std::to_string(i), "in" + std::to_string(i % kPairs), i);
  }
  go = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wins, 2 * kPairs);
  Result<std::int64_t> count = storage_->countRuns();
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 2 * kPairs);
  int copiesStored = 0;
  for (int t = 0; t < kPairs; ++t) {
    Result<std::optional<Ticket>> same = storage_->ticket("same" + std::to_string(t));
    ASSERT_TRUE(same.ok() && same->has_value());
    EXPECT_EQ((*same)->games, 1);
    for (int copy : {t, t + kPairs}) {
      Result<std::optional<Ticket>> c = storage_->ticket("copy" + std::to_string(copy));
      ASSERT_TRUE(c.ok() && c->has_value());
      copiesStored += (*c)->games;
    }
  }
  EXPECT_EQ(copiesStored, kPairs);
}

TEST_P(StorageTest, TheOperatorListsHidesAndBansOnEitherStore) {
  ticket("a", "Ann");
  ticket("b", "Bo");
  const std::vector<std::int64_t> ann =
      accept("a", 0, {{GameKind::kTimed, 2050, 700, false, false, "da"}}, 1000);
  const std::vector<std::int64_t> bo = accept("b", 0,
                                              {{GameKind::kShot, 300, 700, false, false, "db"},
                                               {GameKind::kTimed, 10, 900, false, false, ""}},
                                              1100);
  ASSERT_EQ(ann.size(), 1u);
  ASSERT_EQ(bo.size(), 2u);
  ASSERT_TRUE(storage_->hide(bo[0]).ok());

  auto ids = [&](RunFilter filter) {
    std::vector<std::int64_t> out;
    Result<std::vector<StoredRun>> runs = storage_->list(filter);
    EXPECT_TRUE(runs.ok()) << (runs.ok() ? "" : runs.error());
    if (runs.ok()) {
      for (const StoredRun& run : *runs) out.push_back(run.entry.run);
    }
    return out;
  };
  EXPECT_EQ(ids({}), (std::vector<std::int64_t>{bo[1], bo[0], ann[0]})) << "the latest first";
  EXPECT_EQ(ids({"Bo", false, 100}), (std::vector<std::int64_t>{bo[1], bo[0]}));
  EXPECT_EQ(ids({"", true, 100}), (std::vector<std::int64_t>{bo[0]}));
  EXPECT_EQ(ids({"Ann", true, 100}), (std::vector<std::int64_t>{}));
  EXPECT_EQ(ids({"", false, 1}), (std::vector<std::int64_t>{bo[1]}));

  EXPECT_EQ(*storage_->unhide(bo[0]), true);
  EXPECT_EQ(ids({"", true, 100}), (std::vector<std::int64_t>{}));
  EXPECT_EQ(*storage_->unhide(999), false);

  EXPECT_EQ(*storage_->banned("Ann"), false);
  EXPECT_EQ(*storage_->setBanned("Ann", true), true);
  EXPECT_EQ(*storage_->setBanned("Ann", true), false) << "banned already";
  EXPECT_EQ(*storage_->banned("Ann"), true);
  EXPECT_EQ(*storage_->banned("ann"), false);
  EXPECT_EQ(*storage_->banned("Ann' OR '1'='1"), false);
  storage_ = open();  // a ban outlasts the server
  EXPECT_EQ(*storage_->banned("Ann"), true);
  EXPECT_EQ(*storage_->setBanned("Ann", false), true);
  EXPECT_EQ(*storage_->banned("Ann"), false);
}

// Two servers on one database racing to claim a name: one key holds it, and both see which.
TEST_P(StorageTest, ANameIsHeldByTheFirstKeyThatClaimsItUntilReleased) {
  EXPECT_EQ(*storage_->nameHolder("ann"), std::nullopt);
  std::unique_ptr<Storage> other = open();
  std::string first, second;
  std::thread a([&] { first = *storage_->claimName("ann", "key-a"); });
  std::thread b([&] { second = *other->claimName("ann", "key-b"); });
  a.join();
  b.join();
  EXPECT_EQ(first, second) << "one holder, whichever came first";
  EXPECT_TRUE(first == "key-a" || first == "key-b") << first;
  EXPECT_EQ(*storage_->claimName("ann", "key-c"), first) << "a later key does not take it";
  EXPECT_EQ(*storage_->nameHolder("ann"), first);
  EXPECT_EQ(*storage_->nameHolder("ann' OR '1'='1"), std::nullopt);
  storage_ = open();  // a claim outlasts the server
  EXPECT_EQ(*storage_->nameHolder("ann"), first);
  EXPECT_EQ(*storage_->releaseName("ann"), true);
  EXPECT_EQ(*storage_->releaseName("ann"), false) << "held by nobody now";
  EXPECT_EQ(*storage_->claimName("ann", "key-c"), "key-c");
}

TEST_P(StorageTest, ARunWithoutItsDigestGetsOneUnlessAnotherRunHasIt) {
  ticket("a", "Ann");
  const std::vector<std::int64_t> ids =
      accept("a", 0,
             {{GameKind::kTimed, 2050, 700, false, false, "taken"},
              {GameKind::kTimed, 2060, 900, false, false, ""},
              {GameKind::kShot, 300, 1100, false, false, ""}},
             1000);
  ASSERT_EQ(ids.size(), 3u);
  Result<std::vector<UndigestedRun>> missing = storage_->undigested();
  ASSERT_TRUE(missing.ok()) << missing.error();
  ASSERT_EQ(missing->size(), 2u);
  EXPECT_EQ((*missing)[0].id, ids[1]);
  EXPECT_EQ((*missing)[0].endedIdle, 900u);
  EXPECT_EQ((*missing)[0].recording, "recording of a");
  EXPECT_EQ((*missing)[1].game, GameKind::kShot);
  EXPECT_EQ(*storage_->setDigest(ids[1], "fresh"), true);
  EXPECT_EQ(*storage_->setDigest(ids[2], "taken"), false);
  EXPECT_EQ(*storage_->setDigest(ids[0], "other"), false) << "a digest is never replaced";
  EXPECT_EQ(*storage_->inputsAccepted("fresh"), true);
  EXPECT_EQ(storage_->undigested()->size(), 1u);
}

// The lambda puts the store's name at the end of each test's name instead of a number, so one
// store can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Stores, StorageTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return std::string(info.param); });

// A board made before the digests of inputs: its runs stay, and new ones get digests.
TEST(StorageOpen, AnOlderSqliteBoardIsMigratedAndKeepsItsRuns) {
  const std::filesystem::path folder = MakeTempFolder("marbloon-board");
  const std::string path = (folder / "old.db").string();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const std::string old =
        "\nPRAGMA journal_mode = WAL;" + std::string(testing::kSqliteSchemaVersion1) + R"sql(
INSERT INTO tickets VALUES ('old', 'Ann', 786520, 10, 20, 2, 900, 'old recording');
INSERT INTO runs (ticket, player, game, score, ended_idle, accepted_at)
  VALUES ('old', 'Ann', 'timed', 2050, 700, 15), ('old', 'Ann', 'shot', 300, 900, 15);
PRAGMA user_version = 1;
)sql";
    ASSERT_EQ(sqlite3_exec(db, old.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  {
    Result<std::unique_ptr<Storage>> opened = OpenStorage(path);
    ASSERT_TRUE(opened.ok()) << opened.error();
    Storage& storage = **opened;
    Result<std::vector<BoardEntry>> timed = storage.board(GameKind::kTimed, 0, 10);
    ASSERT_TRUE(timed.ok()) << timed.error();
    ASSERT_EQ(timed->size(), 1u);
    EXPECT_EQ((*timed)[0].score, 2050);
    Result<std::optional<StoredRun>> run = storage.run((*timed)[0].run);
    ASSERT_TRUE(run.ok() && run->has_value());
    EXPECT_EQ((*run)->recording, "old recording");
    // A ticket from before secrets has none: nothing it is sent with can match.
    Result<std::optional<Ticket>> old = storage.ticket("old");
    ASSERT_TRUE(old.ok() && old->has_value());
    EXPECT_EQ((*old)->player, "Ann");
    EXPECT_EQ((*old)->secretHash, "");
    Ticket t;
    t.id = "new";
    t.player = "Bo";
    t.expiresAt = 100;
    ASSERT_TRUE(storage.addTicket(t).ok());
    Result<AcceptOutcome> stored =
        storage.accept({"new", 0, 5, "r", {{GameKind::kTimed, 10, 5, false, false, "d"}}, 50});
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_EQ(stored->kind, AcceptOutcome::kStored);
    Result<bool> taken = storage.inputsAccepted("d");
    ASSERT_TRUE(taken.ok());
    EXPECT_TRUE(*taken);
  }
  // Opened again, the new schema is not made twice.
  Result<std::unique_ptr<Storage>> again = OpenStorage(path);
  ASSERT_TRUE(again.ok()) << again.error();
  Result<std::int64_t> count = (*again)->countRuns();
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 3);
  again.value().reset();
  std::filesystem::remove_all(folder);
}

TEST(StorageOpen, ADatabaseIsNamedWithoutItsPassword) {
  struct Case {
    const char* db;
    const char* named;
  } cases[] = {
      {"/var/lib/marbloon-board/board.db", "\"/var/lib/marbloon-board/board.db\""},
      {"postgresql://board@db.example/boards", "postgresql://board@db.example/boards"},
      {"postgresql://board:s3cret@db.example:5432/boards",
       "postgresql://board:***@db.example:5432/boards"},
      {"postgres://board:p@ss@db.example/boards", "postgres://board:***@db.example/boards"},
      {"postgresql:///boards?host=/run/postgresql&password=s3cret&sslmode=require",
       "postgresql:///boards?host=/run/postgresql&password=***&sslmode=require"},
      {"postgresql://db.example/boards?user=board&password=s3cret",
       "postgresql://db.example/boards?user=board&password=***"},
      {"postgresql://db.example/boards?mypassword=x",
       "postgresql://db.example/boards?mypassword=x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db);
    EXPECT_EQ(DatabaseName(c.db), c.named);
  }
}

TEST(StorageOpen, AFolderThatIsNoDatabaseGivesOneLine) {
  Result<std::unique_ptr<Storage>> opened = OpenStorage("/nonexistent-folder/board.db");
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().find("/nonexistent-folder/board.db"), std::string::npos);
  // The host is a folder for the socket, as in the cluster's URLs. It does not exist, so
  // connecting fails without any network.
  Result<std::unique_ptr<Storage>> pg =
      OpenStorage("postgresql://someone:secret@/none?host=/nonexistent-folder");
  ASSERT_FALSE(pg.ok());
  // The error may be printed or logged, so it must not repeat the URL as it was given.
  EXPECT_EQ(pg.error().find("secret"), std::string::npos) << "a password never shows";
}

}  // namespace
}  // namespace marbloon::board

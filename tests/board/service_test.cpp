// The board's rules on a submitted run, with a verifier that says what a test wants it to.
#include "board/Service.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "board/SqliteStorage.h"
#include "session/Recording.h"
#include "temp_folder.h"

namespace marbloon::board {
namespace {

// Answers for recordings by their text: what a replay of them would prove. It counts its
// replays, so that a test sees which runs were refused before one.
class FakeVerifier : public Verifier {
 public:
  // Matches on the whole text, byte for byte, so a test must register a verdict under exactly the
  // string it submits. A text with no verdict fails here, which stands for a recording that parses
  // but will not replay.
  Result<Verdict> verify(std::string_view recording) override {
    // Counted before the lookup, so a replay that fails counts as well as one that succeeds.
    ++replays;
    auto it = verdicts.find(std::string(recording));
    if (it == verdicts.end()) return Fail("not a recording: line 1");
    return it->second;
  }
  // Keeps the budget for the test to read, then goes through the other overload, so a replay is
  // counted once whichever of the two is called.
  Result<Verdict> verify(std::string_view recording, ReplayBudget budget) override {
    lastBudget = budget;
    return verify(recording);
  }
  std::map<std::string, Verdict> verdicts;
  int replays = 0;
  ReplayBudget lastBudget;
};

// A real recording's text, made for a ticket: the board reads its head and its play time
// itself, and the fake verifier says what its replay proves. Each play() adds to the one
// before, as a run sent after each game does.
class Made {
 public:
  // The header carries the start tick and the ticket's id, so two Made objects for one ticket
  // begin with the same bytes and differ only from the first line where their play differs.
  explicit Made(const std::string& ticket, std::uint32_t start = kBoardStartTick)
      : text_(writer_.header(start, std::nullopt, ticket)) {}
  explicit Made(const Ticket& ticket) : Made(ticket.id, ticket.startTick) {}
  // `ticks` of play (two at least), in an idle `gap` idles on.
  Made& play(std::uint32_t ticks, std::uint64_t gap = 2) {
    // The idle number only grows: play(728).play(100) writes its lines at idles 2 and 4. The
    // earlier lines stay as they were, so the longer text begins with the whole of the shorter
    // one, which is what makes it an extension.
    idle_ += gap;
    text_ += writer_.line(idle_, pc::ClockTicks{ticks});
    return *this;
  }
  // The mouse not moving, `lines` times in one idle: what padding looks like.
  Made& pad(int lines) {
    // idle_ is not moved on and no clock ticks are written, so the text grows while its play time
    // stays the same.
    for (int i = 0; i < lines; ++i) text_ += writer_.line(idle_, pc::MouseMoved{0, 0});
    return *this;
  }
  const std::string& text() const { return text_; }
  // Bytes that are no line of a recording.
  Made& junk(std::size_t bytes) {
    text_ += std::string(bytes, '#');
    return *this;
  }
  // Implicit, so that a Made can be passed or assigned where a string is wanted. It returns a
  // copy: a string taken after one play() keeps that length when the Made is played further.
  operator std::string() const { return text_; }

 private:
  // Must stay declared before text_: members are built in order of declaration, and the
  // initialiser of text_ calls writer_.header().
  session::RecordingWriter writer_;
  std::string text_;
  std::uint64_t idle_ = 0;
};

constexpr std::int64_t kIssued = 1'700'000'000;

// Runs a real Service over a real SQLite store in a folder of its own, with only the replay, the
// clock and the ticket ids faked. The service's clock reads now_ at each call, so a test moves
// time by assigning to it, usually between taking a ticket and sending its run.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTempFolder("marbloon-service");
    Result<std::unique_ptr<Storage>> opened = OpenSqliteStorage((folder_ / "b.db").string());
    ASSERT_TRUE(opened.ok());
    storage_ = std::move(opened).value();
    // The service is given references to storage_ and verifier_ and callbacks that use this
    // fixture, so it must not outlive them. The counter makes each ticket's id different: 7e571,
    // 7e572 and so on.
    service_ = std::make_unique<Service>(
        *storage_, verifier_, [this] { return now_; },
        [this] { return "7e57" + std::to_string(++ids_); });
  }
  void TearDown() override {
    // The service goes first because it works on the storage, and the storage goes before the
    // folder, so that the database is closed when its file is deleted.
    service_.reset();
    storage_.reset();
    std::filesystem::remove_all(folder_);
  }

  // What its taker sends with each run.
  Answer<std::vector<Placed>> submit(const std::string& recording, const Ticket& by,
                                     const std::string& address = "127.0.0.1") {
    return service_->submit(recording, {by.secret, address});
  }

  // The ticket's life starts at the present now_, so a test that needs time for play must move the
  // clock after this call, not before.
  Ticket take(const std::string& player = "Ann") {
    Answer<Ticket> answer = service_->issueTicket(player);
    EXPECT_TRUE(answer.ok());
    return answer.value();
  }

  // A verdict of a good run of `ticket`: its start, `games`, and play time that fits.
  Verdict good(const Ticket& ticket, std::vector<FinishedGame> games) {
    // The recording's text is not looked at: a caller pairs this verdict with a text through
    // verifier_.verdicts. The idles are taken from the last game, 700 for kTimed2050, or are 10
    // when there is no game.
    Verdict v;
    v.ticket = ticket.id;
    v.startTick = ticket.startTick;
    v.games = std::move(games);
    v.idles = v.games.empty() ? 10 : v.games.back().endedIdle;
    v.elapsedTicks = 728;  // 40 seconds, as Made(ticket).play(728) records
    return v;
  }

  std::filesystem::path folder_;
  std::unique_ptr<Storage> storage_;
  FakeVerifier verifier_;
  std::unique_ptr<Service> service_;
  // In seconds. Play is measured against it: 728 ticks are 40 seconds, so the tests let at least
  // 60 pass between the ticket and a run of that length.
  std::int64_t now_ = kIssued;
  int ids_ = 0;
};

const FinishedGame kTimed2050{GameKind::kTimed, 2050, 700};
const FinishedGame kShot3000{GameKind::kShot, 3000, 1500};

// What a client is told of a game: which board, and its score.
std::pair<GameKind, int> Shown(const Placed& p) { return {p.game, p.score}; }
// The same pair from the verifier's side, so that a placed game can be compared directly with the
// finished game it came from.
std::pair<GameKind, int> Shown(const FinishedGame& g) { return {g.game, g.score}; }

TEST_F(ServiceTest, AGoodRunIsRankedAndItsRecordingKeptForAnyoneToWatch) {
  Ticket ticket = take("Ann");
  EXPECT_EQ(ticket.startTick, kBoardStartTick);
  EXPECT_EQ(ticket.expiresAt - ticket.issuedAt, 4 * 3600);
  EXPECT_FALSE(ticket.secret.empty());
  EXPECT_NE(ticket.secret, ticket.id);
  EXPECT_EQ(ticket.secretHash, SecretHash(ticket.secret));
  const std::string run = Made(ticket).play(728);
  verifier_.verdicts[run] = good(ticket, {kTimed2050});
  // A minute on, so that the 40 seconds of play fit between the ticket's issue and the run's
  // arrival.
  now_ += 60;
  Answer<std::vector<Placed>> answer = submit(run, ticket);
  ASSERT_TRUE(answer.ok()) << answer.error().reason;
  const auto& placed = answer.value();
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(Shown(placed[0]), Shown(kTimed2050));
  EXPECT_EQ(placed[0].rankToday, 1);

  Answer<std::vector<RankedEntry>> board = service_->board(GameKind::kTimed, {Period::kDay}, 10);
  ASSERT_TRUE(board.ok());
  const auto& entries = board.value();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].entry.player, "Ann");
  EXPECT_EQ(entries[0].entry.score, 2050);
  Answer<StoredRun> stored = service_->run(placed[0].run);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->recording, run);
  // Nothing of the secret is kept in the clear.
  Result<std::optional<Ticket>> kept = storage_->ticket(ticket.id);
  ASSERT_TRUE(kept.ok() && kept->has_value());
  EXPECT_EQ((*kept)->secret, "");
  EXPECT_EQ((*kept)->secretHash, ticket.secretHash);
}

// The run `two` is `one` with a further line, so it extends it. The run `other` has as many ticks
// as `two`, 828, but splits them 700 and 128 instead of 728 and 100, so it parts from `one` at its
// first line of play.
TEST_F(ServiceTest, EachGameSentAfterItEndsIsAddedOnceAndTheRunMustGoOnFromWhatWasSent) {
  Ticket ticket = take();
  Made played(ticket);
  const std::string one = played.play(728);
  const std::string two = played.play(100);
  const std::string other = Made(ticket).play(700).play(128);
  verifier_.verdicts[one] = good(ticket, {kTimed2050});
  verifier_.verdicts[two] = good(ticket, {kTimed2050, kShot3000});
  verifier_.verdicts[other] = good(ticket, {kTimed2050, kShot3000});
  now_ += 120;
  ASSERT_TRUE((submit(one, ticket)).ok());
  // Taken after the first acceptance. Both refusals below must leave it unchanged, since comparing
  // a text with the run already held for the ticket is enough to tell them.
  const int replays = verifier_.replays;
  Answer<std::vector<Placed>> again = submit(one, ticket);
  ASSERT_TRUE(!again.ok());
  EXPECT_EQ(again.error().code, "already-accepted");
  Answer<std::vector<Placed>> forked = submit(other, ticket);
  ASSERT_TRUE(!forked.ok());
  EXPECT_EQ(forked.error().code, "not-an-extension");
  EXPECT_EQ(verifier_.replays, replays) << "what the ticket's run tells was replayed";
  Answer<std::vector<Placed>> more = submit(two, ticket);
  ASSERT_TRUE(more.ok());
  // The verdict of `two` lists both games, but the timed one was added by the first send, so only
  // the shot game is placed now.
  ASSERT_EQ(more->size(), 1u);
  EXPECT_EQ(Shown(more.value()[0]), Shown(kShot3000));
  Result<std::int64_t> count = storage_->countRuns();
  ASSERT_TRUE(count.ok());
  // One from each of the two accepted sends; the repeated and the forked run added nothing.
  EXPECT_EQ(*count, 2);
}

// Covers a barred game twice: sent by itself, where the answer is a refusal, and in the middle of
// a whole file, where the answer is a success that leaves it out. In both the ticket's run moves
// on past it.
TEST_F(ServiceTest, AGameTheHiddenKeysShapedIsPassedOverAndTheRunGoesOnPastIt) {
  FinishedGame preset = kTimed2050;
  preset.preset = true;
  preset.inputs = "preset";
  FinishedGame later{GameKind::kTimed, 900, 1400, false, false, "later"};
  FinishedGame last{GameKind::kShot, 400, 2100, false, false, "last"};

  // Sent after each game, as the window sends them.
  Ticket window = take("Ann");
  // Both tickets are taken before the clock moves, so the 300 seconds that follow leave room for
  // the longest run here, three times 728 ticks, which is 120 seconds.
  Ticket file = take("Bo");
  now_ += 300;
  Made played(window);
  const std::string one = played.play(728);
  const std::string two = played.play(728);
  verifier_.verdicts[one] = good(window, {preset});
  verifier_.verdicts[two] = good(window, {preset, later});
  Answer<std::vector<Placed>> barred = submit(one, window);
  ASSERT_TRUE(!barred.ok());
  EXPECT_EQ(barred.error().code, "hidden-keys");
  EXPECT_NE(barred.error().reason.find("the games after it count"), std::string::npos);
  // Accepted although the send before it was refused, and it places only `later`: the barred game
  // is not refused a second time when it comes back as the start of a longer run.
  Answer<std::vector<Placed>> next = submit(two, window);
  ASSERT_TRUE(next.ok()) << next.error().reason;
  ASSERT_EQ(next->size(), 1u);
  EXPECT_EQ(Shown(next.value()[0]), Shown(later));

  // The whole file at once, as --submit sends it: the games around the barred one are ranked.
  const std::string all = Made(file).play(728).play(728).play(728);
  // New inputs for all three games, since those of `later` were accepted under the other ticket
  // and would be refused here as copied. The verdicts registered above hold their own copies and
  // do not change.
  preset.inputs = "preset again";
  later.inputs = "later again";
  last.inputs = "last again";
  verifier_.verdicts[all] = good(file, {later, preset, last});
  Answer<std::vector<Placed>> sent = submit(all, file);
  ASSERT_TRUE(sent.ok()) << sent.error().reason;
  const auto& placed = sent.value();
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(Shown(placed[0]), Shown(later));
  EXPECT_EQ(Shown(placed[1]), Shown(last));
  Result<std::optional<Ticket>> kept = storage_->ticket(file.id);
  ASSERT_TRUE(kept.ok() && kept->has_value());
  // Three games although two were placed: the barred one is counted too. That is also why sending
  // the same file again is answered with already-accepted and not with hidden-keys.
  EXPECT_EQ((*kept)->games, 3) << "the ticket's run goes on past the barred game";
  Answer<std::vector<Placed>> again = submit(all, file);
  ASSERT_TRUE(!again.ok());
  EXPECT_EQ(again.error().code, "already-accepted");
}

// A rank is one more than the number of higher scores. With 900, 2050, 900 and 400 the 2050 is
// first, both 900s have one score above them and are second, and the 400 has three above it and is
// fourth, so no one is third.
TEST_F(ServiceTest, EqualScoresShareARankAndTheNextSkipsThePlacesTheyFill) {
  const int scores[] = {900, 2050, 900, 400};
  std::vector<Placed> told;
  for (int i = 0; i < 4; ++i) {
    Ticket ticket = take("P" + std::to_string(i));
    now_ += 60;
    const std::string run = Made(ticket).play(728);
    // Each game has inputs of its own, the loop's number as text; the two games of 900 must not be
    // taken for copies of one another.
    verifier_.verdicts[run] =
        good(ticket, {{GameKind::kTimed, scores[i], 700, false, false, std::to_string(i)}});
    Answer<std::vector<Placed>> answer = submit(run, ticket);
    ASSERT_TRUE(answer.ok());
    // Copied as told at that moment. P0's rank is not checked below, because its 900 was sent
    // before the 2050 and was then the highest on the board.
    told.push_back(answer->at(0));
  }
  Answer<std::vector<RankedEntry>> board = service_->board(GameKind::kTimed, {Period::kAll}, 10);
  ASSERT_TRUE(board.ok());
  const auto& entries = board.value();
  ASSERT_EQ(entries.size(), 4u);
  const char* players[] = {"P1", "P0", "P2", "P3"};  // the earlier of equal scores first
  const std::int64_t ranks[] = {1, 2, 2, 4};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].entry.player, players[i]);
    EXPECT_EQ(entries[i].rank, ranks[i]);
  }
  // The later 900 is told the rank it is listed at, as is the 400.
  EXPECT_EQ(told[2].rankAll, 2);
  EXPECT_EQ(told[3].rankAll, 4);
}

// The inputs name the game: x and w are Ann's, y is Bo's. A run with any game that is taken
// already, or listed twice in itself, is refused whole, so the y in Bo's first two runs is not
// stored.
TEST_F(ServiceTest, AGameIsTakenOnceWhateverTicketItComesUnder) {
  auto game = [](const char* inputs) {
    FinishedGame g = kTimed2050;
    g.inputs = inputs;
    return g;
  };
  Ticket ann = take("Ann");
  Ticket bo = take("Bo");
  Made annPlays(ann);
  const std::string annFirst = annPlays.play(700);
  const std::string annMore = annPlays.play(28);
  // Bo's three runs differ in their ticks, 701, 702 and 703, so each has a verdict of its own and
  // none extends another. The last is accepted only because the two refused ones left nothing on
  // his ticket.
  const std::string boCopies = Made(bo).play(701);
  const std::string boRepeats = Made(bo).play(702);
  const std::string boPlays = Made(bo).play(703);
  verifier_.verdicts[annFirst] = good(ann, {game("x")});
  verifier_.verdicts[annMore] = good(ann, {game("x"), game("w")});
  verifier_.verdicts[boCopies] = good(bo, {game("y"), game("x")});
  verifier_.verdicts[boRepeats] = good(bo, {game("y"), game("y")});
  verifier_.verdicts[boPlays] = good(bo, {game("y")});
  now_ += 120;
  struct Step {
    const char* name;
    const std::string& recording;
    const Ticket& by;
    const char* code;  // "" for accepted
    const char* reason;
  };
  // The order matters: x must be accepted for Ann before Bo copies it, and Bo's refusals must come
  // before his good run, which shows that a refused y can still be sent.
  const Step steps[] = {
      {"ann", annFirst, ann, "", ""},
      {"bo copies", boCopies, bo, "copied-run", "this run was already accepted for another ticket"},
      {"bo repeats", boRepeats, bo, "copied-run",
       "a game of this run repeats the inputs of another"},
      {"bo plays", boPlays, bo, "", ""},
      // Ann's own first game again, as the start of her longer run: only the new game is added.
      {"ann, more", annMore, ann, "", ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    Answer<std::vector<Placed>> answer = submit(step.recording, step.by);
    if (*step.code == 0) {
      ASSERT_TRUE(answer.ok()) << answer.error().reason;
      EXPECT_EQ(answer->size(), 1u);
    } else {
      ASSERT_TRUE(!answer.ok());
      EXPECT_EQ(answer.error().status, 409);
      EXPECT_EQ(answer.error().code, step.code);
      EXPECT_EQ(answer.error().reason, step.reason);
    }
  }
  Result<std::int64_t> count = storage_->countRuns();
  ASSERT_TRUE(count.ok());
  // The games x, y and w, once each.
  EXPECT_EQ(*count, 3);
}

// Each case starts from a run that would be accepted and spoils one part of it, so the code that
// comes back belongs to that part. The last column also fixes the order of the work: what the
// head, the size and the clock can tell must be refused without spending a replay.
TEST_F(ServiceTest, RunsThatProveNothingAreRefusedWithAReason) {
  // What a case changes of a good run of its ticket: the recording sent, who sends it, the
  // verdict of its replay, the time it comes.
  struct Run {
    // The two references tie a case to the live state: writing to `now` moves the clock that the
    // service reads, while the recording, sender and verdict are the case's own copies.
    const Ticket& ticket;
    Made recording;
    Sender sender;
    Verdict verdict;
    std::int64_t& now;
  };
  struct Case {
    const char* name;
    std::function<void(Run&)> spoil;
    int status;
    const char* code;
    bool replayed;  // whether the check needs the replay, or the run's head and size tell
  };
  // At 18.2 ticks a second, 18 * 600 ticks are about 593 seconds of play, far more than the 60
  // that have passed. 18 * 3600 * 5 are about 4.9 hours, more than a ticket's four; that run also
  // comes far too early, yet must be answered with too-long, so the two checks have an order.
  const Case cases[] = {
      {"no ticket in it", [](Run& r) { r.recording = Made("").play(728); }, 422, "no-ticket",
       false},
      {"no secret", [](Run& r) { r.sender.secret.clear(); }, 401, "ticket-secret-missing", false},
      {"another ticket's secret",
       [](Run& r) { r.sender.secret = "00112233445566778899aabbccddeeff"; }, 403,
       "ticket-secret-refused", false},
      {"a ticket never given", [](Run& r) { r.recording = Made("abc123").play(728); }, 404,
       "unknown-ticket", false},
      {"400 kB under ticket 0, never given",
       [](Run& r) {
         // 30,000 lines of two ticks each make about 55 minutes of play, sent a minute on. The
         // expected code is still unknown-ticket, so a ticket that was never given must be found
         // out before size or play time is judged.
         r.recording = Made("0");
         for (int i = 0; i < 30'000; ++i) r.recording.play(2, 64);
       },
       404, "unknown-ticket", false},
      {"expired", [](Run& r) { r.now += 5 * 3600; }, 410, "ticket-expired", false},
      {"at its expiry second", [](Run& r) { r.now = r.ticket.expiresAt; }, 410, "ticket-expired",
       false},
      {"its own start",
       [](Run& r) { r.recording = Made(r.ticket.id, r.ticket.startTick - 100).play(728); }, 422,
       "wrong-start", false},
      {"sent before it could be played",
       [](Run& r) { r.recording = Made(r.ticket).play(18 * 600); },  // ten minutes, a minute on
       422, "too-soon", false},
      {"more play than a ticket lives",
       [](Run& r) { r.recording = Made(r.ticket).play(18 * 3600 * 5); }, 422, "too-long", false},
      {"padded past what its play can write",
       [](Run& r) { r.recording = Made(r.ticket).play(728).pad(100'000); }, 413, "too-large",
       false},
      // Refused before it is read whole: more than a minute's play could write.
      {"3 MB of anything a minute after its ticket",
       [](Run& r) { r.recording = Made(r.ticket).play(728).junk(3'000'000); }, 413, "too-large",
       false},
      {"a replay longer than its recording says", [](Run& r) { r.verdict.elapsedTicks = 18 * 600; },
       422, "too-soon", true},
      {"past midnight", [](Run& r) { r.verdict.crossedMidnight = true; }, 422, "midnight", true},
      {"gone its own way", [](Run& r) { r.verdict.diverged = true; }, 422, "diverged", true},
      {"cut before a game's end", [](Run& r) { r.verdict.games.clear(); }, 422, "no-game", true},
      {"a preset time", [](Run& r) { r.verdict.games[0].preset = true; }, 422, "hidden-keys", true},
      {"after a reset", [](Run& r) { r.verdict.games[0].reset = true; }, 422, "hidden-keys", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ticket ticket = take();
    now_ = kIssued + 60;
    Run run{ticket,
            Made(ticket).play(728),
            {ticket.secret, "127.0.0.1"},
            good(ticket, {kTimed2050}),
            now_};
    c.spoil(run);
    // Registered after the spoiling, under the text that is really sent; otherwise a case that
    // changes the recording could fail merely because the verifier does not know it.
    verifier_.verdicts[run.recording] = run.verdict;
    const int replays = verifier_.replays;
    // Goes to the service directly, because the submit() helper would send the ticket's own secret
    // and undo the cases that spoil the sender.
    Answer<std::vector<Placed>> answer = service_->submit(run.recording, run.sender);
    ASSERT_TRUE(!answer.ok());
    EXPECT_EQ(answer.error().status, c.status);
    EXPECT_EQ(answer.error().code, c.code);
    EXPECT_FALSE(answer.error().reason.empty());
    EXPECT_EQ(verifier_.replays - replays, c.replayed ? 1 : 0);
    // Set back so that the next case's ticket is issued at kIssued again, whatever this case did
    // to the clock.
    now_ = kIssued;
  }
  Ticket ticket = take();
  now_ = kIssued + 60;
  Answer<std::vector<Placed>> garbage = submit("garbage", ticket);
  ASSERT_TRUE(!garbage.ok());
  EXPECT_EQ(garbage.error().code, "unreadable");
  // Finding the text at position 0 means that the reason starts with it: a parse failure names the
  // line it stopped at.
  EXPECT_EQ(garbage.error().reason.rfind("line 1: ", 0), 0u) << garbage.error().reason;
  // Well formed and under a good ticket, but this ticket is new, so no verdict is registered for
  // its text. The verifier's own message must reach the sender as the reason.
  Answer<std::vector<Placed>> unreplayable = submit(Made(ticket).play(728), ticket);
  ASSERT_TRUE(!unreplayable.ok());
  EXPECT_EQ(unreplayable.error().code, "unreadable");
  EXPECT_EQ(unreplayable.error().reason, "not a recording: line 1");
  Result<std::int64_t> count = storage_->countRuns();
  ASSERT_TRUE(count.ok());
  // Covers every case above: no refusal left a run in the store.
  EXPECT_EQ(*count, 0);
}

// The other side of the "at its expiry second" refusal above.
TEST_F(ServiceTest, ATicketIsGoodUpToTheSecondBeforeItExpires) {
  Ticket ticket = take();
  const std::string run = Made(ticket).play(728);
  verifier_.verdicts[run] = good(ticket, {kTimed2050});
  // A ticket lives 4 * 3600 seconds, so this is 14,399 seconds after its issue; at 14,400 it is
  // refused.
  now_ = ticket.expiresAt - 1;
  Answer<std::vector<Placed>> answer = submit(run, ticket);
  ASSERT_TRUE(answer.ok()) << answer.error().reason;
}

TEST_F(ServiceTest, OnlyTheTicketsTakerCanSendItsRunAndTheVictimPlaysOn) {
  Ticket ann = take("Ann");
  Made annPlays(ann);
  const std::string first = annPlays.play(728);
  const std::string second = annPlays.play(728);
  verifier_.verdicts[first] = good(ann, {kTimed2050});
  verifier_.verdicts[second] = good(ann, {kTimed2050, kShot3000});
  now_ += 120;
  ASSERT_TRUE((submit(first, ann)).ok());
  // Her run is public: a longer one under her ticket, with the secret of a ticket of his own.
  Ticket mallory = take("Mallory");
  // Starts with exactly the text already accepted for Ann and plays 900 ticks more. With about 89
  // seconds of play in the 120 that have passed, the run itself is in order, so only the secret
  // can stop it.
  const std::string hijack = Made(ann).play(728).play(900);
  verifier_.verdicts[hijack] = good(ann, {kTimed2050, FinishedGame{GameKind::kTimed, 9999, 1600}});
  // No secret at all is a 401, a wrong one a 403. The hash is tried as well: knowing what the
  // store keeps must not be enough to send a run.
  for (const std::string& secret : {std::string(), mallory.secret, ann.secretHash}) {
    SCOPED_TRACE(secret);
    Answer<std::vector<Placed>> taken = service_->submit(hijack, {secret, "127.0.0.9"});
    ASSERT_TRUE(!taken.ok());
    EXPECT_EQ(taken.error().status, secret.empty() ? 401 : 403);
  }
  // Still an extension of Ann's first run, so the refused attempts cannot have changed what is
  // held for her ticket.
  Answer<std::vector<Placed>> next = submit(second, ann);
  ASSERT_TRUE(next.ok()) << next.error().reason;
  EXPECT_EQ(Shown(next.value()[0]), Shown(kShot3000));

  // A ticket from before the board kept secrets has no hash: nothing proves its player.
  Ticket old;
  old.id = "01d";
  old.player = "Old";
  old.issuedAt = now_;
  old.expiresAt = now_ + 3600;
  // Put straight into the store, since issueTicket() would give it a secret and a hash.
  ASSERT_TRUE(storage_->addTicket(old).ok());
  Answer<std::vector<Placed>> before = service_->submit(Made(old).play(2), {"01d", "127.0.0.1"});
  ASSERT_TRUE(!before.ok());
  EXPECT_EQ(before.error().code, "ticket-secret-refused");
  EXPECT_NE(before.error().reason.find("take a new one"), std::string::npos);
}

// The budget handed to the replay grows with the recorded play: 728 ticks, 40 seconds, get 1 CPU
// second, and 64,800 ticks, about 59 minutes, get 60. What the submission itself answers does not
// matter here.
TEST_F(ServiceTest, AReplayMayCostOnlyWhatItsPlayTimeTakes) {
  struct Case {
    std::uint32_t ticks;
    std::int64_t sentAfter;
    int cpuSeconds;
  } cases[] = {{728, 60, 1}, {18 * 3600, 2 * 3600, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    Ticket ticket = take();
    const std::string run = Made(ticket).play(c.ticks);
    verifier_.verdicts[run] = good(ticket, {kTimed2050});
    // Counted from kIssued, not from the ticket. The second ticket is taken at kIssued + 60, where
    // the first case left the clock, so its run comes 7,140 seconds after it, still ample for 59
    // minutes of play.
    now_ = kIssued + c.sentAfter;
    static_cast<void>(submit(run, ticket));
    EXPECT_EQ(verifier_.lastBudget.cpuSeconds, c.cpuSeconds);
  }
}

// A store where another request's acceptance comes between a run's checks and its own.
class RacingStorage : public Storage {
 public:
  // Keeps a reference and does not own the store, which must outlive this object. Apart from
  // accept(), each call is passed straight on.
  explicit RacingStorage(Storage& inner) : inner_(inner) {}
  std::function<void()> before;  // once, just before the next acceptance

  Status addTicket(const Ticket& t) override { return inner_.addTicket(t); }
  Result<std::optional<Ticket>> ticket(const std::string& id) override { return inner_.ticket(id); }
  Result<AcceptOutcome> accept(const Acceptance& a) override {
    // The hook is emptied before it runs. The racer submits a run through the same service and so
    // comes back into this method; with the hook still set it would call itself without end.
    if (auto racer = std::exchange(before, nullptr)) racer();
    return inner_.accept(a);
  }
  Result<bool> inputsAccepted(const std::string& inputs) override {
    return inner_.inputsAccepted(inputs);
  }
  Result<std::vector<BoardEntry>> board(GameKind game, std::int64_t since, int limit) override {
    return inner_.board(game, since, limit);
  }
  Result<std::int64_t> countAbove(GameKind game, std::int64_t since, int score) override {
    return inner_.countAbove(game, since, score);
  }
  Result<std::optional<StoredRun>> run(std::int64_t id) override { return inner_.run(id); }
  Result<bool> hide(std::int64_t id) override { return inner_.hide(id); }
  Result<bool> unhide(std::int64_t id) override { return inner_.unhide(id); }
  Result<std::int64_t> countRuns() override { return inner_.countRuns(); }
  Result<std::vector<StoredRun>> list(const RunFilter& filter) override {
    return inner_.list(filter);
  }
  Result<bool> setBanned(const std::string& player, bool banned) override {
    return inner_.setBanned(player, banned);
  }
  Result<std::string> claimName(const std::string& folded, const std::string& keyHash) override {
    return inner_.claimName(folded, keyHash);
  }
  Result<std::optional<std::string>> nameHolder(const std::string& folded) override {
    return inner_.nameHolder(folded);
  }
  Result<bool> releaseName(const std::string& folded) override {
    return inner_.releaseName(folded);
  }
  Result<bool> banned(const std::string& player) override { return inner_.banned(player); }
  Status backup(const std::string& path) override { return inner_.backup(path); }
  Result<std::vector<UndigestedRun>> undigested() override { return inner_.undigested(); }
  Result<bool> setDigest(std::int64_t id, const std::string& inputs) override {
    return inner_.setDigest(id, inputs);
  }
  Status takesWrites() override { return inner_.takesWrites(); }

 private:
  Storage& inner_;
};

// Makes the race on one thread: the rival is submitted from inside the loser's accept(), after the
// loser has passed its checks and replay. This works only while the service holds no lock across
// accept() that the nested submit() would need.
TEST_F(ServiceTest, ARunThatLosesARaceIsToldWhatWonIt) {
  RacingStorage racing(*storage_);
  Service service(
      racing, verifier_, [this] { return now_; },
      [this] { return "ace" + std::to_string(++ids_); });
  auto take = [&](const char* player) { return (service.issueTicket(player)).value(); };
  FinishedGame mine = kTimed2050;
  // Both runs of a case have these inputs, so that they count as one game when the rival comes
  // under another ticket.
  mine.inputs = "mine";
  struct Case {
    const char* name;
    bool sameTicket;  // the request that wins is for the same ticket, else another's
    const char* code;
  } cases[] = {{"the same run sent twice at once", true, "already-accepted"},
               {"the same game under another ticket", false, "copied-run"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ticket ann = take("Ann");
    const Ticket other = take("Bo");
    const std::string run = Made(ann).play(728);
    // One tick longer than `run`, so even under the same ticket the winner's text is not the
    // loser's byte for byte.
    const std::string rival = Made(c.sameTicket ? ann : other).play(729);
    verifier_.verdicts[run] = good(ann, {mine});
    verifier_.verdicts[rival] = good(c.sameTicket ? ann : other, {mine});
    now_ += 120;
    racing.before = [&] {
      EXPECT_TRUE(
          (service.submit(rival, {c.sameTicket ? ann.secret : other.secret, "127.0.0.2"})).ok());
    };
    Answer<std::vector<Placed>> lost = service.submit(run, {ann.secret, "127.0.0.1"});
    ASSERT_TRUE(!lost.ok());
    EXPECT_EQ(lost.error().code, c.code);
    // The inputs "mine" are in the store once the first case is over. The second case needs a game
    // not yet accepted, or its rival would be refused as a copy and win nothing.
    mine.inputs += "'";
  }
}

// Replays that wait until the test lets them go, and say when one has begun.
class HeldVerifier : public Verifier {
 public:
  explicit HeldVerifier(Verdict verdict) : verdict_(std::move(verdict)) {}
  Result<Verdict> verify(std::string_view) override {
    // Waiting gives the lock up, so other replays can begin and letGo() can get in while this one
    // is held.
    std::unique_lock lock(mutex_);
    ++begun_;
    // One condition variable serves both the test waiting for a replay to begin and the replays
    // waiting to be let go, so each change wakes all waiters and they test their own condition.
    changed_.notify_all();
    changed_.wait(lock, [this] { return free_; });
    return verdict_;
  }
  void waitForBegun(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return begun_ >= count; });
  }
  void letGo() {
    std::lock_guard lock(mutex_);
    // Never set back: a replay that begins after this returns at once.
    free_ = true;
    changed_.notify_all();
  }

 private:
  Verdict verdict_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int begun_ = 0;
  bool free_ = false;
};

TEST_F(ServiceTest, AnAddressOrATicketWithItsShareOfReplaysIsAskedToComeBack) {
  const Ticket ann = take("Ann");
  const Ticket bo = take("Bo");
  HeldVerifier held(good(ann, {kTimed2050}));
  ServiceOptions options;
  // One replay is held open below. It uses up the share of its address and of its ticket, 1 each,
  // while the 4 leaves room for others, so each case meets only the limit it names.
  options.replays = {4, 1, 1};
  // The tickets were issued by the fixture's service_; this one finds them because both work on
  // the same storage_.
  Service service(
      *storage_, held, [this] { return now_; }, [] { return std::string("b0"); }, options);
  now_ += 120;
  const std::string run = Made(ann).play(728);
  std::thread first([&] { static_cast<void>(service.submit(run, {ann.secret, "10.0.0.1"})); });
  // Without this wait the cases below could be submitted before the first replay has started and
  // taken up its share.
  held.waitForBegun(1);
  struct Case {
    const char* name;
    const Ticket& ticket;
    const char* address;
  } cases[] = {{"the same address", bo, "10.0.0.1"}, {"the same ticket", ann, "10.0.0.2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer<std::vector<Placed>> busy =
        service.submit(Made(c.ticket).play(728), {c.ticket.secret, c.address});
    ASSERT_TRUE(!busy.ok());
    EXPECT_EQ(busy.error().status, 429);
    EXPECT_EQ(busy.error().code, "busy");
    EXPECT_GT(busy.error().retryAfterSeconds, 0);
  }
  // Must come before the join: the thread sits in verify() until it is let go, and joining first
  // would wait for ever.
  held.letGo();
  first.join();
}

// Elevenchars has 11 characters and TenCharsOk has 10, so the two lists meet at the greatest
// length. A space is allowed inside a name, as in Ann Lee, but not at either end.
TEST_F(ServiceTest, NamesAndLimitsAreChecked) {
  for (const char* bad : {"", " Ann", "Ann ", "Elevenchars", "A,B", "say \"hi\"", "tab\there"}) {
    SCOPED_TRACE(bad);
    Answer<Ticket> answer = service_->issueTicket(bad);
    ASSERT_TRUE(!answer.ok());
    EXPECT_EQ(answer.error().code, "bad-name");
  }
  for (const char* good : {"A", "Ann Lee", "x-1!?", "TenCharsOk"}) {
    SCOPED_TRACE(good);
    EXPECT_TRUE((service_->issueTicket(good)).ok());
  }
  for (int limit : {0, -1, 101}) {
    SCOPED_TRACE(limit);
    Answer<std::vector<RankedEntry>> answer =
        service_->board(GameKind::kShot, {Period::kAll}, limit);
    ASSERT_TRUE(!answer.ok());
    EXPECT_EQ(answer.error().status, 400);
  }
}

// Day 20000 since the epoch is today, and the week begins on day 19994: today and the six days
// before it, seven in all. A time on the midnight itself belongs to the day it begins.
TEST_F(ServiceTest, PeriodsBeginAtMidnightInTheBoardsTimeZoneAndSixDaysBefore) {
  now_ = 86400 * 20000 + 3600;  // one in the morning, UTC
  EXPECT_EQ(service_->since({Period::kDay}), 86400 * 20000);
  EXPECT_EQ(service_->since({Period::kWeek}), 86400 * 19994);
  EXPECT_EQ(service_->since({Period::kAll}), 0);

  struct Case {
    const char* zone;
    const char* when;
    // In seconds since the epoch, UTC. The week cannot be had by taking 6 * 86400 = 518,400 from
    // the day: where the clocks went forward, 1806357600 - 1805842800 is 514,800, an hour less. In
    // Sao Paulo it is 518,400 although the day began at 01:00, since that and the earlier midnight
    // are both 03:00 UTC.
    std::int64_t now, day, week;
  } cases[] = {
      {"Europe/Berlin", "00:30 UTC is 01:30 there: today began an hour before UTC's", 1798936200,
       1798930800, 1798412400},
      {"America/New_York", "03:00 UTC is still yesterday there", 1798945200, 1798866000,
       1798347600},
      {"Europe/Berlin", "the week holds the night the clocks went forward: 6 days less an hour",
       1806408000, 1806357600, 1805842800},
      {"America/Sao_Paulo", "the clocks skipped midnight: the day began at 01:00", 1541332800,
       1541300400, 1540782000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + ": " + c.when);
    ServiceOptions options;
    // False when the zone cannot be loaded; the test stops there, as it would otherwise compare
    // times of the wrong zone.
    ASSERT_TRUE(cctz::load_time_zone(c.zone, &options.timeZone));
    Service zoned(
        *storage_, verifier_, [&c] { return c.now; }, RandomTicketId, options);
    EXPECT_EQ(zoned.since({Period::kDay}), c.day);
    EXPECT_EQ(zoned.since({Period::kWeek}), c.week);
    EXPECT_EQ(zoned.since({Period::kAll}), 0);
  }
}

TEST(RandomTicketId, Is128BitsOfHexAndNeverRepeats) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = RandomTicketId();
    // 32 hex digits of 4 bits each are the 128 bits.
    ASSERT_EQ(id.size(), 32u);
    ASSERT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    // insert() says false for an id already seen. Among 1000 ids of 128 random bits a repeat by
    // chance is as good as impossible, so one would point to the generator.
    ASSERT_TRUE(seen.insert(id).second);
  }
}

}  // namespace
}  // namespace marbloon::board

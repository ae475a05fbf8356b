// The board client against a real marbloon-board (SQLite, a free port of 127.0.0.1) and
// against small servers of the tests' own for what a real board does not do on demand: answer
// slowly, or in another version.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "board_process.h"
#include "client/BoardClient.h"
#include "client/BoardCommands.h"
#include "client/BoardGhost.h"
#include "client/BoardPlay.h"
#include "client/ClientSeat.h"
#include "client/PlayerKey.h"
#include "cut_recording.h"
#include "files/MemoryFileSystem.h"
#include "free_port.h"
#include "game/GameReport.h"
#include "pc/ProgramExit.h"
#include "pc/VirtualMachine.h"
#include "run/Run.h"
#include "run/Script.h"
#include "session/Session.h"
#include "shell/Game.h"
#include "temp_folder.h"

namespace marbloon::client {
namespace {

using namespace std::chrono_literals;

// A timed game with shots fired all through it, then back at the menu for a while.
std::string TimedGameScript() {
  std::string script = "40 key 1\n+10 key x\n";
  for (int i = 0; i < 60; ++i) script += "+5 key 0\n+3 key 6\n";
  return script + "+600 key x\n+60 key 4\n";
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// marbloon-board on a free port with its clock `rate` times as fast as real time.
class BoardServer {
 public:
  BoardServer(const std::filesystem::path& folder, int rate) {
    port_ = testing::FreePort();
    pid_ = testing::StartBoard(
        port_, {"--db", (folder / "board.db").string(), "--test-clock", std::to_string(rate)},
        folder / "board.log");
    httplib::Client probe("127.0.0.1", port_);
    probe.set_connection_timeout(1);
    for (int i = 0; i < 200; ++i) {
      if (auto health = probe.Get("/api/v1/health"); health && health->status == 200) {
        up_ = true;
        return;
      }
      std::this_thread::sleep_for(25ms);
    }
  }
  ~BoardServer() { stop(); }
  void stop() {
    if (pid_ <= 0) return;
    testing::EndBoard(pid_, SIGTERM);
    pid_ = -1;
  }
  bool up() const { return up_; }
  BoardAddress address() const { return {false, "127.0.0.1", port_}; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  bool up_ = false;
};

// A server of the test's own on a free port, with whatever routes the test gives it.
class FakeServer {
 public:
  template <class Routes>
  explicit FakeServer(Routes routes) {
    routes(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~FakeServer() {
    server_.stop();
    thread_.join();
  }
  BoardAddress address() const { return {false, "127.0.0.1", port_}; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = MakeTempFolder("marbloon-client"); }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // A headless run of `script` recorded for `ticket`, from the ticket's start.
  std::string record(const Ticket& ticket, const std::string& script, const std::string& name) {
    files::MemoryFileSystem files;
    run::HeadlessOptions options;
    options.startTick = ticket.startTick;
    options.recordPath = (folder_ / name).string();
    options.ticket = ticket.id;
    std::ostringstream out, err;
    EXPECT_EQ(run::RunHeadless(run::ParseScript(script).value(), files, out, err, options), 0)
        << err.str();
    return ReadAll(options.recordPath);
  }

  std::filesystem::path folder_;
};

TEST(BoardAddressTest, TakesTheFormsAPlayerWrites) {
  struct Case {
    const char* text;
    bool ok;
    const char* address;
  } cases[] = {
      {"127.0.0.1:8080", true, "http://127.0.0.1:8080"},
      {"http://boards.example", true, "http://boards.example:80"},
      {"https://boards.example/", true, "https://boards.example:443"},
      {"https://boards.example:8443", true, "https://boards.example:8443"},
      {"boards.example", false, ""},  // no scheme: the port is needed
      {"http://host:0", false, ""},
      {"http://host:65536", false, ""},
      {"http://host:80/boards", false, ""},
      {"ftp://host:21", false, ""},
      {"http://", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<BoardAddress> parsed = ParseBoardAddress(c.text);
    ASSERT_EQ(parsed.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(parsed->text(), c.address);
    } else {
      EXPECT_NE(parsed.error().find("host:port"), std::string::npos) << parsed.error();
    }
  }
}

TEST(OrdinalTest, EnglishSuffixes) {
  const std::pair<int, const char*> cases[] = {
      {1, "1st"},   {2, "2nd"},   {3, "3rd"},     {4, "4th"},     {11, "11th"},    {12, "12th"},
      {13, "13th"}, {21, "21st"}, {102, "102nd"}, {111, "111th"}, {1000, "1000th"}};
  for (auto [n, text] : cases) EXPECT_EQ(Ordinal(n), text) << n;
}

// A ticket, a run sent after each game, the board it lands on and where it ranked.
TEST_F(ClientTest, ATicketARunAndTheBoardItLandsOn) {
  BoardServer server(folder_, 1000);
  ASSERT_TRUE(server.up());
  BoardClient client(server.address());
  Result<Ticket> ticket = client.takeTicket("Ann");
  ASSERT_TRUE(ticket.ok()) << ticket.error();
  EXPECT_EQ(ticket->player, "Ann");
  EXPECT_EQ(ticket->startTick, pc::VirtualMachine::kNoon);
  const std::string text = record(*ticket, TimedGameScript(), "run.txt");
  std::this_thread::sleep_for(100ms);  // the game's minute on the board's fast clock

  Result<Sent> sent = client.send(text);
  ASSERT_TRUE(sent.ok()) << sent.error();
  ASSERT_FALSE(sent->refused) << sent->refused->reason;
  ASSERT_EQ(sent->placed.size(), 1u);
  const Placed placed = sent->placed[0];
  EXPECT_EQ(wire::GameName(placed.game), "timed");
  EXPECT_GT(placed.score, 0);
  EXPECT_EQ(placed.rankToday, 1);
  EXPECT_EQ(Outcome(*sent), "timed " + std::to_string(placed.score) + ", 1st today");

  Result<std::vector<Entry>> board = client.board("timed", "all", 10);
  ASSERT_TRUE(board.ok()) << board.error();
  ASSERT_EQ(board->size(), 1u);
  EXPECT_EQ((*board)[0].name, "Ann");
  EXPECT_EQ((*board)[0].score, placed.score);
  EXPECT_EQ((*board)[0].run, placed.run);

  // The same run again adds nothing: the board says so, in its words.
  Result<Sent> again = client.send(text);
  ASSERT_TRUE(again.ok()) << again.error();
  ASSERT_TRUE(again->refused);
  EXPECT_EQ(again->refused->code, "already-accepted");
  EXPECT_EQ(Outcome(*again),
            "the board refused the run: every game of this run is on the board already");
}

// A board away when the program starts is asked again on a thread of its own until it is back;
// its ticket is handed over once, with a line for the title, and a looker gone asks no more.
TEST_F(ClientTest, ABoardAwayAtTheStartIsAskedAgainUntilItIsBack) {
  const int port = testing::FreePort();
  BoardClient client({false, "127.0.0.1", port}, Timeouts{1, 1, 1});
  StringSink err;
  ClientSeat seat(
      client, "Ann", [this](const std::string& id, bool) { return (folder_ / id).string(); }, err,
      20ms);
  const run::BoardSeat::First first = seat.firstTicket();
  ASSERT_FALSE(first.ticket);
  EXPECT_NE(first.note.find("so this run cannot count"), std::string::npos) << first.note;

  std::unique_ptr<run::BoardPlayer> looker = seat.lookAgain();
  ASSERT_TRUE(looker);
  std::this_thread::sleep_for(200ms);  // asked a few times, in vain
  EXPECT_FALSE(looker->takeNextTicket());
  EXPECT_FALSE(looker->takeNews());

  const pid_t board =
      testing::StartBoard(port, {"--db", (folder_ / "board.db").string()}, folder_ / "board.log");
  std::optional<run::BoardTicket> ticket;
  for (int i = 0; i < 400 && !ticket; ++i) {
    std::this_thread::sleep_for(25ms);
    ticket = looker->takeNextTicket();
  }
  ASSERT_TRUE(ticket) << "the board came back, and no ticket was taken";
  EXPECT_EQ(looker->takeNews(), "the board is back: the next game plays for it");
  EXPECT_FALSE(looker->takeNextTicket()) << "handed over once";
  EXPECT_EQ(ticket->startTick, pc::VirtualMachine::kNoon);
  // The new start records for it, with its secret beside the recording.
  const std::string path = seat.recordPath(*ticket, true);
  Result<std::string> secret = SecretBeside(path);
  ASSERT_TRUE(secret.ok()) << secret.error();
  EXPECT_FALSE(secret->empty());
  looker.reset();
  testing::EndBoard(board, SIGTERM);
}

// A name stays with the player key whose ticket took it first, across the board's restarts,
// until the operator releases it.
TEST_F(ClientTest, ANameStaysWithThePlayerKeyThatTookItFirst) {
  std::filesystem::create_directories(folder_ / "ann");
  std::filesystem::create_directories(folder_ / "eve");
  const std::string annKeyPath = BoardKeyPath((folder_ / "ann").string());
  Result<std::string> annKey = LoadOrMakePlayerKey(annKeyPath);
  Result<std::string> eveKey = LoadOrMakePlayerKey(BoardKeyPath((folder_ / "eve").string()));
  ASSERT_TRUE(annKey.ok()) << annKey.error();
  ASSERT_TRUE(eveKey.ok()) << eveKey.error();
  EXPECT_NE(*annKey, *eveKey);
  EXPECT_EQ(std::filesystem::status(annKeyPath).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  Result<std::string> again = LoadOrMakePlayerKey(annKeyPath);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, *annKey) << "a key once made is kept";

  const std::string taken =
      "the board refused a ticket: the name Ann is kept for the player who took it first "
      "(their player key): choose another name";
  auto take = [](const BoardServer& server, const std::string& key, const std::string& name) {
    BoardClient client(server.address());
    if (!key.empty()) client.usePlayerKey(key);
    Result<Ticket> ticket = client.takeTicket(name);
    return ticket ? std::string("ticket for ") + ticket->player : ticket.error();
  };
  {
    BoardServer server(folder_, 1000);
    ASSERT_TRUE(server.up());
    EXPECT_EQ(take(server, *annKey, "Ann"), "ticket for Ann");
    EXPECT_EQ(take(server, *eveKey, "Ann"), taken);
    EXPECT_EQ(take(server, "", "Ann"), taken) << "no key holds no name";
    EXPECT_EQ(take(server, *eveKey, "aNN"),
              "the board refused a ticket: the name aNN is kept for the player who took it "
              "first (their player key): choose another name")
        << "names compare without case";
    EXPECT_EQ(take(server, "", "Bob"), "ticket for Bob") << "a name nobody holds";
    EXPECT_EQ(take(server, *eveKey, "zkw"),
              "the board refused a ticket: ZKW holds the game's own first best scores: choose "
              "another name");
    EXPECT_EQ(take(server, "0123", "Eve"),
              "the board refused a ticket: a player key is 32 to 64 hex digits");
  }
  BoardServer restarted(folder_, 1000);
  ASSERT_TRUE(restarted.up());
  EXPECT_EQ(take(restarted, *annKey, "ANN"), "ticket for ANN");
  EXPECT_EQ(take(restarted, *eveKey, "Ann"), taken);

  const testing::Said released =
      testing::ReadAllOf(std::string(MARBLOON_BOARD_BINARY) + " release ann --db " +
                         (folder_ / "board.db").string() + " 2>&1");
  EXPECT_EQ(released.status, 0) << released.text;
  EXPECT_NE(released.text.find("ann is released"), std::string::npos) << released.text;
  EXPECT_EQ(take(restarted, *eveKey, "Ann"), "ticket for Ann") << "the next ticket keeps it";
  EXPECT_EQ(take(restarted, *annKey, "Ann"), taken);
}

TEST(PlayerKeyTest, AKeyFileThatIsNotAKeyIsNeverReplaced) {
  const std::filesystem::path folder = MakeTempFolder("marbloon-key");
  const std::string path = BoardKeyPath(folder.string());
  { std::ofstream(path) << "not a key\n"; }
  Result<std::string> key = LoadOrMakePlayerKey(path);
  ASSERT_FALSE(key.ok());
  EXPECT_NE(key.error().find("is not one this game made"), std::string::npos) << key.error();
  EXPECT_EQ(ReadAll(path), "not a key\n");
  std::filesystem::remove_all(folder);
}

// Each failure a player meets is one line, and the client never waits past its time-outs.
TEST_F(ClientTest, FailuresAreOneClearLine) {
  FakeServer slow([](httplib::Server& s) {
    s.Post("/api/v1/tickets", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(1500ms);
      res.set_content(R"({"ticket":"ab","player":"Ann","start_tick":1,"expires_at":"x"})",
                      "application/json");
    });
  });
  FakeServer newer([](httplib::Server& s) {
    s.Post("/api/v2/tickets", [](const httplib::Request&, httplib::Response& res) {
      res.status = 201;
      res.set_content("{}", "application/json");
    });
  });
  FakeServer renamed([](httplib::Server& s) {
    s.Post("/api/v1/tickets", [](const httplib::Request&, httplib::Response& res) {
      res.status = 201;
      res.set_content(R"({"id":"ab","name":"Ann"})", "application/json");
    });
  });
  const BoardAddress nobody{false, "127.0.0.1", testing::FreePort()};
  struct Case {
    const char* name;
    BoardAddress address;
    const char* says;
  } cases[] = {
      {"server down", nobody, "cannot reach the board at http://127.0.0.1:"},
      {"slow server", slow.address(), "did not answer within 0.5 s"},
      {"another version, by its routes", newer.address(),
       "speaks another version of the board's API than this Marbloon (v1)"},
      {"another version, by its answers", renamed.address(),
       "speaks another version of the board's API"},
  };
  Timeouts quick;
  quick.connectSeconds = 0.5;
  quick.readSeconds = 0.5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardClient client(c.address, quick);
    const auto started = std::chrono::steady_clock::now();
    Result<Ticket> ticket = client.takeTicket("Ann");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1400ms);
    ASSERT_FALSE(ticket.ok());
    EXPECT_NE(ticket.error().find(c.says), std::string::npos) << ticket.error();
    EXPECT_EQ(ticket.error().find('\n'), std::string::npos) << ticket.error();
  }
}

// Runs the real board refuses, each with the code a client acts on and a reason to show.
TEST_F(ClientTest, RefusedRunsComeBackWithTheBoardsReason) {
  std::filesystem::create_directories(folder_ / "expiring");
  BoardServer expiring(folder_ / "expiring", 1'000'000);  // four hours in 15 ms
  std::filesystem::create_directories(folder_ / "real");
  BoardServer real(folder_ / "real", 1);
  ASSERT_TRUE(expiring.up());
  ASSERT_TRUE(real.up());
  struct Case {
    const char* name;
    BoardAddress address;
    const char* player;
    bool ticketed;
    const char* code;
  } cases[] = {
      {"sent sooner than its play takes", real.address(), "Bob", true, "too-soon"},
      {"made for no board", real.address(), "Bob", false, "no-ticket"},
      {"its ticket expired", expiring.address(), "Cy", true, "ticket-expired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardClient client(c.address);
    Result<Ticket> ticket = client.takeTicket(c.player);
    ASSERT_TRUE(ticket.ok()) << ticket.error();
    Ticket used = *ticket;
    if (!c.ticketed) used.id.clear();
    const std::string text = record(used, TimedGameScript(), std::string(c.code) + ".txt");
    std::this_thread::sleep_for(50ms);
    Result<Sent> sent = client.send(text);
    ASSERT_TRUE(sent.ok()) << sent.error();
    ASSERT_TRUE(sent->refused);
    EXPECT_EQ(sent->refused->code, c.code);
    EXPECT_FALSE(sent->refused->reason.empty());
  }
  Result<Ticket> badName = BoardClient(real.address()).takeTicket("Far too long a name");
  ASSERT_FALSE(badName.ok());
  EXPECT_NE(badName.error().find("the board refused a ticket: a name on the board is 1 to 10"),
            std::string::npos)
      << badName.error();
}

// A live run: the game's end is told, the recording so far goes out from the play's own thread
// and reaches past the game's end, and the outcome comes back for the title; with the board
// away, the recording stays and --submit's code sends it later.
TEST_F(ClientTest, PlayForABoardSendsEachGameAndKeepsTheRunWhenTheBoardIsAway) {
  for (bool boardAway : {false, true}) {
    SCOPED_TRACE(boardAway ? "the board away" : "the board there");
    const std::filesystem::path dir = folder_ / (boardAway ? "away" : "there");
    std::filesystem::create_directories(dir);
    BoardServer server(dir, 1000);
    ASSERT_TRUE(server.up());
    BoardClient client(server.address());
    Result<Ticket> ticket = client.takeTicket("Dee");
    ASSERT_TRUE(ticket.ok()) << ticket.error();
    if (boardAway) server.stop();

    const std::string path = (dir / "run.txt").string();
    ASSERT_TRUE(KeepSecretBeside(path, ticket->secret).ok());
    std::optional<std::string> news;
    {
      auto machine = std::make_unique<pc::VirtualMachine>(ticket->startTick);
      files::MemoryFileSystem files;
      session::Session session(*machine);
      ASSERT_TRUE(session.record(path, std::nullopt, ticket->id).ok());
      BoardPlay play(client, session, path, "Dee");
      machine->addChangeListener(&play);
      run::ScheduleScript(run::ParseScript(TimedGameScript()).value(), *machine);
      std::this_thread::sleep_for(100ms);  // the board's fast clock passes the game's minute
      shell::Game game(*machine, files, &play);
      std::ostringstream err;
      const int status = run::RunGame(game, err);
      StringSink notes;
      ASSERT_EQ(session.finish(status, notes), 0) << notes.text();
      for (int i = 0; i < 400 && !news; ++i) {
        news = play.takeNews();
        if (!news) std::this_thread::sleep_for(10ms);
      }
    }
    ASSERT_TRUE(news) << "no word from the board";
    if (!boardAway) {
      EXPECT_NE(news->find("timed "), std::string::npos) << *news;
      EXPECT_NE(news->find(", 1st today"), std::string::npos) << *news;
      continue;
    }
    EXPECT_NE(news->find("cannot reach the board"), std::string::npos) << *news;
    EXPECT_NE(news->find("the recording stays in \"" + path + "\""), std::string::npos) << *news;

    std::filesystem::create_directories(dir / "later");
    BoardServer later(dir / "later", 1000);
    ASSERT_TRUE(later.up());
    BoardClient laterClient(later.address());
    StringSink out, err;
    // Another board never gave this ticket: the board's own reason, and status 1.
    EXPECT_EQ(SubmitRecording(path, laterClient, out, err), 1);
    EXPECT_NE(err.text().find("the board never gave out this ticket"), std::string::npos)
        << err.text();
  }
}

// A player who quits while a board holds the last game's answer waits a few seconds, not for
// as long as the board likes; the recording stays for --submit.
TEST_F(ClientTest, QuittingCutsOffASendTheBoardHoldsTooLong) {
  std::atomic<bool> received{false};
  std::atomic<bool> released{false};
  FakeServer holding([&](httplib::Server& s) {
    s.Post("/api/v1/runs", [&](const httplib::Request&, httplib::Response& res) {
      received = true;
      for (int i = 0; i < 2000 && !released; ++i) std::this_thread::sleep_for(10ms);
      res.status = 201;
      res.set_content(R"({"accepted":[]})", "application/json");
    });
  });
  Timeouts patient;
  patient.readSeconds = 60;
  BoardClient client(holding.address(), patient);
  pc::VirtualMachine machine(pc::VirtualMachine::kNoon);
  session::Session session(machine);
  const std::string path = (folder_ / "run.txt").string();
  ASSERT_TRUE(session.record(path, std::nullopt, "abcd").ok());
  auto play = std::make_unique<BoardPlay>(client, session, path, "Dee");
  play->gameOver({});
  play->changed(1, pc::ClockTicks{1});
  for (int i = 0; i < 500 && !received; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(received) << "nothing was sent";
  const auto quit = std::chrono::steady_clock::now();
  play.reset();
  const auto waited = std::chrono::steady_clock::now() - quit;
  released = true;
  EXPECT_GT(waited, 4s);
  EXPECT_LT(waited, 8s);
  EXPECT_TRUE(std::filesystem::exists(path));
}

// The window's way of starting anew, on a headless machine: an idle may end the run before the
// machine's own part, as a closed window would.
class EndingMachine : public pc::VirtualMachine {
 public:
  using VirtualMachine::VirtualMachine;
  std::function<bool()> endWhen;

 protected:
  void onIdle() override {
    if (endWhen && endWhen()) throw pc::ProgramExit{0};
    VirtualMachine::onIdle();
  }
};

std::optional<std::string> WaitForNews(BoardPlay& play) {
  for (int i = 0; i < 1000; ++i) {
    if (auto news = play.takeNews()) return news;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

// An expired ticket: a new one is taken on the play's thread, the run ends once the game is
// back at its title, and a new run for the new ticket, from its start and with the best scores
// as they stand, lands on the board. Each recording replays whole to its own last screen.
TEST_F(ClientTest, AnExpiredTicketEndsTheRunAtTheTitleAndTheNextRunPlaysForANewOne) {
  BoardServer server(folder_, 4000);  // four hours in 3.6 s
  ASSERT_TRUE(server.up());
  BoardClient client(server.address());
  Result<Ticket> first = client.takeTicket("Hal");
  ASSERT_TRUE(first.ok()) << first.error();
  std::this_thread::sleep_for(3800ms);  // the ticket expires before the game is sent

  files::MemoryFileSystem files;  // the data folder, the same for both runs
  struct Run {
    std::string path;
    std::optional<std::string> news;
    std::optional<Ticket> next;
    pc::Framebuffer last{};
    int status = -1;
  };
  // Waits for the board's answer at `atTitle`, where the game is back at its title after the
  // game: the virtual clock would not wait for it as a player does.
  auto play = [&](const Ticket& ticket, const std::string& name, std::uint64_t atTitle) {
    Run run;
    run.path = (folder_ / name).string();
    auto machine = std::make_unique<EndingMachine>(ticket.startTick);
    session::Session session(*machine);
    EXPECT_TRUE(run::StartRecording(session, files, run.path, ticket.id).ok());
    BoardPlay board(client, session, run.path, "Hal");
    machine->addChangeListener(&board);
    machine->endWhen = [&] {
      if (machine->elapsedTicks() >= atTitle && !run.news) run.news = WaitForNews(board);
      run.next = board.takeNextTicket();
      return run.next.has_value();
    };
    run::ScheduleScript(run::ParseScript(TimedGameScript()).value(), *machine);
    {
      shell::Game game(*machine, files, &board);
      std::ostringstream err;
      StringSink notes;
      run.status = session.finish(run::RunGame(game, err), notes);
      EXPECT_EQ(notes.text(), "");
    }
    if (!run.news) run.news = WaitForNews(board);
    run.last = machine->framebuffer();
    return run;
  };

  const Run expired = play(*first, "first.txt", 1150);
  ASSERT_EQ(expired.news, "the ticket has expired: the next game plays for a new one");
  ASSERT_TRUE(expired.next) << "the run did not end for the new ticket";
  EXPECT_NE(expired.next->id, first->id);
  EXPECT_EQ(expired.status, 0);

  const Run renewed = play(*expired.next, "second.txt", 1150);
  ASSERT_TRUE(renewed.news);
  EXPECT_NE(renewed.news->find("timed "), std::string::npos) << *renewed.news;
  EXPECT_NE(renewed.news->find(", 1st today"), std::string::npos) << *renewed.news;
  EXPECT_FALSE(renewed.next);

  for (const Run* run : {&expired, &renewed}) {
    SCOPED_TRACE(run->path);
    Result<session::Recording> recording = run::LoadRecording(run->path);
    ASSERT_TRUE(recording.ok()) << recording.error();
    files::MemoryFileSystem replayFiles;
    run::HeadlessOptions options;
    pc::Framebuffer shown{};
    options.onEnd = [&](const pc::Machine& m) { shown = m.framebuffer(); };
    std::ostringstream out, err;
    EXPECT_EQ(run::RunReplay(*recording, replayFiles, out, err, options), 0);
    EXPECT_EQ(err.str(), "");
    EXPECT_TRUE(shown == run->last) << "the replay ends on another screen";
  }
}

// The new ticket ends a run only when the game is back at its title after a game, never in one;
// without a new ticket the run goes on, and the title says that nothing more counts.
TEST_F(ClientTest, ANewTicketEndsTheRunOnlyBetweenGames) {
  struct Case {
    const char* name;
    bool ticketGiven;
    bool gameStartsAgain;  // the player is in the next game when the ticket comes
    const char* news;
  } cases[] = {
      {"back at the title", true, false,
       "the ticket has expired: the next game plays for a new one"},
      {"in the next game already", true, true,
       "the ticket has expired: the next game plays for a new one"},
      {"no ticket to be had", false, false,
       "the ticket has expired, and the board refused a ticket: full, so no game from here on "
       "counts: start Marbloon again for a new one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer board([&](httplib::Server& s) {
      s.Post("/api/v1/runs", [](const httplib::Request&, httplib::Response& res) {
        res.status = 410;
        res.set_content(R"({"error":"ticket-expired","reason":"the ticket has expired"})",
                        "application/json");
      });
      s.Post("/api/v1/tickets", [&c](const httplib::Request&, httplib::Response& res) {
        res.status = c.ticketGiven ? 201 : 503;
        res.set_content(c.ticketGiven ? R"({"ticket":"5eed","player":"Ida","start_tick":786520,)"
                                        R"("expires_at":"2026-12-24T18:00:00Z","secret":"5ec2e7"})"
                                      : R"({"error":"full","reason":"full"})",
                        "application/json");
      });
    });
    BoardClient client(board.address());
    pc::VirtualMachine machine(pc::VirtualMachine::kNoon);
    session::Session session(machine);
    const std::string path = (folder_ / "run.txt").string();
    ASSERT_TRUE(session.record(path, std::nullopt, "abcd").ok());
    BoardPlay play(client, session, path, "Ida");
    play.gameOver({});
    play.changed(1, pc::ClockTicks{1});
    if (c.gameStartsAgain) {
      play.backAtTitle();
      play.gameStarts({});
    }
    EXPECT_EQ(WaitForNews(play), c.news);
    EXPECT_FALSE(play.takeNextTicket()) << "in a game";
    if (c.gameStartsAgain) play.gameOver({});
    play.backAtTitle();
    std::optional<Ticket> next = play.takeNextTicket();
    EXPECT_EQ(next.has_value(), c.ticketGiven);
    if (next) {
      EXPECT_EQ(next->id, "5eed");
    }
    EXPECT_FALSE(play.takeNextTicket()) << "given twice";
  }
}

// A board busy with as many runs of this address as it takes at once asks for the run again
// in a moment: it goes again, a few times at most, and then waits for the next game.
TEST_F(ClientTest, ABusyBoardGetsTheSameRunAgainWhenItAsks) {
  struct Case {
    const char* name;
    int busyTimes;
    const char* news;  // in the end
  } cases[] = {
      {"busy once", 1, "timed 2050, 1st today"},
      {"busy every time", 100, "the board refused the run: busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> sends{0};
    std::atomic<bool> authorized{true};
    FakeServer board([&](httplib::Server& s) {
      s.Post("/api/v1/runs", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Authorization") != "Bearer 5ec2e7") authorized = false;
        if (++sends <= c.busyTimes) {
          res.status = 429;
          res.set_header("Retry-After", "1");
          res.set_content(R"({"error":"busy","reason":"busy"})", "application/json");
          return;
        }
        res.status = 201;
        res.set_content(R"({"accepted":[{"run":1,"game":"timed","score":2050,"rank_today":1,)"
                        R"("rank_all":1}]})",
                        "application/json");
      });
    });
    BoardClient client(board.address());
    client.keepSecret("abcd", "5ec2e7");
    pc::VirtualMachine machine(pc::VirtualMachine::kNoon);
    session::Session session(machine);
    const std::string path = (folder_ / "run.txt").string();
    ASSERT_TRUE(session.record(path, std::nullopt, "abcd").ok());
    BoardPlay play(client, session, path, "Ida");
    play.gameOver({});
    play.changed(1, pc::ClockTicks{1});
    std::optional<std::string> news = WaitForNews(play);
    EXPECT_EQ(news, "the board is busy: the game goes again in 1 s");
    std::string last;
    for (int i = 0; i < 4; ++i) {
      if (auto later = WaitForNews(play)) last = *later;
      if (last.rfind("the board is busy", 0) != 0) break;
    }
    EXPECT_EQ(last, c.news);
    EXPECT_EQ(sends, std::min(c.busyTimes, 3) + 1);
    EXPECT_TRUE(authorized) << "a run went without its ticket's secret";
  }
}

// --submit sends a kept recording to the board that gave its ticket, from another start of
// the program, with the secret kept beside it.
TEST_F(ClientTest, SubmitSendsAKeptRecordingLater) {
  BoardServer server(folder_, 1000);
  ASSERT_TRUE(server.up());
  Result<Ticket> ticket = BoardClient(server.address()).takeTicket("Eve");
  ASSERT_TRUE(ticket.ok()) << ticket.error();
  ASSERT_FALSE(ticket->secret.empty());
  const std::string kept = (folder_ / "kept.txt").string();
  const std::string text = record(*ticket, TimedGameScript(), "kept.txt");
  EXPECT_EQ(text.find(ticket->secret), std::string::npos) << "the secret is in the recording";
  std::this_thread::sleep_for(100ms);
  BoardClient client(server.address());

  StringSink lostOut, lostErr;
  EXPECT_EQ(SubmitRecording(kept, client, lostOut, lostErr), 1);
  EXPECT_NE(lostErr.text().find("without its ticket's secret"), std::string::npos)
      << lostErr.text();
  EXPECT_NE(lostErr.text().find("kept.txt.secret\" is not there"), std::string::npos)
      << lostErr.text();

  std::ofstream(SecretPath(kept)) << "not hex\n";
  StringSink badOut, badErr;
  EXPECT_EQ(SubmitRecording(kept, client, badOut, badErr), 1);
  EXPECT_NE(badErr.text().find("is not one a board gave"), std::string::npos) << badErr.text();

  // Kept only for its owner, even over a file that was there with more.
  std::filesystem::permissions(SecretPath(kept), std::filesystem::perms::all);
  ASSERT_TRUE(KeepSecretBeside(kept, ticket->secret).ok());
  EXPECT_EQ(std::filesystem::status(SecretPath(kept)).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  StringSink out, err;
  ASSERT_EQ(SubmitRecording(kept, client, out, err), 0) << err.text();
  EXPECT_NE(out.text().find(": 1st today, 1st of all time; its recording is http://127.0.0.1:"),
            std::string::npos)
      << out.text();
  Result<std::vector<Entry>> board = client.board("timed", "day", 5);
  ASSERT_TRUE(board.ok()) << board.error();
  ASSERT_EQ(board->size(), 1u);
  EXPECT_EQ((*board)[0].name, "Eve");

  std::ofstream(folder_ / "junk.txt") << "not a recording\n";
  StringSink junkOut, junkErr;
  EXPECT_EQ(SubmitRecording((folder_ / "junk.txt").string(), client, junkOut, junkErr), 2);
  EXPECT_NE(junkErr.text().find("line 1: not a Marbloon recording"), std::string::npos)
      << junkErr.text();
}

// The headless check proves the scores here, with the board's own replay, and reads the board
// for where they would stand; it sends nothing.
TEST_F(ClientTest, TheHeadlessCheckSaysWhatTheRunProvesAndWhereItWouldStand) {
  BoardServer server(folder_, 1000);
  ASSERT_TRUE(server.up());
  BoardClient client(server.address());
  Result<Ticket> first = client.takeTicket("Fay");
  ASSERT_TRUE(first.ok()) << first.error();
  const std::string firstRun = record(*first, TimedGameScript(), "first.txt");
  std::this_thread::sleep_for(100ms);
  Result<Sent> sent = client.send(firstRun);
  ASSERT_TRUE(sent.ok() && !sent->refused);
  const int score = sent->placed.at(0).score;

  // A worse game: no shot.
  Result<Ticket> second = client.takeTicket("Gus");
  ASSERT_TRUE(second.ok()) << second.error();
  struct Case {
    const char* name;
    std::string recording;
    int status;
    const char* says;
  } cases[] = {
      {"the same run", firstRun, 0,
       ": the replay proves it; it would stand 1st today and 1st of all time"},
      {"a worse run", record(*second, "40 key 1\n+10 key x\n+1000 key x\n+60 key 4\n", "w.txt"), 0,
       "timed 0: the replay proves it; it would stand 2nd today and 2nd of all time"},
      {"a run for no board",
       record({"", "", pc::VirtualMachine::kNoon, "", ""}, TimedGameScript(), "n.txt"), 1,
       "the board would refuse it: it was not made for a board"},
      {"a run with a preset time",
       record(*second,
              "40 key F\n+10 type 42\n+1 key enter\n+20 key 1\n"
              "+10 key x\n+1000 key x\n+60 key 4\n",
              "p.txt"),
       1, "but the board will not rank it: its time or shots were set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<session::Recording> recording = session::ParseRecording(c.recording);
    ASSERT_TRUE(recording.ok()) << recording.error();
    StringSink out, err;
    EXPECT_EQ(CheckRun(*recording, client, out, err), c.status) << out.text() << err.text();
    EXPECT_NE(out.text().find(c.says), std::string::npos) << out.text();
  }
  Result<std::vector<Entry>> board = client.board("timed", "all", 10);
  ASSERT_TRUE(board.ok());
  EXPECT_EQ(board->size(), 1u) << "a check sent a run";
  EXPECT_EQ((*board)[0].score, score);
}

// The games that end in `recording`, as the game tells them.
class Told : public game::GameReport {
 public:
  void gameOver(const game::GameOver& over) override { games.push_back(over); }
  std::vector<game::GameOver> games;
};

std::size_t GamesIn(const std::string& text) {
  Result<session::Recording> recording = session::ParseRecording(text);
  if (!recording) return 0;
  Told told;
  files::MemoryFileSystem files;
  run::HeadlessOptions options;
  options.report = &told;
  std::ostringstream out, err;
  run::RunReplay(*recording, files, out, err, options);
  return told.games.size();
}

// The first lines of `text` that hold `games` finished games: what the window sends after
// that game.
std::string CutAfterGames(const std::string& text, std::size_t games) {
  return testing::CutAfterGames(text, games, GamesIn);
}

// What each game of a run should be: ranked, or passed over for the hidden keys.
struct JudgedRun {
  std::string name;
  std::string script;
  std::vector<bool> ranked;
};
std::vector<JudgedRun> JudgedRuns() {
  // Each game of the table waits its own time before it starts, so that no two games have the
  // same inputs and none is taken for a copy of another.
  int wait = 10;
  auto timed = [&wait] {
    return "+20 key 1\n+" + std::to_string(wait++) + " key x\n+1000 key x\n+80 key x\n";
  };
  auto shot = [&wait] {
    std::string script = "+20 key 2\n+" + std::to_string(wait++) + " key x\n";
    for (int i = 0; i < 45; ++i) script += "+50 key 0\n";
    // A name, should the game beat the best, or the key that ends the game's last screen.
    return script + "+300 key x\n+1 key enter\n+80 key x\n";
  };
  const std::string presetTime = "+20 key F\n+10 type 40\n+1 key enter\n";
  const std::string presetShots = "+20 key ~\n+10 type 35\n+1 key enter\n+60 key x\n";
  const std::string resetTimed = "+20 key *\n+80 key x\n";
  const std::string resetShot = "+20 key -\n+80 key x\n";
  constexpr bool R = true, X = false;
  return {
      {"a preset time, then a normal game", presetTime + timed() + timed(), {X, R}},
      {"a reset, then two normal games", resetTimed + timed() + timed(), {X, R}},
      {"a normal game, then a preset, then a normal game",
       timed() + presetTime + timed() + timed(),
       {R, X, R}},
      {"a preset time waits for the timed game",
       presetTime + shot() + timed() + timed(),
       {R, X, R}},
      {"preset shots wait for the shot game", presetShots + timed() + shot() + shot(), {R, X, R}},
      {"the timed game's reset touches no shot game", resetTimed + shot() + timed(), {R, X}},
      {"the shot game's reset touches no timed game", resetShot + timed() + shot(), {R, X}},
      {"a reset waits past a game left with q",
       resetTimed + "+20 key 1\n+10 key x\n+100 key q\n+80 key x\n" + timed() + timed(),
       {X, R}},
  };
}

// Each run of the table on a board of its own, so that the runs go side by side.
class EachGameIsJudged : public ClientTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(EachGameIsJudged, ByItselfAndTheBoardAndTheLocalCheckAgree) {
  // A ticket lives 36 s here: long enough for the slowest sanitizer to replay the run's games.
  BoardServer server(folder_, 400);
  ASSERT_TRUE(server.up());
  const JudgedRun c = JudgedRuns()[GetParam()];
  SCOPED_TRACE(c.name);
  BoardClient client(server.address());
  Result<Ticket> ticket = client.takeTicket("P" + std::to_string(GetParam() + 1));
  ASSERT_TRUE(ticket.ok()) << ticket.error();
  const std::string run = record(*ticket, "40 key x\n" + c.script + "+60 key 4\n", "run.txt");
  ASSERT_EQ(GamesIn(run), c.ranked.size());
  std::this_thread::sleep_for(2s);  // the board's fast clock passes the run's minutes, twice over

  // The board, sent each game as the window sends it.
  std::vector<bool> board;
  for (std::size_t game = 1; game <= c.ranked.size(); ++game) {
    Result<Sent> sent = client.send(CutAfterGames(run, game));
    ASSERT_TRUE(sent.ok()) << sent.error();
    if (sent->refused) {
      EXPECT_EQ(sent->refused->code, "hidden-keys") << sent->refused->reason;
      board.push_back(false);
    } else {
      EXPECT_EQ(sent->placed.size(), 1u);
      board.push_back(true);
    }
  }
  EXPECT_EQ(board, c.ranked);

  // The local check, of the whole run.
  Result<session::Recording> recording = session::ParseRecording(run);
  ASSERT_TRUE(recording.ok()) << recording.error();
  StringSink out, err;
  CheckRun(*recording, client, out, err);
  std::vector<bool> local;
  std::istringstream lines(out.text());
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("timed ", 0) != 0 && line.rfind("shot ", 0) != 0) continue;
    const bool stands = line.find("it would stand") != std::string::npos;
    EXPECT_NE(stands, line.find("will not rank it") != std::string::npos) << line;
    local.push_back(stands);
  }
  EXPECT_EQ(local, board) << out.text();
}

INSTANTIATE_TEST_SUITE_P(Runs, EachGameIsJudged,
                         ::testing::Range<std::size_t>(0, JudgedRuns().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           std::string name = JudgedRuns()[info.param].name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST_F(ClientTest, EqualScoresShareARankOnTheBoardAndInWhatThePlayerReads) {
  BoardServer server(folder_, 1000);
  ASSERT_TRUE(server.up());
  // A game with shots, then two without (0 each, told apart by when they start).
  const std::string scripts[] = {TimedGameScript(), "40 key 1\n+10 key x\n+1000 key x\n+60 key 4\n",
                                 "40 key 1\n+12 key x\n+1000 key x\n+60 key 4\n"};
  const char* names[] = {"Ann", "Bob", "Cy"};
  std::vector<Sent> sent;
  for (int i = 0; i < 3; ++i) {
    BoardClient client(server.address());
    Result<Ticket> ticket = client.takeTicket(names[i]);
    ASSERT_TRUE(ticket.ok()) << ticket.error();
    const std::string run = record(*ticket, scripts[i], names[i] + std::string(".txt"));
    std::this_thread::sleep_for(100ms);
    Result<Sent> answer = client.send(run);
    ASSERT_TRUE(answer.ok() && !answer->refused) << (answer ? Outcome(*answer) : answer.error());
    sent.push_back(*answer);
  }
  ASSERT_GT(sent[0].placed.at(0).score, 0);
  ASSERT_EQ(sent[1].placed.at(0).score, 0);
  ASSERT_EQ(sent[2].placed.at(0).score, 0);
  // The later of two equal scores is told the rank the board lists it at.
  EXPECT_EQ(sent[2].placed[0].rankToday, 2);
  EXPECT_EQ(sent[2].placed[0].rankAll, 2);
  EXPECT_EQ(Outcome(sent[2]), "timed 0, 2nd today");

  BoardClient reader(server.address());
  for (const char* period : {"day", "all"}) {
    SCOPED_TRACE(period);
    Result<std::vector<Entry>> board = reader.board("timed", period, 10);
    ASSERT_TRUE(board.ok()) << board.error();
    ASSERT_EQ(board->size(), 3u);
    const std::int64_t ranks[] = {1, 2, 2};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ((*board)[i].name, names[i]) << "the earlier of equal scores first";
      EXPECT_EQ((*board)[i].rank, ranks[i]);
    }
  }
  // The board's own page.
  httplib::Client page("127.0.0.1", server.address().port);
  auto html = page.Get("/");
  ASSERT_TRUE(html);
  for (const char* row : {"<tr><td>2</td><td>Bob</td>", "<tr><td>2</td><td>Cy</td>"})
    EXPECT_NE(html->body.find(row), std::string::npos) << row << "\n" << html->body;
}

// The board's best raced as a ghost: found on the board, fetched once, and kept, so that the
// run's address still gives it once the board has gone away.
TEST_F(ClientTest, TheBoardsBestIsAGhostFetchedOnce) {
  std::filesystem::create_directories(folder_ / "board");
  BoardServer server(folder_ / "board", 1000);
  ASSERT_TRUE(server.up());
  BoardClient client(server.address());
  Result<Ticket> ticket = client.takeTicket("Ann");
  ASSERT_TRUE(ticket.ok()) << ticket.error();
  const std::string text = record(*ticket, TimedGameScript(), "run.txt");
  std::this_thread::sleep_for(100ms);
  Result<Sent> sent = client.send(text);
  ASSERT_TRUE(sent.ok() && !sent->refused && sent->placed.size() == 1u);
  const Placed placed = sent->placed[0];

  const std::string cache = (folder_ / "data").string();
  auto best = LoadGhost("best", server.address().text(), cache);
  ASSERT_TRUE(best) << best.error();
  ASSERT_EQ(best->size(), 1u) << "a timed game; the board has no shot game to race";
  EXPECT_EQ((*best)[0].name, "Ann");
  EXPECT_EQ((*best)[0].start.board, scores::HighScores::Board::kTimed);
  EXPECT_EQ(std::lround((*best)[0].score), placed.score);
  EXPECT_FALSE((*best)[0].passes.empty());

  server.stop();
  const std::string url = server.address().text() + "/api/v1/runs/" + std::to_string(placed.run);
  auto kept = LoadGhost(url, "", cache);
  ASSERT_TRUE(kept) << kept.error();
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0].passes.size(), (*best)[0].passes.size());
}

// What keeps a ghost away is one line; the game then plays without one.
TEST_F(ClientTest, NoGhostIsOneClearLine) {
  FakeServer notRecordings([](httplib::Server& s) {
    s.Get("/api/v1/runs/7", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html>a page</html>", "text/plain");
    });
    s.Get("/api/v1/boards/timed", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"game":"timed","entries":[{"rank":1,"name":"Ann","score":900,)"
                      R"("when":"2027-01-04T12:00:00Z","run":7}]})",
                      "application/json");
    });
  });
  const std::string nobody = BoardAddress{false, "127.0.0.1", testing::FreePort()}.text();
  const std::string notes = (folder_ / "notes.txt").string();
  std::ofstream(notes) << "hello\n";
  const std::string fake = notRecordings.address().text();
  struct Case {
    const char* name;
    std::string what;
    std::string board;
    const char* says;
  } cases[] = {
      {"board down", "best", nobody, "cannot reach the board at http://127.0.0.1:"},
      {"a run's address on a board that is down", nobody + "/api/v1/runs/3", "",
       "cannot reach the board"},
      {"best without a board", "best", "", "give --board"},
      {"a run that is no recording", fake + "/api/v1/runs/7", "", "is not a recording"},
      {"the best of a board whose run is no recording", "best", fake, "is not a recording"},
      {"a file that is no recording", notes, "", "notes.txt"},
      {"a file that is not there", (folder_ / "gone.txt").string(), "", "gone.txt"},
  };
  Timeouts quick;
  quick.connectSeconds = 0.5;
  quick.readSeconds = 0.5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ghost = LoadGhost(c.what, c.board, (folder_ / "data").string(), quick);
    ASSERT_FALSE(ghost);
    EXPECT_EQ(ghost.error().rfind("no ghost: ", 0), 0u) << ghost.error();
    EXPECT_NE(ghost.error().find(c.says), std::string::npos) << ghost.error();
    EXPECT_EQ(ghost.error().find('\n'), std::string::npos) << ghost.error();
  }
  const auto kept = folder_ / "data" / "ghost-runs";
  EXPECT_TRUE(!std::filesystem::exists(kept) || std::filesystem::is_empty(kept))
      << "nothing kept of a run that is no recording";
}

}  // namespace
}  // namespace marbloon::client

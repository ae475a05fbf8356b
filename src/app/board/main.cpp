// marbloon-board: the board server. It replays every run it is sent before it ranks it.
#include <cctz/time_zone.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Version.h"
#include "board/HttpServer.h"
#include "board/MeasuredStorage.h"
#include "board/Metrics.h"
#include "board/ReplayVerifier.h"
#include "board/Service.h"
#include "board/Storage.h"
#include "board/WorkerVerifier.h"
#include "files/FileSystem.h"
#include "files/Folders.h"

namespace {

using namespace marbloon;

// Exit status for a command line that ParseOptions refuses. The other failures main reports
// itself, and those that go through Failed, end with 1, so a script can tell a mistyped call from
// a call that did not work.
constexpr int kUsageStatus = 2;
// The packaged service's user, whose database is the default when it runs a command.
constexpr const char* kServiceUser = "marbloon-board";

// Printed before kHelp by --help, and alone on standard error after a refused command line. The
// parser does not read this text, so an option added to ParseOptions or a row added to kCommands
// has to be written here and in kHelp by hand.
const char* const kUsage =
    "usage: marbloon-board [--listen HOST:PORT] [--db FILE|postgresql://...] [--threads N]\n"
    "                      [--max-connections N] [--workers N] [--allow-origin ORIGIN]...\n"
    "                      [--public-url URL] [--trust-proxy ADDRESS[/BITS]]... [--web DIR]\n"
    "                      [--page URL] [--worker-user NAME] [--time-zone NAME]\n"
    "                      [--log-format plain|json]\n"
    "       marbloon-board hide RUN | unhide RUN | list [--player NAME] [--hidden]\n"
    "                      | ban NAME | unban NAME | release NAME | backup FILE\n"
    "                      [--db FILE|postgresql://...]\n"
    "       marbloon-board --help | --version\n";

const char* const kHelp =
    "Serves the Marbloon boards: players take a ticket, play, and send the recording; the\n"
    "board replays it and ranks only the scores it proves.\n"
    "\n"
    "  --listen HOST:PORT  where to listen (default 127.0.0.1:8080)\n"
    "  --db FILE           the boards in an SQLite file (default\n"
    "                      $XDG_DATA_HOME/marbloon/board.db)\n"
    "  --db postgresql://USER@HOST/DB  the boards in PostgreSQL, shared by several servers\n"
    "  --threads N         threads kept ready for connections (default 8); more start as\n"
    "                      clients connect, one for each connection held\n"
    "  --max-connections N connections held at once (default 4096; 64 from one address)\n"
    "  --workers N         runs replayed at once, each in a process of its own (default: one\n"
    "                      for each core but a third of them, which are left to taking,\n"
    "                      storing and ranking the runs)\n"
    "  --allow-origin ORIGIN  lets pages of ORIGIN (https://example.org, or * for any)\n"
    "                      take tickets and send runs; the board's own origin always may,\n"
    "                      and any page may read the boards (repeatable)\n"
    "  --public-url URL    where clients reach the board (https://board.example.org/):\n"
    "                      its own origin and its page's links (default: --listen's address)\n"
    "  --trust-proxy ADDRESS[/BITS]  a proxy in front of the board: from it the client is\n"
    "                      the last X-Forwarded-For entry that is not a proxy (repeatable)\n"
    "  --web DIR           serves the browser page's files (make web: build/web) at /play/\n"
    "  --page URL          where the browser page is, for the boards to link its replays\n"
    "                      (default /play/ with --web; without either, the recordings)\n"
    "  --log-format plain|json  one line a request on standard error: the plain line\n"
    "                      (default), or a JSON object with its id, route, status, time,\n"
    "                      runs, player and refusal\n"
    "  --worker-user NAME  started as root, the workers run as NAME (default nobody)\n"
    "  --time-zone NAME    where the boards' day begins at midnight, such as Europe/Berlin\n"
    "                      (default UTC); the week is today and the six days before\n"
    "\n"
    "The operator's commands work on the database the server keeps, which must be there:\n"
    "  hide RUN            takes an entry off the boards; its recording stays public\n"
    "  unhide RUN          puts it back\n"
    "  list                the latest runs, with --player NAME only that player's, with\n"
    "                      --hidden only the hidden ones\n"
    "  ban NAME            the name gets no more tickets; unban NAME lets it play again\n"
    "  release NAME        lets the name go from the player key that holds it: the next\n"
    "                      ticket taken for it, by any player, keeps it\n"
    "  backup FILE         a copy of an SQLite board into a new FILE, while it serves\n"
    "                      (PostgreSQL: pg_dump)\n"
    "\n"
    "  --test-clock RATE   for tests only: the board's clock starts at today's noon (UTC)\n"
    "                      and runs RATE times as fast, so that play time and tickets\n"
    "                      pass in moments\n";

// Options points to a Command and a Command's function takes Options, so one of the two has to be
// declared ahead of the other.
struct Command;

// Filled by ParseOptions and then completed by main, which puts the default path in db when --db
// was not given. The zeros and empty strings here mean "not given": the parser accepts neither 0
// for a number nor an empty text for --db, --web or --worker-user.
struct Options {
  std::string host = "127.0.0.1";
  int port = 8080;
  std::string db;
  // Read from a default ServerOptions, as maxConnections is below, so that the command line and
  // the server cannot disagree. kHelp states both defaults as plain text and does not follow a
  // change.
  int threads = board::ServerOptions{}.threads;
  int workers = 0;                   // board::DefaultWorkers()
  const Command* command = nullptr;  // none: serve
  std::string argument;              // the command's
  std::string player;                // list --player
  bool hiddenOnly = false;           // list --hidden
  int clockRate = 0;                 // --test-clock: 0 for the real clock
  std::vector<std::string> origins;
  std::string web;
  std::string page;
  std::string workerUser;  // empty: nobody, for a server started as root
  std::string timeZone = "UTC";
  // Set by the same cctz call that checks timeZone. The name is kept for the log line at the
  // start, the zone itself goes to the service.
  cctz::time_zone zone = cctz::utc_time_zone();
  bool jsonLog = false;
  int maxConnections = board::ServerOptions{}.maxConnections;
  std::string publicUrl;
  std::vector<board::AddressRange> proxies;
};

// "scheme://host[:port]" as a browser sends it in Origin: no path, no end slash.
bool IsOrigin(const std::string& text) {
  const std::size_t scheme = text.find("://");
  if (scheme == std::string::npos || scheme == 0) return false;
  const std::string host = text.substr(scheme + 3);
  return !host.empty() && host.find_first_of("/?#@ ") == std::string::npos &&
         std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(scheme),
                     [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-'; });
}

// "https://board.example:8443/marbloon/" without its path.
std::string PublicOrigin(const std::string& url) {
  // In the address above the search for the path starts at 8, past the two slashes of the scheme,
  // and finds the slash at 26, which is cut with all that follows. With no path the search finds
  // nothing and substr keeps the whole text. A text without a scheme comes back unchanged, for
  // IsOrigin to refuse.
  const std::size_t scheme = url.find("://");
  return scheme == std::string::npos ? url : url.substr(0, url.find('/', scheme + 3));
}

// One leading slash is a path on this server. Two are refused, because a browser reads what
// follows them as another host. An empty text matches none of the three forms, which the
// --public-url check relies on before it calls front().
bool IsPageAddress(const std::string& text) {
  return (text.rfind("/", 0) == 0 && text.rfind("//", 0) != 0) || text.rfind("http://", 0) == 0 ||
         text.rfind("https://", 0) == 0;
}

// Digits only, so signs and blanks are refused. Nine digits at most keep atoi inside an int:
// 999999999 is below 2147483647. Leading zeros count towards the nine.
std::optional<int> ParseNumber(const std::string& text, int low, int high) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const int number = std::atoi(text.c_str());
  if (number < low || number > high) return std::nullopt;
  return number;
}

// Eighteen digits always fit a signed 64-bit number, so std::stoll in Hide and Unhide can neither
// overflow nor meet a text that is no number. Loosening this check would let it throw there.
bool IsRunNumber(const std::string& text) {
  return !text.empty() && text.size() <= 18 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}
bool IsName(const std::string& text) { return board::IsBoardName(text); }
bool IsFile(const std::string& text) { return !text.empty(); }

// Gives the exit status back so that a caller can report and leave in one statement.
int Failed(const std::string& problem) {
  std::cerr << "marbloon-board: " << problem << "\n";
  return 1;
}

// Two outcomes are told apart: an error of the storage, and a false answer, which means that no
// run has this number. Both end with status 1. The argument has passed IsRunNumber before the
// command is called.
int Hide(board::Storage& storage, const Options& options) {
  Result<bool> hidden = storage.hide(std::stoll(options.argument));
  if (!hidden) return Failed(hidden.error());
  if (!*hidden) return Failed("there is no run " + options.argument);
  std::cout << "run " << options.argument << " is off the boards; its recording stays public\n";
  return 0;
}

int Unhide(board::Storage& storage, const Options& options) {
  Result<bool> shown = storage.unhide(std::stoll(options.argument));
  if (!shown) return Failed(shown.error());
  if (!*shown) return Failed("there is no run " + options.argument);
  std::cout << "run " << options.argument << " is on the boards again\n";
  return 0;
}

// One run a line, tab between fields, for reading and for cut and awk alike.
int List(board::Storage& storage, const Options& options) {
  // Without --player the name stays empty, and without --hidden the flag stays false. At most 1000
  // runs are asked for, and no option changes that.
  board::RunFilter filter;
  filter.player = options.player;
  filter.hiddenOnly = options.hiddenOnly;
  filter.limit = 1000;
  Result<std::vector<board::StoredRun>> runs = storage.list(filter);
  if (!runs) return Failed(runs.error());
  std::cout << "run\tplayer\tgame\tscore\taccepted (UTC)\tshown\n";
  for (const board::StoredRun& run : *runs) {
    const std::time_t at = static_cast<std::time_t>(run.entry.acceptedAt);
    std::tm utc{};
    // In UTC, as the column's heading says, and not in the zone of --time-zone. The text takes 19
    // characters and its end mark, well inside the buffer.
    gmtime_r(&at, &utc);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &utc);
    std::cout << run.entry.run << "\t" << run.entry.player << "\t"
              << board::GameName(run.entry.game) << "\t" << run.entry.score << "\t" << when << "\t"
              << (run.hidden ? "hidden" : "shown") << "\n";
  }
  return 0;
}

// A false answer means that the name was banned before. That is reported but is no failure, so a
// script may ban the same name twice and get status 0 both times.
int Ban(board::Storage& storage, const Options& options) {
  Result<bool> changed = storage.setBanned(options.argument, true);
  if (!changed) return Failed(changed.error());
  std::cout << options.argument << (*changed ? " is banned" : " was banned already")
            << ": the name gets no tickets; its runs stay until hidden\n";
  return 0;
}

int Unban(board::Storage& storage, const Options& options) {
  Result<bool> changed = storage.setBanned(options.argument, false);
  if (!changed) return Failed(changed.error());
  std::cout << options.argument << (*changed ? " may take tickets again" : " was not banned")
            << "\n";
  return 0;
}

int Release(board::Storage& storage, const Options& options) {
  // The name is folded before the storage sees it, while ban and unban hand theirs over as it was
  // typed.
  Result<bool> released = storage.releaseName(board::FoldName(options.argument));
  if (!released) return Failed(released.error());
  std::cout << options.argument
            << (*released ? " is released: the next ticket for it keeps it" : " was held by nobody")
            << "\n";
  return 0;
}

int Backup(board::Storage& storage, const Options& options) {
  if (Status made = storage.backup(options.argument); !made) return Failed(made.error());
  std::cout << "the board is copied to \"" << options.argument
            << "\": to restore it, stop the server and put the copy in the database's place\n";
  return 0;
}

// The operator's commands: each on the database as the server keeps it.
struct Command {
  // The word that selects the command on the command line, compared exactly by FindCommand.
  const char* name;
  bool (*check)(const std::string& argument);  // null: none
  // The message for an argument that is absent or that check refuses. A command without a check
  // never shows it, so list leaves it empty.
  const char* needs;
  // Its result becomes the exit status of the program.
  int (*run)(board::Storage& storage, const Options& options);
};

// A null check also means that the parser takes no argument after the word, so list is followed
// directly by its options. The functions trust the check named in their row: Hide and Unhide
// convert the argument without testing it again.
const Command kCommands[] = {
    {"hide", IsRunNumber, "hide needs the number of a run", Hide},
    {"unhide", IsRunNumber, "unhide needs the number of a run", Unhide},
    {"list", nullptr, "", List},
    {"ban", IsName, "ban needs a name as the board shows it", Ban},
    {"unban", IsName, "unban needs a name as the board shows it", Unban},
    {"release", IsName, "release needs a name as the board shows it", Release},
    {"backup", IsFile, "backup needs the file to make", Backup},
};

// The pointer leads into the constant table, so Options can keep it for the whole run. Null makes
// the parser report the word as an unknown option.
const Command* FindCommand(const std::string& name) {
  for (const Command& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

// The options, or the message for standard error.
Result<Options> ParseOptions(const std::vector<std::string>& args) {
  // The arguments are read once from left to right, and the first mistake ends the reading with
  // its message. An option that holds one value may be repeated, and the last one counts;
  // --allow-origin and --trust-proxy collect theirs instead.
  Options options;
  // A number from `low` to `high` into `out`.
  auto number = [](const std::string& text, int low, int high, int& out) {
    // A refused text leaves `out` as it was.
    std::optional<int> parsed = ParseNumber(text, low, high);
    if (parsed) out = *parsed;
    return parsed.has_value();
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument as the value and moves i onto it, so that the loop's own step goes
    // past it: for "--threads 4" at i = 0, i becomes 1 here and 2 for the next round. `arg` is
    // bound to its element and still names the option afterwards. A value that starts with dashes
    // is taken like any other.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string text;
    if (arg == "--listen") {
      if (!value(text)) return Fail("--listen needs HOST:PORT");
      // The last colon separates the port, so a host may hold colons itself: [x:y]:80 gives [x:y]
      // and 80. A colon in front of everything leaves no host and is refused.
      const std::size_t colon = text.rfind(':');
      if (colon == std::string::npos || colon == 0 ||
          !number(text.substr(colon + 1), 1, 65535, options.port))
        return Fail("--listen needs HOST:PORT, with a port from 1 to 65535");
      options.host = text.substr(0, colon);
    } else if (arg == "--db") {
      if (!value(options.db) || options.db.empty()) return Fail("--db needs a file or a URL");
    } else if (arg == "--threads") {
      if (!value(text) || !number(text, 1, 256, options.threads))
        return Fail("--threads needs a number from 1 to 256");
    } else if (arg == "--max-connections") {
      if (!value(text) || !number(text, 1, 1000000, options.maxConnections))
        return Fail("--max-connections needs a number from 1 to 1000000");
    } else if (arg == "--public-url") {
      // The order of the tests matters: IsPageAddress has refused an empty text before front()
      // reads its first character. It allows a path on this server, which is no public address,
      // hence the test for the slash.
      if (!value(options.publicUrl) || !IsPageAddress(options.publicUrl) ||
          options.publicUrl.front() == '/' || !IsOrigin(PublicOrigin(options.publicUrl)))
        return Fail("--public-url needs the board's address, such as https://board.example.org/");
    } else if (arg == "--trust-proxy") {
      std::optional<board::AddressRange> range;
      if (!value(text) || !(range = board::ParseAddressRange(text)))
        return Fail("--trust-proxy needs an address or a range, such as 127.0.0.1 or 10.0.0.0/8");
      options.proxies.push_back(*range);
    } else if (arg == "--workers") {
      if (!value(text) || !number(text, 1, 256, options.workers))
        return Fail("--workers needs a number from 1 to 256");
    } else if (arg == "--test-clock") {
      if (!value(text) || !number(text, 1, 1000000, options.clockRate))
        return Fail("--test-clock needs a rate from 1 to 1000000");
    } else if (arg == "--allow-origin") {
      if (!value(text) || (text != "*" && !IsOrigin(text)))
        return Fail("--allow-origin needs an origin such as https://example.org:8443, or *");
      options.origins.push_back(text);
    } else if (arg == "--web") {
      if (!value(options.web) || options.web.empty()) return Fail("--web needs a folder");
      // With an error code, a folder that cannot be read counts as one without the page and gets
      // the message below; the other form of the call would throw.
      std::error_code error;
      if (!std::filesystem::is_regular_file(options.web + "/index.html", error))
        return Fail(
            "--web needs the folder of the page (make web: build/web), with its index.html; \"" +
            options.web + "\" has none");
    } else if (arg == "--page") {
      if (!value(options.page) || !IsPageAddress(options.page))
        return Fail("--page needs the page's address: /PATH/ on this server, or http(s)://...");
    } else if (arg == "--log-format") {
      if (!value(text) || (text != "plain" && text != "json"))
        return Fail("--log-format needs plain or json");
      options.jsonLog = text == "json";
    } else if (arg == "--worker-user") {
      if (!value(options.workerUser) || options.workerUser.empty())
        return Fail("--worker-user needs the name of a user");
    } else if (arg == "--time-zone") {
      if (!value(options.timeZone) || !cctz::load_time_zone(options.timeZone, &options.zone))
        return Fail(
            "--time-zone needs a zone of the system's time zone database, such as "
            "Europe/Berlin or UTC");
    } else if (arg == "--player") {
      if (!value(options.player) || !board::IsBoardName(options.player))
        return Fail("--player needs a name as the board shows it");
    } else if (arg == "--hidden") {
      options.hiddenOnly = true;
    } else if (const Command* command = FindCommand(arg); command && !options.command) {
      // Reached for the first command word only. A second one falls through to the unknown option
      // below, as list does in "hide 12 list". The argument must follow its command at once: "hide
      // --db FILE 12" offers --db as the run's number and is refused.
      options.command = command;
      if (command->check && (!value(options.argument) || !command->check(options.argument)))
        return Fail(command->needs);
    } else {
      return Fail("unknown option \"" + arg + "\"");
    }
  }
  // Tested after the loop, since the options may stand before the command: "--hidden list" is as
  // good as "list --hidden".
  if ((!options.player.empty() || options.hiddenOnly) &&
      (!options.command || std::string(options.command->name) != "list"))
    return Fail("--player and --hidden are for list");
  return options;
}

// The packaged service's, when run as that service (systemd names its state folder) or by its
// user; else in the game's own --xdg-data folder, made for its owner alone if `make`.
Result<std::string> DefaultDatabase(bool make) {
  // systemd separates several state folders with colons, and the first is used: /a:/b gives
  // /a/board.db. Without a colon, find returns npos and substr keeps the whole text. The folder is
  // not created here, whatever `make` says.
  if (const char* state = std::getenv("STATE_DIRECTORY"); state && *state) {
    const std::string folders = state;
    return folders.substr(0, folders.find(':')) + "/board.db";
  }
  // An operator's shell has no STATE_DIRECTORY, so the service is recognised by its user instead.
  // The effective user counts, as it does when files are opened. kServiceUser serves here as the
  // user's name and as the folder's name too.
  if (const passwd* me = getpwuid(geteuid()); me && std::strcmp(me->pw_name, kServiceUser) == 0)
    return std::string("/var/lib/") + kServiceUser + "/board.db";
  const std::optional<std::string> data =
      files::XdgDataFolder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  if (!data) {
    return Fail(
        "no data folder: neither XDG_DATA_HOME nor HOME names a folder; name the database "
        "with --db");
  }
  const files::DataFolder folder{*data, true};
  // An operator's command leaves here, so that looking for a board that does not exist makes no
  // folder for it.
  if (!make) return folder.path + "/board.db";
  std::error_code error;
  std::filesystem::create_directories(folder.path, error);
  if (error) return Fail("cannot make \"" + folder.path + "\": " + error.message());
  std::filesystem::permissions(folder.path, std::filesystem::perms::owner_all, error);
  return folder.path + "/board.db";
}

// The link gives the full path of the running program whatever argv[0] or the working folder is,
// so the workers are started from the same program as the server. readlink writes no end mark, so
// the string is built from the length it returns. Empty when the link cannot be read.
std::string ThisProgram() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  return std::string(path, static_cast<std::size_t>(n));
}

// Who the workers run as, and the line that says so (none: as the server).
struct WorkerUser {
  // Both numbers stay -1 for a server that was not started as root. main copies them into the
  // workers' limits as they are.
  int uid = -1;
  int gid = -1;
  std::string said;
};

// A replay reads what strangers send, so a server started as root gives its workers an
// unprivileged user of their own.
Result<WorkerUser> ChooseWorkerUser(const Options& options) {
  // The entry that getpwnam returns belongs to the C library and may be overwritten by the next
  // lookup, so only copies of its name and numbers leave this function.
  const std::string name = options.workerUser.empty() ? "nobody" : options.workerUser;
  const passwd* user = getpwnam(name.c_str());
  if (geteuid() != 0) {
    // Without root there is nothing to switch to. Naming the server's own user is still accepted,
    // as it asks for no change; another user, or one that does not exist, is an error rather than
    // being ignored.
    if (options.workerUser.empty() || (user && user->pw_uid == geteuid())) return WorkerUser{};
    return Fail("--worker-user " + name +
                ": only a server started as root can run its workers as another user");
  }
  if (!user)
    return Fail("there is no user \"" + name + "\" for the workers: name one with --worker-user");
  // The number is compared and not the name, because more than one name may have uid 0.
  if (user->pw_uid == 0)
    return Fail("--worker-user " + name + " is root: the workers need an unprivileged user");
  return WorkerUser{static_cast<int>(user->pw_uid), static_cast<int>(user->pw_gid),
                    "workers run as " + name + " (uid " + std::to_string(user->pw_uid) + ")"};
}

// The worker mode: recordings on standard input, their verdicts on standard output.
int VerifyWorker() { return board::ServeVerifications(0, 1); }

// The access log and the server's own lines on standard error, one whole line at a time from
// the server's threads.
// In JSON each line is one object with its "time" first: a request's object as the server
// made it, or the server's own line as its "message".
class Log {
 public:
  explicit Log(bool json) : json_(json) {}
  // Several threads may call this at once: it works on local variables and only reads json_, and
  // gmtime_r writes to the caller's buffer where gmtime would share one.
  void operator()(const std::string& line) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string out;
    if (!json_) {
      out = std::string(when) + " " + line;
    } else if (!line.empty() && line.front() == '{') {
      // The opening brace of the line is replaced by one that already holds the time: {"id":7}
      // becomes {"time":"...","id":7}. The comma needs at least one member after it in the object.
      out = std::string("{\"time\":\"") + when + "\"," + line.substr(1);
    } else {
      // A line may carry bytes that are not UTF-8, such as those of a file name. By default dump
      // throws on them; with this handler they come out as replacement characters.
      out = nlohmann::json{{"time", when}, {"message", line}}.dump(
          -1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    out += '\n';
    // One write of a whole line is not mixed with another's on a file, nor on a pipe up to
    // PIPE_BUF bytes (a request's line is far shorter), so the threads wait on no lock while
    // a line goes out.
    for (std::size_t at = 0; at < out.size();) {
      // A write may take only part of the line, and the next round goes on from there. A call
      // interrupted before it wrote anything is repeated from the same place.
      const ssize_t n = ::write(STDERR_FILENO, out.data() + at, out.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // a log that cannot be written costs no request its answer
      at += static_cast<std::size_t>(n);
    }
  }

 private:
  bool json_;
};

// A line of a command's on standard error.
void Say(const std::string& line) { std::cerr << "marbloon-board: " << line << "\n"; }

// The database, named on standard error (the server's log) as it is opened: a command on the
// wrong board is seen at once. Only the server makes one that is not there.
Result<std::unique_ptr<board::Storage>> OpenBoard(const Options& options, Log& log) {
  board::OpenOptions open;
  open.create = !options.command;
  // A command speaks to its operator in plain lines with the program's name, the server through
  // its log with the time and the chosen format.
  if (options.command) {
    open.log = Say;
  } else {
    // std::ref passes on main's own Log and not a copy, so that Log has to outlive whatever keeps
    // the callback.
    open.log = std::ref(log);
  }
  Result<std::unique_ptr<board::Storage>> storage = board::OpenStorage(options.db, open);
  if (storage) open.log("board database " + board::DatabaseName(options.db));
  return storage;
}

// Each connection is an open file: the soft limit is raised as far as the connections need
// (and the system lets), and the connections lowered to what it allows.
int RaiseOpenFiles(int connections, Log& log) {
  // With 4096 connections 4352 files are wanted. If the soft limit is 1024 and the hard limit is
  // higher than 4352, the soft one is raised and 4096 is returned. If the hard limit is 1024 too,
  // 1024 - 256 = 768 connections are returned and the log says so.
  constexpr rlim_t kOthers = 256;  // the database, the workers' pipes, the page's files
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return connections;
  const rlim_t wanted = static_cast<rlim_t>(connections) + kOthers;
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
    // Read again because setrlimit may refuse: what follows goes by the limit in force, not by the
    // one asked for.
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur >= wanted) return connections;
  // The limit is unsigned, so taking 256 from a smaller one would wrap round to a huge number.
  // Above 512 files the 256 are taken off, 600 giving 344; from 512 down a single connection is
  // left.
  const int allowed = limit.rlim_cur > kOthers * 2 ? static_cast<int>(limit.rlim_cur - kOthers) : 1;
  log("only " + std::to_string(limit.rlim_cur) + " open files allowed: " + std::to_string(allowed) +
      " connections at once, not " + std::to_string(connections));
  return allowed;
}

}  // namespace

// Worker mode, help and version are answered before the options are parsed. After that a command
// works on the database and returns its status, while without one the same database is served
// until a signal comes or the server ends by itself.
int main(int argc, char** argv) {
  // A write past a file-size limit fails with EFBIG and its message, as on a full disk.
  signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  // Must be the only argument, and must be tested before ParseOptions, which does not know it.
  // WorkerVerifier below is given the same word to start its workers, so the two change together.
  if (args.size() == 1 && args[0] == "--verify-worker") return VerifyWorker();
  if (args.size() == 1 && args[0] == "--help") {
    std::cout << kUsage << "\n" << kHelp;
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    std::cout << "marbloon-board " << kVersion << "\n";
    return 0;
  }
  Result<Options> parsed = ParseOptions(args);
  if (!parsed) {
    std::cerr << "marbloon-board: " << parsed.error() << "\n" << kUsage;
    return kUsageStatus;
  }
  Options& options = *parsed;
  board::WorkerLimits workerLimits;
  std::string workersAre;
  // Settled before the database is opened, so a wrong --worker-user ends the start before a new
  // database is made. Commands start no workers and skip this.
  if (!options.command) {
    Result<WorkerUser> workers = ChooseWorkerUser(options);
    if (!workers) return Failed(workers.error());
    workerLimits.uid = workers->uid;
    workerLimits.gid = workers->gid;
    workersAre = workers->said;
  }
  if (options.db.empty()) {
    Result<std::string> db = DefaultDatabase(!options.command);
    if (!db) return Failed(db.error());
    options.db = *db;
  }
  // Declared before the storage, the verifier and the server, some of which hold references to it:
  // locals are destroyed in reverse order, so the log goes last of them.
  Log log(options.jsonLog);
  Result<std::unique_ptr<board::Storage>> storage = OpenBoard(options, log);
  if (!storage) return Failed(storage.error());
  if (options.command) {
    board::ReplayVerifier replay;  // these recordings were all replayed once before
    if (Status filled = board::FillDigests(**storage, replay, Say); !filled)
      return Failed(filled.error());
    return options.command->run(**storage, options);
  }

  // The signals are taken by one thread of their own, so a stop is an ordinary call.
  sigset_t stopping;
  // Blocked before this function starts a thread, because a new thread inherits the mask of the
  // one that starts it. In a thread that did not block them, either signal would end the process
  // at once, without the orderly stop below.
  sigemptyset(&stopping);
  sigaddset(&stopping, SIGINT);
  sigaddset(&stopping, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
  // Writing to a connection or pipe whose other end has closed then fails with EPIPE, where the
  // signal would end the whole server.
  signal(SIGPIPE, SIG_IGN);

  workerLimits.workers = options.workers;
  board::WorkerVerifier verifier({ThisProgram(), "--verify-worker"}, workerLimits);
  board::Metrics metrics;
  verifier.measureWith(metrics);
  metrics.watchWorkers([&verifier] { return verifier.load(); });
  // The service and the server go through this wrapper, and so their calls are measured; the
  // FillDigests call below uses the storage underneath. The wrapper is given only a reference, so
  // `storage` has to stay alive behind it.
  std::unique_ptr<board::Storage> store = board::MeasuredStorage(**storage, metrics);
  std::function<std::int64_t()> now = [] { return std::int64_t{std::time(nullptr)}; };
  if (options.clockRate > 0) {
    // Noon, so that a test's hours of play stay inside one day of the boards.
    const std::int64_t real = std::time(nullptr);
    // Taking off the remainder gives midnight UTC. For 1000000 the remainder is 49600, midnight is
    // 950400 and noon 993600. The result may lie before or after the real time.
    const std::int64_t noon = real - real % 86400 + 12 * 3600;
    const auto began = std::chrono::steady_clock::now();
    // The steady clock measures the time passed, so setting the system's clock does not disturb a
    // test. At a rate of 3600, 2.5 seconds move this clock on by 9000, two and a half hours. The
    // log keeps to the real time.
    now = [noon, began, rate = options.clockRate] {
      const double passed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      return noon + static_cast<std::int64_t>(passed * rate);
    };
  }
  board::ServiceOptions serviceOptions;
  serviceOptions.timeZone = options.zone;
  // The fair queue hands out the workers' turns: one turn for each worker.
  serviceOptions.replays.turns = options.workers > 0 ? options.workers : board::DefaultWorkers();
  board::Service service(*store, verifier, now, board::RandomTicketId, serviceOptions);
  board::ServerOptions serverOptions;
  serverOptions.host = options.host;
  serverOptions.port = options.port;
  serverOptions.threads = options.threads;
  serverOptions.publicUrl = options.publicUrl;
  serverOptions.trustedProxies = options.proxies;
  serverOptions.allowedOrigins = options.origins;
  serverOptions.webFolder = options.web;
  // A given --page wins even when --web serves the page here; with --web alone the links lead to
  // its own path.
  serverOptions.pageUrl = !options.page.empty() ? options.page
                          : options.web.empty() ? ""
                                                : "/play/";
  // Done before the port is bound, so no client is answered until it has ended, and a failure here
  // ends the start.
  if (Status filled = board::FillDigests(**storage, verifier, std::ref(log)); !filled)
    return Failed(filled.error());
  serverOptions.logFormat =
      options.jsonLog ? board::RequestLog::Format::kJson : board::RequestLog::Format::kPlain;
  serverOptions.metrics = &metrics;
  serverOptions.limits = store.get();
  const auto started = std::chrono::steady_clock::now();
  serverOptions.maxConnections = RaiseOpenFiles(options.maxConnections, log);
  // The function tells the seconds since `started` by the steady clock, so neither --test-clock
  // nor a change of the system's time moves it.
  board::HttpServer server(service, serverOptions, std::ref(log), [started] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  });
  // Bound before the stopper exists: returning with a thread that is still joinable would end the
  // program through std::terminate.
  if (Status bound = server.bind(); !bound) {
    std::cerr << "marbloon-board: " << bound.error() << "\n";
    return 1;
  }
  // Whoever turns this false first decides how the run ends. If the stopper does, it stops the
  // server, and main then finds false and sends no signal. If main does, serve() has returned by
  // itself, and the stopper, woken by main's signal, leaves without stopping anything.
  std::atomic<bool> serving{true};
  std::thread stopper([&] {
    int signal = 0;
    // A signal that arrived since the mask was set is still pending and is taken here at once, so
    // a stop asked for during the start is not lost. As this is an ordinary thread and no signal
    // handler, it may log and call the server freely.
    sigwait(&stopping, &signal);
    if (!serving.exchange(false)) return;  // woken by main: the server stopped by itself
    log(std::string("stopping on ") + (signal == SIGTERM ? "SIGTERM" : "SIGINT") +
        ": the requests under way are finished first");
    server.stop();
  });
  log(std::string("marbloon-board ") + kVersion + " on http://" + options.host + ":" +
      std::to_string(server.port()) + "/");
  if (!workersAre.empty()) log(workersAre);
  log("the boards' day begins at midnight in " + options.timeZone);
  server.serve();
  if (serving.exchange(false)) kill(getpid(), SIGTERM);  // wakes the stopper if no signal came
  // The thread uses main's locals by reference, so it has to end before they go. After a signal
  // this also waits for server.stop() to return.
  stopper.join();
  log("stopped");
  return 0;
}

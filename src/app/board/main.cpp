// marbloon-board: the board server. It replays every run it is sent before it ranks it.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Version.h"
#include "board/HttpServer.h"
#include "board/ReplayVerifier.h"
#include "board/Service.h"
#include "board/Storage.h"
#include "board/WorkerVerifier.h"
#include "run/CommandLine.h"
#include "run/DataFolder.h"

namespace {

using namespace marbloon;

constexpr int kUsageStatus = 2;

const char* const kUsage =
    "usage: marbloon-board [--listen HOST:PORT] [--db FILE|postgresql://...] [--threads N]\n"
    "                      [--max-connections N] [--workers N] [--allow-origin ORIGIN]...\n"
    "                      [--public-url URL] [--trust-proxy ADDRESS[/BITS]]... [--web DIR]\n"
    "                      [--page URL]\n"
    "       marbloon-board hide RUN [--db FILE|postgresql://...]\n"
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
    "  hide RUN            takes an entry off the boards; its recording stays public\n"
    "  --test-clock RATE   for tests only: the board's clock starts at today's noon (UTC)\n"
    "                      and runs RATE times as fast, so that play time and tickets\n"
    "                      pass in moments\n";

struct Options {
  std::string host = "127.0.0.1";
  int port = 8080;
  std::string db;
  int threads = board::ServerOptions{}.threads;
  int workers = 0;  // board::DefaultWorkers()
  std::string hide;
  int clockRate = 0;  // --test-clock: 0 for the real clock
  std::vector<std::string> origins;
  std::string web;
  std::string page;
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
  const std::size_t scheme = url.find("://");
  return scheme == std::string::npos ? url : url.substr(0, url.find('/', scheme + 3));
}

bool IsPageAddress(const std::string& text) {
  return (text.rfind("/", 0) == 0 && text.rfind("//", 0) != 0) || text.rfind("http://", 0) == 0 ||
         text.rfind("https://", 0) == 0;
}

bool ParseNumber(const std::string& text, int low, int high, int& out) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  out = std::atoi(text.c_str());
  return out >= low && out <= high;
}

// Options, or a message for standard error.
std::string Parse(const std::vector<std::string>& args, Options& options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string text;
    if (arg == "--listen") {
      if (!value(text)) return "--listen needs HOST:PORT";
      const std::size_t colon = text.rfind(':');
      if (colon == std::string::npos || colon == 0 ||
          !ParseNumber(text.substr(colon + 1), 1, 65535, options.port))
        return "--listen needs HOST:PORT, with a port from 1 to 65535";
      options.host = text.substr(0, colon);
    } else if (arg == "--db") {
      if (!value(options.db) || options.db.empty()) return "--db needs a file or a URL";
    } else if (arg == "--threads") {
      if (!value(text) || !ParseNumber(text, 1, 256, options.threads))
        return "--threads needs a number from 1 to 256";
    } else if (arg == "--max-connections") {
      if (!value(text) || !ParseNumber(text, 1, 1000000, options.maxConnections))
        return "--max-connections needs a number from 1 to 1000000";
    } else if (arg == "--public-url") {
      if (!value(options.publicUrl) || !IsPageAddress(options.publicUrl) ||
          options.publicUrl.front() == '/' || !IsOrigin(PublicOrigin(options.publicUrl)))
        return "--public-url needs the board's address, such as https://board.example.org/";
    } else if (arg == "--trust-proxy") {
      std::optional<board::AddressRange> range;
      if (!value(text) || !(range = board::ParseAddressRange(text)))
        return "--trust-proxy needs an address or a range, such as 127.0.0.1 or 10.0.0.0/8";
      options.proxies.push_back(*range);
    } else if (arg == "--workers") {
      if (!value(text) || !ParseNumber(text, 1, 256, options.workers))
        return "--workers needs a number from 1 to 256";
    } else if (arg == "--test-clock") {
      if (!value(text) || !ParseNumber(text, 1, 1000000, options.clockRate))
        return "--test-clock needs a rate from 1 to 1000000";
    } else if (arg == "--allow-origin") {
      if (!value(text) || (text != "*" && !IsOrigin(text)))
        return "--allow-origin needs an origin such as https://example.org:8443, or *";
      options.origins.push_back(text);
    } else if (arg == "--web") {
      if (!value(options.web) || options.web.empty()) return "--web needs a folder";
      std::error_code error;
      if (!std::filesystem::is_regular_file(options.web + "/index.html", error))
        return "--web needs the folder of the page (make web: build/web), with its index.html; \"" +
               options.web + "\" has none";
    } else if (arg == "--page") {
      if (!value(options.page) || !IsPageAddress(options.page))
        return "--page needs the page's address: /PATH/ on this server, or http(s)://...";
    } else if (arg == "hide" && options.hide.empty()) {
      if (!value(options.hide) ||
          !std::all_of(options.hide.begin(), options.hide.end(), ::isdigit) ||
          options.hide.size() > 18)
        return "hide needs the number of a run";
    } else {
      return "unknown option \"" + arg + "\"";
    }
  }
  return "";
}

// The default database: in the game's own --xdg-data folder, made for its owner alone.
std::string DefaultDatabase(std::string& problem) {
  run::CommandLine xdg;
  xdg.xdgData = true;
  files::DataFolder folder;
  try {
    run::FolderEnvironment env;
    env.home = std::getenv("HOME");
    env.xdgDataHome = std::getenv("XDG_DATA_HOME");
    folder = run::ChooseDataFolder(xdg, env);
  } catch (const run::UsageError&) {
    problem =
        "no data folder: neither XDG_DATA_HOME nor HOME names a folder; name the database "
        "with --db";
    return "";
  }
  std::error_code error;
  std::filesystem::create_directories(folder.path, error);
  if (error) {
    problem = "cannot make \"" + folder.path + "\": " + error.message();
    return "";
  }
  std::filesystem::permissions(folder.path, std::filesystem::perms::owner_all, error);
  return folder.path + "/board.db";
}

std::string ThisProgram() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  return std::string(path, static_cast<std::size_t>(n));
}

// The worker mode: recordings on standard input, their verdicts on standard output.
int VerifyWorker() { return board::ServeVerifications(0, 1); }

// The access log and the server's own lines on standard error, one whole line at a time from
// the server's threads.
class Log {
 public:
  void operator()(const std::string& line) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::lock_guard lock(mutex_);
    std::cerr << when << " " << line << "\n" << std::flush;
  }

 private:
  std::mutex mutex_;
};

// Each connection is an open file: the soft limit is raised as far as the connections need
// (and the system lets), and the connections lowered to what it allows.
int RaiseOpenFiles(int connections, Log& log) {
  constexpr rlim_t kOthers = 256;  // the database, the workers' pipes, the page's files
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return connections;
  const rlim_t wanted = static_cast<rlim_t>(connections) + kOthers;
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur >= wanted) return connections;
  const int allowed = limit.rlim_cur > kOthers * 2 ? static_cast<int>(limit.rlim_cur - kOthers) : 1;
  log("only " + std::to_string(limit.rlim_cur) + " open files allowed: " + std::to_string(allowed) +
      " connections at once, not " + std::to_string(connections));
  return allowed;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--verify-worker") return VerifyWorker();
  if (args.size() == 1 && args[0] == "--help") {
    std::cout << kUsage << "\n" << kHelp;
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    std::cout << "marbloon-board " << kVersion << "\n";
    return 0;
  }
  Options options;
  if (std::string problem = Parse(args, options); !problem.empty()) {
    std::cerr << "marbloon-board: " << problem << "\n" << kUsage;
    return kUsageStatus;
  }
  if (options.db.empty()) {
    std::string problem;
    options.db = DefaultDatabase(problem);
    if (options.db.empty()) {
      std::cerr << "marbloon-board: " << problem << "\n";
      return 1;
    }
  }
  Result<std::unique_ptr<board::Storage>> storage = board::OpenStorage(options.db);
  if (!storage) {
    std::cerr << "marbloon-board: " << storage.error() << "\n";
    return 1;
  }
  if (!options.hide.empty()) {
    Result<bool> hidden = (*storage)->hide(std::stoll(options.hide));
    if (!hidden) {
      std::cerr << "marbloon-board: " << hidden.error() << "\n";
      return 1;
    }
    if (!*hidden) {
      std::cerr << "marbloon-board: there is no run " << options.hide << "\n";
      return 1;
    }
    std::cout << "run " << options.hide << " is off the boards; its recording stays public\n";
    return 0;
  }

  // The signals are taken by one thread of their own, so a stop is an ordinary call.
  sigset_t stopping;
  sigemptyset(&stopping);
  sigaddset(&stopping, SIGINT);
  sigaddset(&stopping, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
  signal(SIGPIPE, SIG_IGN);

  board::WorkerLimits workerLimits;
  workerLimits.workers = options.workers;
  board::WorkerVerifier verifier({ThisProgram(), "--verify-worker"}, workerLimits);
  std::function<std::int64_t()> now = [] { return std::int64_t{std::time(nullptr)}; };
  if (options.clockRate > 0) {
    // Noon, so that a test's hours of play stay inside one day of the boards.
    const std::int64_t real = std::time(nullptr);
    const std::int64_t noon = real - real % 86400 + 12 * 3600;
    const auto began = std::chrono::steady_clock::now();
    now = [noon, began, rate = options.clockRate] {
      const double passed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      return noon + static_cast<std::int64_t>(passed * rate);
    };
  }
  board::Service service(**storage, verifier, now, board::RandomTicketId);
  board::ServerOptions serverOptions;
  serverOptions.host = options.host;
  serverOptions.port = options.port;
  serverOptions.threads = options.threads;
  serverOptions.publicUrl = options.publicUrl;
  serverOptions.trustedProxies = options.proxies;
  serverOptions.allowedOrigins = options.origins;
  serverOptions.webFolder = options.web;
  serverOptions.pageUrl = !options.page.empty() ? options.page
                          : options.web.empty() ? ""
                                                : "/play/";
  const auto started = std::chrono::steady_clock::now();
  Log log;
  serverOptions.maxConnections = RaiseOpenFiles(options.maxConnections, log);
  board::HttpServer server(service, serverOptions, std::ref(log), [started] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  });
  if (Status bound = server.bind(); !bound) {
    std::cerr << "marbloon-board: " << bound.error() << "\n";
    return 1;
  }
  std::atomic<bool> serving{true};
  std::thread stopper([&] {
    int signal = 0;
    sigwait(&stopping, &signal);
    if (!serving.exchange(false)) return;  // woken by main: the server stopped by itself
    log(std::string("stopping on ") + (signal == SIGTERM ? "SIGTERM" : "SIGINT") +
        ": the requests under way are finished first");
    server.stop();
  });
  log(std::string("marbloon-board ") + kVersion + " on http://" + options.host + ":" +
      std::to_string(server.port()) + "/");
  server.serve();
  if (serving.exchange(false)) kill(getpid(), SIGTERM);  // wakes the stopper if no signal came
  stopper.join();
  log("stopped");
  return 0;
}

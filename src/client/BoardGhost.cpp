/*
 * Turns what the player typed into past games to race against. LoadGhost tries a run's URL first,
 * then a recording's file, and for the word "best" asks the board for its leading entries. Runs
 * from a board go through RunGames, which fetches the recording, replays it and picks games from
 * it. FetchRun looks in the cache folder before it asks the board, and stores what it fetched once
 * it has parsed. Failures come back from LoadGhost as a single line.
 */
#include "client/BoardGhost.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/QuotedText.h"
#include "session/Recording.h"

namespace marbloon::client {

namespace {

constexpr const char* kRunsPath = "/api/v1/runs/";

struct RunUrl {
  std::string board;
  std::int64_t run = 0;
};

// Splits at the runs path: text ending in "/api/v1/runs/42" gives run 42, and all before that path
// is the board, left for ParseBoardAddress to check. Text that does not fit gives nullopt rather
// than an error, so LoadGhost goes on to treat it as "best" or a file name.
std::optional<RunUrl> ParseRunUrl(const std::string& what) {
  if (what.rfind("http://", 0) != 0 && what.rfind("https://", 0) != 0) return std::nullopt;
  const std::size_t scheme = what.find("://") + 3;
  const std::size_t at = what.find(kRunsPath, scheme);
  if (at == std::string::npos) return std::nullopt;
  const std::string id = what.substr(at + std::char_traits<char>::length(kRunsPath));
  // Eighteen digits always fit in 64 signed bits, so std::stoll below cannot throw. A sign, a
  // trailing slash or a query after the number makes it no run URL.
  if (id.empty() || id.size() > 18 || id.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return RunUrl{what.substr(0, at), std::stoll(id)};
}

// The cache's file for a run: its board and number, nothing else of what the board said.
std::filesystem::path CachePath(const std::string& folder, const BoardAddress& address,
                                std::int64_t run) {
  std::string host = address.host;
  // Keeps the host to one path component: "a/b" becomes "a_b". The cast matters because
  // std::isalnum is undefined for negative char values.
  for (char& c : host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '_';
  return std::filesystem::path(folder.empty() ? "." : folder) / "ghost-runs" /
         (host + "-" + std::to_string(address.port) + "-" + std::to_string(run) + ".txt");
}

// A run's recording, from the cache when it was fetched before.
Result<session::Recording> FetchRun(BoardClient& board, std::int64_t run,
                                    const std::string& cacheFolder) {
  const std::filesystem::path cached = CachePath(cacheFolder, board.address(), run);
  {
    std::ifstream in(cached, std::ios::binary);
    if (in) {
      std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (text.size() <= session::kMaxRecordingBytes)
        if (auto kept = session::ParseRecording(text)) return kept;
      // A damaged copy is fetched again.
    }
  }
  Result<std::string> text = board.recording(run);
  if (!text) return text.failure();
  // Parsed before it is stored, so an answer that is no recording is reported and never enters the
  // cache.
  Result<session::Recording> recording = session::ParseRecording(*text);
  if (!recording)
    return Fail("the board's run " + std::to_string(run) +
                " is not a recording: " + recording.error());
  // Kept whole or not at all; a cache that cannot be written only costs a fetch next time.
  std::error_code ignored;
  // An error here needs no check of its own: without the folder the stream below fails to open,
  // and the recording is returned uncached.
  std::filesystem::create_directories(cached.parent_path(), ignored);
  const std::filesystem::path partial = cached.string() + ".part";
  {
    // The inner block closes the stream, which flushes it, before the rename. The partial file
    // lies in the same folder as the final one, so the rename need not cross file systems.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << *text;
    if (!out) {
      std::filesystem::remove(partial, ignored);
      return recording;
    }
  }
  std::filesystem::rename(partial, cached, ignored);
  return recording;
}

// An empty list is a success here: the replay worked but no game matched `pick`. Each caller turns
// that into its own message.
Result<std::vector<ghost::GhostGame>> RunGames(BoardClient& board, std::int64_t run,
                                               const std::string& name,
                                               const ghost::GhostPick& pick,
                                               const std::string& cacheFolder) {
  Result<session::Recording> recording = FetchRun(board, run, cacheFolder);
  if (!recording) return recording.failure();
  Result<std::vector<ghost::GhostGame>> games = ghost::ReplayGames(*recording, name);
  if (!games) return games.failure();
  return ghost::PickGames(std::move(*games), pick);
}

}  // namespace

bool IsRunUrl(const std::string& what) { return ParseRunUrl(what).has_value(); }

Result<std::vector<ghost::GhostGame>> LoadGhost(const std::string& what, const std::string& board,
                                                const std::string& cacheFolder, Timeouts timeouts) {
  auto none = [](const std::string& why) { return Fail("no ghost: " + why); };
  if (std::optional<RunUrl> url = ParseRunUrl(what)) {
    Result<BoardAddress> address = ParseBoardAddress(url->board);
    if (!address) return none(address.error());
    BoardClient client(*address, timeouts);
    auto games = RunGames(client, url->run, "run " + std::to_string(url->run), {}, cacheFolder);
    if (!games) return none(games.error());
    if (games->empty()) return none("the run " + what + " holds no game to race");
    return games;
  }
  if (what != "best") {
    auto games = ghost::GhostFromFile(what);
    if (!games) return none(games.error());
    return games;
  }
  if (board.empty()) return none("--ghost best races a board's best: give --board URL");
  Result<BoardAddress> address = ParseBoardAddress(board);
  if (!address) return none(address.error());
  BoardClient client(*address, timeouts);
  std::vector<ghost::GhostGame> raced;
  for (auto kind : {scores::HighScores::Board::kTimed, scores::HighScores::Board::kShot}) {
    std::optional<Entry> best;
    // Today's list is asked first and the search stops at the first entry found, so a best of 900
    // today is raced even when the all-time best is 2000. With a limit of 1 the front entry is the
    // leader.
    for (const char* period : {"day", "all"}) {
      Result<std::vector<Entry>> entries = client.board(ghost::KindName(kind), period, 1);
      // One failed query ends the whole load, even when a ghost of the other kind is already in
      // `raced`.
      if (!entries) return none(entries.error());
      if (!entries->empty()) {
        best = entries->front();
        break;
      }
    }
    // A kind nobody has played is left out; only when both are missing does the load fail, after
    // the loop.
    if (!best) continue;
    // A recording can hold several games, so the entry's kind and score say which one earned the
    // place.
    auto games = RunGames(client, best->run, best->name, {kind, best->score}, cacheFolder);
    if (!games) return none(games.error());
    if (games->empty())
      return none("the board's run " + std::to_string(best->run) + " replays to no " +
                  ghost::KindName(kind) + " game of " + std::to_string(best->score));
    // Should several games match, the first is taken, so the result holds at most one ghost of
    // each kind, timed before shot.
    raced.push_back(std::move(games->front()));
  }
  if (raced.empty()) return none("the board " + address->text() + " has no run to race yet");
  return raced;
}

}  // namespace marbloon::client

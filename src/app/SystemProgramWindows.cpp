#include <windows.h>
// After windows.h, which they need.
#include <SDL_hints.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "app/SystemProgram.h"
#include "base/WideText.h"
#include "files/Folders.h"
#include "run/CommandLine.h"

namespace marbloon::app {
namespace {

// A file or a pipe that the starter redirected the stream to: written as it is.
bool Redirected(DWORD stream) {
  const HANDLE handle = GetStdHandle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(handle);
  return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

// The console of the program that started this one (cmd, PowerShell), for the streams that
// were not redirected, in UTF-8 while the program runs.
class ParentConsole {
 public:
  ParentConsole() {
    const bool out = Redirected(STD_OUTPUT_HANDLE);
    const bool err = Redirected(STD_ERROR_HANDLE);
    if (out && err) {
      present_ = true;
      return;
    }
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) {
      present_ = out || err;
      return;
    }
    present_ = attached_ = true;
    if (!out) Reopen(stdout, STD_OUTPUT_HANDLE);
    if (!err) Reopen(stderr, STD_ERROR_HANDLE);
    codePage_ = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
  }
  ~ParentConsole() {
    if (!attached_) return;
    std::cout.flush();
    std::cerr.flush();
    SetConsoleOutputCP(codePage_);  // the console is the starter's, and stays
    FreeConsole();
  }
  ParentConsole(const ParentConsole&) = delete;
  ParentConsole& operator=(const ParentConsole&) = delete;

  // Whether anyone sees what the program writes.
  bool present() const { return present_; }

 private:
  static void Reopen(FILE* stream, DWORD which) {
    if (std::freopen("CONOUT$", "w", stream) == nullptr) return;
    SetStdHandle(
        which, CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  }

  bool present_ = false;
  bool attached_ = false;
  UINT codePage_ = 0;
};

// Standard error as it goes, and a copy of what was written to it (the first 64 KB), so that
// the errors can be shown again once the run has ended.
class KeptErrors : public std::streambuf {
 public:
  KeptErrors() : through_(std::cerr.rdbuf(this)) {}
  ~KeptErrors() override { std::cerr.rdbuf(through_); }
  KeptErrors(const KeptErrors&) = delete;
  KeptErrors& operator=(const KeptErrors&) = delete;

  const std::string& text() const { return kept_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char one = traits_type::to_char_type(c);
    xsputn(&one, 1);
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize size) override {
    const auto room = static_cast<std::streamsize>(kKept - kept_.size());
    kept_.append(text, static_cast<std::size_t>(size < room ? size : room));
    if (through_ != nullptr) through_->sputn(text, size);
    return size;
  }
  int sync() override { return through_ != nullptr ? through_->pubsync() : 0; }

 private:
  static constexpr std::size_t kKept = 64 * 1024;
  std::streambuf* through_;
  std::string kept_;
};

// The lines that say what went wrong, without the usage text that may follow them.
std::vector<std::string> ErrorLines(const std::string& output) {
  static constexpr std::string_view kPrefix = "marbloon: ";
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(kPrefix, 0) == 0) lines.push_back(line.substr(kPrefix.size()));
  }
  return lines;
}

std::string LogFolder() {
  PWSTR path = nullptr;
  std::string folder;
  if (SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &path) == S_OK)
    folder = Narrow(path);
  CoTaskMemFree(path);
  return folder.empty() ? folder : files::JoinPath(folder, "Marbloon");
}

// Appends the lines to the log, each after the local time; the log's path, or empty when it
// cannot be written.
std::string AppendToLog(const std::vector<std::string>& lines) {
  const std::string folder = LogFolder();
  if (folder.empty()) return {};
  CreateDirectoryW(Widen(folder).c_str(), nullptr);  // there already, most times
  const std::string path = files::JoinPath(folder, "marbloon.log");
  std::ofstream log(Widen(path).c_str(), std::ios::app | std::ios::binary);
  if (!log) return {};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_s(&local, &now);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  for (const std::string& line : lines) log << when << " marbloon: " << line << "\r\n";
  log.flush();
  return log ? path : std::string();
}

void ShowErrors(const std::vector<std::string>& lines, const std::string& logPath) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  if (!logPath.empty()) text += "\nThis is also written to " + logPath + ".";
  MessageBoxW(nullptr, Widen(text).c_str(), L"Marbloon",
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

// Whether the run is one a player started to play (the window), rather than a console's tool
// (headless runs, --submit, the help, a mistyped option), whose console tells its errors.
bool PlaysInTheWindow(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const Result<run::CommandLine> line = run::ParseCommandLine(args);
  return line && line->mode == run::CommandLine::Mode::kWindow;
}

// What Ctrl+C and closing the console end the program with: the player's doing, no error.
constexpr int kInterrupted = 130;
constexpr int kTerminated = 143;

}  // namespace

int RunAsTheSystemExpects(int argc, char** argv, int (*program)(int argc, char** argv)) {
  // Sharp pixels at 125 % and 150 %: the window is measured in the screen's own pixels, and the
  // picture is scaled by whole numbers as everywhere, instead of Windows stretching it again.
  SDL_SetHint(SDL_HINT_WINDOWS_DPI_AWARENESS, "permonitorv2");
  ParentConsole console;
  // A GUI program is started deaf to Ctrl+C; in the console it shares, the player's Ctrl+C
  // ends the game as it ends a console program.
  SetConsoleCtrlHandler(nullptr, FALSE);
  KeptErrors errors;
  const int status = program(argc, argv);
  std::cout.flush();
  std::cerr.flush();
  if (status == 0 || status == kInterrupted || status == kTerminated) return status;
  if (console.present() && !PlaysInTheWindow(argc, argv)) return status;
  const std::vector<std::string> lines = ErrorLines(errors.text());
  if (lines.empty()) return status;
  ShowErrors(lines, AppendToLog(lines));
  return status;
}

}  // namespace marbloon::app

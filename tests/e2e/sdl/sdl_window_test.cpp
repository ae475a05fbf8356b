// The real program in a real window: an X server of its own (Xvfb), input from xdotool, the
// window's picture read back from the server and compared, pixel for pixel, with a headless
// run of the same steps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files/MemoryFileSystem.h"
#if MARBLOON_HAVE_BOARD
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "free_port.h"
#endif
#include "media/Picture.h"
#include "media/Png.h"
#include "run/Run.h"
#include "session/Recording.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using Clock = std::chrono::steady_clock;
using marbloon::media::RgbImage;

constexpr int kScale = 2;  // the window runs with --aspect square --scale 2
constexpr int kWidth = 640 * kScale;
constexpr int kHeight = 350 * kScale;
// The title while the window plays for a board: the name, a middle dot, the board's news.
constexpr const char* kBoardTitle = "Marbloon \xc2\xb7 board: ";

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

bool OnPath(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string MakeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/marbloon-sdl-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return {};
  return buf.data();
}

// A picture the test wrote or the window saved; an empty one, and a failure, when it will not read.
RgbImage Png(const std::string& path) {
  marbloon::Result<RgbImage> image = marbloon::media::ReadPng(path);
  EXPECT_TRUE(image) << image.error();
  return image ? std::move(image).value() : RgbImage{};
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// In a child just forked: `signal` comes when the test process ends, even by a crash or a
// kill, so that no X server or program outlives the test that started it.
void DieWithParent(pid_t parent, int signal) {
  prctl(PR_SET_PDEATHSIG, signal);
  if (getppid() != parent) _exit(1);  // the parent was gone before the request
}

// Starts `argv` in `dir` with extra environment entries, less those named in `unset`; stdout
// and stderr go to files there.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& dir,
            const std::vector<std::pair<std::string, std::string>>& env,
            const std::vector<std::string>& unset = {}) {
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  DieWithParent(parent, SIGKILL);
  if (chdir(dir.c_str()) != 0) _exit(126);
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
  for (const std::string& name : unset) unsetenv(name.c_str());
  int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out >= 0) dup2(out, 1);
  if (err >= 0) dup2(err, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

// The exit status (128 + signal for a signalled end), or none if still running at the deadline.
// Once it has ended, `pid` is forgotten (-1).
std::optional<int> WaitExit(pid_t& pid, double seconds) {
  if (pid <= 0) return std::nullopt;
  auto until = Clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      pid = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    }
    if (r < 0 || Clock::now() > until) return std::nullopt;
    Sleep(0.02);
  }
}

// Ends `pid` if it still runs, and forgets it.
void Reap(pid_t& pid) {
  if (pid <= 0) return;
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  pid = -1;
}

// A child that is ended however its test leaves the scope: done, failed or skipped.
struct ChildGuard {
  pid_t pid = -1;
  ChildGuard() = default;
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  ~ChildGuard() { Reap(pid); }
};

// The colour differences between a window picture and a headless screenshot; every screen
// pixel must fill its whole kScale x kScale block in the window.
struct Difference {
  long count = 0;
  int x = -1;
  int y = -1;
};

Difference Compare(const RgbImage& window, const RgbImage& screen) {
  Difference d;
  if (window.width != kWidth || window.height != kHeight || screen.width != 640 ||
      screen.height != 350) {
    d.count = -1;
    return d;
  }
  for (int y = 0; y < 350; ++y)
    for (int x = 0; x < 640; ++x)
      for (int k = 0; k < kScale * kScale; ++k)
        if (window.at(x * kScale + k % kScale, y * kScale + k / kScale) != screen.at(x, y)) {
          if (d.count++ == 0) {
            d.x = x;
            d.y = y;
          }
          break;
        }
  return d;
}

// What a window of `width` x `height` shows of a screenshot: the picture fitted into it and
// scaled, black around it.
RgbImage Scaled(const RgbImage& screen, int width, int height, bool square) {
  namespace p = marbloon::media;
  std::vector<std::uint32_t> argb(p::kPictureSize);
  for (std::size_t i = 0; i < argb.size() && i < screen.pixels.size(); ++i)
    argb[i] = 0xFF000000u | screen.pixels[i];
  p::Rect dest = p::FitPicture(width, height, square);
  p::PictureScaler scaler;
  scaler.layout(dest, p::SharpPrescale(dest, 0));
  RgbImage out;
  out.width = width;
  out.height = height;
  out.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  std::vector<std::uint32_t> line(static_cast<std::size_t>(dest.w));
  for (int row = 0; row < dest.h; ++row) {
    scaler.scaleRow(argb.data(), row, line.data());
    for (int x = 0; x < dest.w; ++x)
      out.pixels[static_cast<std::size_t>(dest.y + row) * static_cast<std::size_t>(width) +
                 static_cast<std::size_t>(dest.x + x)] =
          line[static_cast<std::size_t>(x)] & 0xFFFFFF;
  }
  return out;
}

long CountDifferences(const RgbImage& a, const RgbImage& b) {
  if (a.width != b.width || a.height != b.height) return -1;
  long n = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) n += a.pixels[i] != b.pixels[i];
  return n;
}

void WritePpm(const std::string& path, const RgbImage& image) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << image.width << " " << image.height << "\n255\n";
  for (std::uint32_t p : image.pixels) {
    char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8), static_cast<char>(p)};
    out.write(rgb, 3);
  }
}

class XServer {
 public:
  // Starts Xvfb on a free display; false (with a reason) if it cannot.
  bool start(std::string& why) {
    int fds[2];
    if (pipe(fds) != 0) return why = "pipe failed", false;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      DieWithParent(parent, SIGTERM);  // lets it take its lock file away
      close(fds[0]);
      dup2(fds[1], 3);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return why = "Xvfb did not start", false;
    name_ = ":" + number;
    // A window that goes away between finding and reading it is no reason to stop.
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    display_ = XOpenDisplay(name_.c_str());
    if (!display_) return why = "cannot connect to " + name_, false;
    return true;
  }
  ~XServer() { stop(); }

  // Ends the server, our own connection to it first (Xlib would end this process on its loss).
  void stop() {
    if (display_) XCloseDisplay(display_);
    display_ = nullptr;
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (!WaitExit(pid_, 5)) Reap(pid_);
    }
    pid_ = -1;
  }
  XServer() = default;
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& name() const { return name_; }

  // The top-level window called `title`, waiting up to `seconds` for it.
  Window findWindow(const std::string& title, double seconds) {
    auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
      // A window manager puts the window inside a frame of its own.
      if (Window found = search(DefaultRootWindow(display_), title, 3)) return found;
      Sleep(0.05);
    }
    return 0;
  }

  Window search(Window under, const std::string& title, int depth) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display_, under, &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      XWindowAttributes a{};
      if (XFetchName(display_, children[i], &name) && name) {
        // The game's name alone, or with what the title says beside it (a board's line).
        const std::string shown = name;
        const bool named =
            title == shown || (title == "Marbloon" && shown.rfind("Marbloon ", 0) == 0);
        if (named && XGetWindowAttributes(display_, children[i], &a) && a.map_state == IsViewable)
          found = children[i];
        XFree(name);
      }
      if (!found && depth > 1) found = search(children[i], title, depth - 1);
    }
    if (children) XFree(children);
    return found;
  }

  // The window's title as the window manager reads it.
  // The title as the program set it, in UTF-8 (_NET_WM_NAME), else the plain WM_NAME.
  std::string title(Window w) {
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    const Atom netName = XInternAtom(display_, "_NET_WM_NAME", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(display_, w, netName, 0, 1024, False, utf8, &type, &format, &items,
                           &after, &data) == Success &&
        data) {
      if (type == utf8 && format == 8) text.assign(reinterpret_cast<char*>(data), items);
      XFree(data);
      if (!text.empty()) return text;
    }
    char* name = nullptr;
    if (XFetchName(display_, w, &name) && name) {
      text = name;
      XFree(name);
    }
    return text;
  }

  // Where the window stands on the screen.
  void origin(Window w, int& x, int& y, int& width, int& height) {
    XWindowAttributes a{};
    XGetWindowAttributes(display_, w, &a);
    Window child = 0;
    XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    width = a.width;
    height = a.height;
  }

  // What the window shows, read from the screen (the window's own visual may not be true
  // colour, the screen's is).
  RgbImage capture(Window w) {
    int x = 0, y = 0, width = 0, height = 0;
    origin(w, x, y, width, height);
    RgbImage out;
    XImage* image =
        XGetImage(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) return out;
    EXPECT_EQ(image->red_mask, 0xFF0000u) << "the server's screen is not 0xRRGGBB";
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int j = 0; j < height; ++j)
      for (int i = 0; i < width; ++i) {
        unsigned long p = XGetPixel(image, i, j);
        out.pixels[static_cast<std::size_t>(j) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(p & 0xFFFFFF);
      }
    XDestroyImage(image);
    return out;
  }

  // Where the system pointer stands on the screen.
  std::pair<int, int> pointer() {
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy, &mask);
    return {x, y};
  }

  // Another client's window, mapped, to take the keyboard focus away to.
  Window otherWindow() {
    Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 50, 50, 0, 0, 0);
    XMapWindow(display_, w);
    XSync(display_, False);
    return w;
  }
  void focus(Window w) {
    XSetInputFocus(display_, w, RevertToParent, CurrentTime);
    XSync(display_, False);
  }

  // What a window manager sends when the player closes the window.
  void askToClose(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, w, False, NoEventMask, &e);
    XFlush(display_);
  }

 private:
  pid_t pid_ = -1;
  std::string name_;
  ::Display* display_ = nullptr;
};

class SdlWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool"})
      if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed";
    std::string why;
    if (!x_.start(why)) GTEST_SKIP() << why;
    setenv("DISPLAY", x_.name().c_str(), 1);
    dir_ = MakeTempDir();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    Reap(pid_);
    if (!dir_.empty() && !HasFailure()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  std::vector<std::pair<std::string, std::string>> environment(const std::string& audio) {
    std::vector<std::pair<std::string, std::string>> env = {
        {"DISPLAY", x_.name()},
        {"SDL_AUDIODRIVER", audio},
        {"SDL_DISKAUDIOFILE", dir_ + "/window/bell.raw"},
        // The player's own settings never reach a test; a test writes its own here.
        {"XDG_CONFIG_HOME", dir_ + "/config"},
        // The system's graphics and D-Bus libraries keep memory to the end; the unit tests
        // check our own code for leaks.
        {"ASAN_OPTIONS", "detect_leaks=0"},
    };
    return env;
  }

  // How a test starts the game in its window.
  struct Start {
    std::string audio = "dummy";
    std::vector<std::pair<std::string, std::string>> env = {};
    std::vector<std::string> args = {};
    // --aspect square --scale kScale, the window the screens compare with; else the game's own
    // default window.
    bool scaled = true;
  };

  // Starts the game in a window and waits for the window to show a picture.
  Window startWindow() { return startWindow(Start{}); }
  Window startWindow(const Start& how) {
    std::string dir = dir_ + "/window";
    std::system(("mkdir -p '" + dir + "'").c_str());
    auto env = environment(how.audio);
    env.insert(env.end(), how.env.begin(), how.env.end());
    std::vector<std::string> args = {MARBLOON_BINARY};
    if (how.scaled)
      args.insert(args.end(), {"--aspect", "square", "--scale", std::to_string(kScale)});
    args.insert(args.end(), how.args.begin(), how.args.end());
    pid_ = Spawn(args, dir, env);
    // SDL may make the window again for its renderer: take the one that shows a picture.
    Window w = 0;
    auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until) {
      w = x_.findWindow("Marbloon", 10);
      RgbImage shown = w ? x_.capture(w) : RgbImage{};
      if (std::any_of(shown.pixels.begin(), shown.pixels.end(), [](auto p) { return p != 0; }))
        break;
      Sleep(0.02);
    }
    if (w) {
      int x = 0, y = 0, width = 0, height = 0;
      x_.origin(w, x, y, width, height);
      windowX_ = x;
      windowY_ = y;
      if (how.scaled) {
        EXPECT_EQ(width, kWidth);
        EXPECT_EQ(height, kHeight);
      }
    }
    return w;
  }

  // From the window's start into the first game chosen by `choice`, past the title's pause:
  // the pointer over the window's middle when `pointerOver`, else away from it.
  void startPlaying(const std::string& choice = "1", bool pointerOver = false) {
    pointOutside();
    Sleep(3.5);  // the title and its pause
    xdo("type " + choice);
    if (pointerOver) pointTo(320, 175);
    Sleep(0.3);
    xdo("key space");
    Sleep(0.3);
  }

  // Ends the game with `signal` and waits for it; its exit status.
  std::optional<int> stop(int signal = SIGTERM) {
    kill(pid_, signal);
    auto status = WaitExit(pid_, 5);
    pid_ = -1;
    return status;
  }

  // Runs the same steps headless; the screenshots land in dir_/headless.
  void runHeadless(const std::string& script) {
    std::string dir = dir_ + "/headless";
    std::system(("mkdir -p '" + dir + "'").c_str());
    std::ofstream(dir + "/steps.txt") << script;
    ChildGuard run;
    run.pid =
        Spawn({MARBLOON_BINARY, "--headless", "--script", "steps.txt"}, dir, environment("dummy"));
    auto status = WaitExit(run.pid, 60);
    ASSERT_TRUE(status) << "headless run did not end";
    ASSERT_EQ(*status, 0) << ReadFile(dir + "/stderr.txt");
  }

  RgbImage headless(const std::string& name) { return Png(dir_ + "/headless/" + name + ".png"); }

  // Waits until the window shows what the headless run showed.
  void expectPicture(Window w, const std::string& name, double seconds = 4) {
    RgbImage expected = headless(name);
    auto until = Clock::now() + std::chrono::duration<double>(seconds);
    RgbImage shown;
    Difference d;
    do {
      shown = x_.capture(w);
      d = Compare(shown, expected);
      if (d.count == 0) return;
      Sleep(0.05);
    } while (Clock::now() < until);
    WritePpm(dir_ + "/window/" + name + ".ppm", shown);
    ADD_FAILURE() << name << ": " << d.count << " screen pixels differ, first at (" << d.x << ", "
                  << d.y << "); the window's picture is in " << dir_ << "/window/" << name
                  << ".ppm";
  }

  // Waits until the whole window shows `expected`, with `mask` applied to both first (the
  // parts a case leaves out); the window's picture is kept under `name` when it never does.
  void expectWindow(Window& w, const RgbImage& expected, const std::string& name,
                    double seconds = 6, const std::function<void(RgbImage&)>& mask = {}) {
    RgbImage want = expected;
    if (mask) mask(want);
    RgbImage shown;
    long differ = -1;
    auto until = Clock::now() + std::chrono::duration<double>(seconds);
    do {
      Sleep(0.1);
      shown = x_.capture(w);
      if (mask && shown.width == want.width && shown.height == want.height) mask(shown);
      differ = CountDifferences(shown, want);
    } while (differ != 0 && Clock::now() < until);
    if (differ == 0) return;
    WritePpm(dir_ + "/window/" + name + ".ppm", shown);
    ADD_FAILURE() << differ << " window pixels differ; see " << dir_ << "/window/" << name
                  << ".ppm";
  }

  // Moves the system pointer to screen pixel (x, y) of the game.
  void pointTo(int x, int y) {
    xdo("mousemove " + std::to_string(windowX_ + x * kScale + 1) + " " +
        std::to_string(windowY_ + y * kScale + 1));
  }
  void pointOutside() { xdo("mousemove 1 1"); }  // the window stands centred, off this corner

  // `4` on the menu: the program ends by itself within `seconds`, with status 0.
  void quitFromMenu(double seconds) {
    xdo("type 4");
    auto status = WaitExit(pid_, seconds);
    ASSERT_TRUE(status) << "still running after 4";
    ASSERT_EQ(*status, 0) << ReadFile(dir_ + "/window/stderr.txt");
  }

  void xdo(const std::string& args) {
    ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << "xdotool " << args;
  }

  XServer x_;
  std::string dir_;
  pid_t pid_ = -1;
  int windowX_ = 0;
  int windowY_ = 0;
};

// The gun's left edge in a frame: the first lit pixel of its rows inside the playfield.
int GunLeft(const RgbImage& image, int scale) {
  for (int x = 21; x < 615; ++x)
    for (int y = 300; y < 308; ++y)
      if (image.at(x * scale, y * scale) != 0) return x;
  return -1;
}

// Title, menu, instructions, credits and a game's first frame look exactly as headless; "4"
// ends the program with status 0.
TEST_F(SdlWindow, ScreensMatchTheHeadlessRunAndFourQuits) {
  runHeadless(
      "5 screenshot title.png\n"  // the title's pause lasts at least a second
      "60 screenshot menu.png\n"
      "60 key 3\n"
      "70 screenshot instructions.png\n"
      "80 key space\n"  // title, its pause, the menu again
      "130 mouse 280 210\n"
      "131 buttons 1\n"
      "133 buttons 0\n"
      "145 screenshot credits.png\n"
      "150 key space\n"
      "200 key 1\n"
      "210 screenshot start.png\n"
      "220 buttons 2\n"  // starts the game; still held, it pauses the first frame
      "225 buttons 0\n"
      "230 screenshot paused.png\n"
      "240 key q\n"  // ends the pause
      "250 key q\n"  // leaves the game
      "300 key 4\n");

  Window w = startWindow();
  ASSERT_NE(w, 0u) << "no window";
  pointOutside();
  expectPicture(w, "title", 1.5);
  expectPicture(w, "menu");

  // Over the window the driver's pointer is drawn at the system pointer, on top of the picture.
  pointTo(100, 60);
  Sleep(0.3);
  RgbImage menu = headless("menu"), shown = x_.capture(w);
  ASSERT_EQ(shown.width, kWidth);
  EXPECT_EQ(shown.at(100 * kScale, 60 * kScale), 0x000000u) << "the arrow's tip is its edge";
  EXPECT_EQ(shown.at(101 * kScale, 64 * kScale), 0xFFFFFFu) << "the arrow is white inside";
  long outside = 0;
  for (int y = 0; y < 350; ++y)
    for (int x = 0; x < 640; ++x)
      if ((x < 100 || x >= 116 || y < 60 || y >= 84) &&
          shown.at(x * kScale, y * kScale) != menu.at(x, y))
        ++outside;
  EXPECT_EQ(outside, 0) << "pixels changed away from the pointer";
  pointOutside();
  expectPicture(w, "menu");

  xdo("type 3");
  expectPicture(w, "instructions");
  xdo("key space");
  Sleep(2.5);  // the title's pause
  pointTo(280, 210);
  Sleep(0.3);
  xdo("click 1");
  pointOutside();
  expectPicture(w, "credits");
  xdo("key space");
  Sleep(2.5);
  xdo("type 1");
  expectPicture(w, "start");
  pointTo(320, 175);
  xdo("mousedown 3");
  Sleep(0.3);
  xdo("mouseup 3");
  expectPicture(w, "paused");
  xdo("type q");
  Sleep(0.3);
  xdo("type q");
  Sleep(2.5);
  auto started = Clock::now();
  xdo("type 4");
  auto status = WaitExit(pid_, 5);
  ASSERT_TRUE(status) << "still running after 4";
  EXPECT_EQ(*status, 0) << ReadFile(dir_ + "/window/stderr.txt");
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - started).count(), 2.0);
}

// With no options the window is 4:3, the largest whole scale that fits (1280 x 960 here), its
// rows between screen rows mixed; resized to any size it shows the whole picture again.
TEST_F(SdlWindow, TheDefaultWindowIsFourByThreeAtAnySize) {
  runHeadless("60 screenshot menu.png\n70 end\n");
  const RgbImage menu = headless("menu");
  Window w = startWindow({.scaled = false});
  ASSERT_NE(w, 0u);
  pointOutside();
  for (auto [width, height] : {std::pair{1280, 960}, {1001, 777}, {700, 900}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    if (width != 1280)
      xdo("windowsize " + std::to_string(w) + " " + std::to_string(width) + " " +
          std::to_string(height));
    expectWindow(w, Scaled(menu, width, height, false), "4to3");
  }
}

// During play the mouse steers by relative motion, however far it goes past the window's edge.
TEST_F(SdlWindow, RelativeMotionSteersTheGun) {
  runHeadless(
      "60 key 1\n"
      "70 buttons 2\n"
      "75 buttons 0\n"
      "80 screenshot paused.png\n"
      "90 end\n");
  int still = GunLeft(headless("paused"), 1);
  ASSERT_GT(still, 0);

  Window w = startWindow();
  ASSERT_NE(w, 0u);
  startPlaying("1", true);
  for (int i = 0; i < 8; ++i) {
    xdo("mousemove_relative -- 400 0");  // far past the window's right edge
    Sleep(0.06);
  }
  xdo("mousedown 3");
  Sleep(0.3);
  xdo("mouseup 3");
  Sleep(0.3);
  int moved = GunLeft(x_.capture(w), kScale);
  EXPECT_GE(moved, still + 5 * 6) << "the gun should have gone right, 6 pixels a frame";
  auto status = stop();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 128 + SIGTERM);
}

// The PNG files named like screenshots of the key, in `dir`.
std::vector<std::string> KeyScreenshots(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    bool dated = name.size() == std::string("marbloon-YYYYMMDD-HHMMSS.png").size() &&
                 name.rfind("marbloon-", 0) == 0 && name.substr(name.size() - 4) == ".png";
    for (std::size_t i : {9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 18u, 19u, 20u, 21u, 22u, 23u})
      dated = dated && i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]));
    if (dated) found.push_back(entry.path().string());
  }
  return found;
}

// `count` keys for the keyboard buffer, two in turn: SDL takes a key released and pressed again
// within 2 ms for the X server's own repeat, and xdotool can type that fast on a busy machine;
// the game would see a repeat, and take it back unread.
std::string KeysToFillTheBuffer(int count) {
  std::string keys;
  for (int i = 0; i < count; ++i) keys += i % 2 ? 'x' : 'z';
  return keys;
}

// --crt scanlines darkens every other row of the picture in the window, counted from the
// picture's top at any size; F12 still saves the screen itself, into the settings' folder.
TEST_F(SdlWindow, ScanlinesDarkenTheWindowNotTheScreenshot) {
  runHeadless("60 screenshot menu.png\n70 end\n");
  const RgbImage menu = headless("menu");
  const std::string shots = dir_ + "/shots";
  std::system(
      ("mkdir -p '" + shots + "' '" + dir_ + "/config/marbloon' '" + dir_ + "/window'").c_str());
  std::ofstream(dir_ + "/config/marbloon/marbloon.toml") << "screenshots = \"" << shots << "\"\n";
  Window w = startWindow({.args = {"--crt", "scanlines"}, .scaled = false});
  ASSERT_NE(w, 0u);
  pointOutside();
  for (auto [width, height] : {std::pair{1280, 960}, {1001, 777}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    if (width != 1280)
      xdo("windowsize " + std::to_string(w) + " " + std::to_string(width) + " " +
          std::to_string(height));
    RgbImage expected = Scaled(menu, width, height, false);
    const marbloon::media::Rect dest = marbloon::media::FitPicture(width, height, false);
    for (int row = 1; row < dest.h; row += 2) {
      std::uint32_t* line =
          expected.pixels.data() +
          static_cast<std::size_t>(dest.y + row) * static_cast<std::size_t>(width) +
          static_cast<std::size_t>(dest.x);
      marbloon::media::DarkenRow(line, dest.w);
    }
    expectWindow(w, expected, "scanlines");
  }
  xdo("key F12");
  std::vector<std::string> saved;
  for (auto until = Clock::now() + std::chrono::seconds(3); saved.empty() && Clock::now() < until;
       Sleep(0.05))
    saved = KeyScreenshots(shots);
  ASSERT_EQ(saved.size(), 1u);
  Sleep(0.2);  // written whole
  EXPECT_TRUE(Png(saved[0]).pixels == menu.pixels) << "no scanlines there";
}

// F12 saves the screen into XDG_PICTURES_DIR when it exists, else with the best scores (the
// current folder, or the desktop entry's XDG folder). The game never sees the key: after
// fifteen keys that fill the keyboard buffer while the title stands, F12 would be the
// sixteenth and ring the bell.
TEST_F(SdlWindow, F12SavesTheScreenWhereTheRuleSaysAndTheGameNeverSeesIt) {
  runHeadless("5 screenshot title.png\n+0 end\n");
  const std::string pictures = dir_ + "/Pictures";
  const std::string window = dir_ + "/window";
  const std::string home = dir_ + "/home";
  const std::string xdgFolder = home + "/.local/share/marbloon";
  struct Case {
    const char* what;
    bool picturesExist;
    std::vector<std::string> args;
    std::string folder;  // of the picture
    std::string scores;  // the best scores' file
  } cases[] = {
      {"pictures", true, {}, pictures, window + "/marbloon.dat"},
      {"no pictures folder", false, {}, window, window + "/marbloon.dat"},
      {"no pictures folder, --xdg-data",
       false,
       {"--xdg-data"},
       xdgFolder,
       xdgFolder + "/marbloon.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& d : {pictures, window, home}) std::filesystem::remove_all(d);
    if (c.picturesExist) std::filesystem::create_directory(pictures);
    Window w =
        startWindow({.audio = "disk",
                     .env = {{"XDG_PICTURES_DIR", pictures}, {"HOME", home}, {"XDG_DATA_HOME", ""}},
                     .args = c.args});
    ASSERT_NE(w, 0u);
    Sleep(0.3);
    xdo("type --delay 5 " + KeysToFillTheBuffer(15));
    xdo("key F12");
    EXPECT_NE(x_.findWindow("Marbloon: Screenshot saved in " + c.folder, 1), 0u)
        << "the title names the folder";
    expectPicture(w, "title", 0.5);  // nothing on the game's own screen

    std::vector<std::string> saved = KeyScreenshots(c.folder);
    ASSERT_EQ(saved.size(), 1u);
    RgbImage picture = Png(saved[0]), title = headless("title");
    EXPECT_EQ(picture.width, 640);
    EXPECT_EQ(picture.height, 350);
    EXPECT_TRUE(picture.pixels == title.pixels) << saved[0] << " is not the title screen";
    if (!c.picturesExist) {
      EXPECT_FALSE(std::filesystem::exists(pictures));
    }
    EXPECT_TRUE(std::filesystem::exists(c.scores));
    if (c.scores != window + "/marbloon.dat") {
      EXPECT_FALSE(std::filesystem::exists(window + "/marbloon.dat"));
    }

    EXPECT_NE(x_.findWindow("Marbloon", 3), 0u) << "the title stays on the notice";
    x_.askToClose(w);
    auto status = WaitExit(pid_, 3);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << ReadFile(window + "/stderr.txt");
    pid_ = -1;
    std::string raw = ReadFile(window + "/bell.raw");
    EXPECT_EQ(raw.find_first_not_of('\0'), std::string::npos) << "the bell rang";
  }
}

// Play captures the pointer and steers with it; leaving play puts the pointer back where the
// player had it, over the window or away from it.
TEST_F(SdlWindow, PlayGivesThePointerBackWhereItWas) {
  Window w = startWindow();
  ASSERT_NE(w, 0u);
  pointOutside();
  Sleep(3.5);
  for (bool over : {true, false}) {
    SCOPED_TRACE(over ? "over the window" : "away from it");
    if (over) {
      pointTo(320, 175);
    } else {
      pointOutside();
    }
    Sleep(0.3);
    const auto before = x_.pointer();
    xdo("type 1");
    Sleep(0.3);
    xdo("key space");
    Sleep(0.3);
    for (int i = 0; i < 6; ++i) {
      xdo("mousemove_relative -- 300 40");
      Sleep(0.05);
    }
    Sleep(0.2);
    EXPECT_NE(x_.pointer(), before) << "the pointer stood still in play";
    xdo("type q");
    Sleep(0.5);
    EXPECT_EQ(x_.pointer(), before);
    Sleep(2.5);  // the title's pause
  }
}

// A key held down repeats inside its screen only: held "3" in the menu leaves the instructions
// up, while a held "6" in play moves the gun on and on.
TEST_F(SdlWindow, HeldKeysRepeatOnlyInTheirScreen) {
  runHeadless(
      "60 screenshot menu.png\n"
      "60 key 3\n"
      "70 screenshot instructions.png\n"
      "80 key space\n"
      "130 key 1\n"
      "140 key space\n"
      "141 buttons 2\n"
      "143 buttons 0\n"
      "150 screenshot paused.png\n"
      "160 end\n");
  Window w = startWindow();
  ASSERT_NE(w, 0u);
  pointOutside();
  expectPicture(w, "menu", 5);
  xdo("keydown 3");
  Sleep(2.0);  // well past the X server's repeat delay
  xdo("keyup 3");
  expectPicture(w, "instructions", 1);

  xdo("key space");
  Sleep(2.5);  // the title's pause
  xdo("type 1");
  Sleep(0.3);
  xdo("key space");
  Sleep(0.2);
  xdo("keydown 6");
  Sleep(1.5);
  xdo("keyup 6");
  Sleep(0.2);
  int still = GunLeft(headless("paused"), 1);
  int moved = GunLeft(x_.capture(w), kScale);
  ASSERT_GT(still, 0);
  EXPECT_GE(moved, still + 10 * 4) << "the held 6 should have moved the gun ten steps or more";
}

// Alt+Enter fills the screen with the whole picture and gives back the window as it was, on a
// bare X server and under a window manager alike.
TEST_F(SdlWindow, FullScreenTogglesBothWaysWithAndWithoutAWindowManager) {
  runHeadless("60 screenshot menu.png\n70 end\n");
  const RgbImage menu = headless("menu");
  for (bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "under openbox" : "no window manager");
    ChildGuard manager;
    if (managed) {
      if (!OnPath("openbox")) {
        ADD_FAILURE() << "openbox is not installed (scripts/install-deps)";
        continue;
      }
      manager.pid = Spawn({"/bin/sh", "-c", "exec openbox"}, dir_, environment("dummy"));
      Sleep(1.0);
    }
    Window w = startWindow();
    ASSERT_NE(w, 0u);
    pointOutside();
    expectPicture(w, "menu");
    int x0 = 0, y0 = 0, w0 = 0, h0 = 0;
    x_.origin(w, x0, y0, w0, h0);

    auto waitForSize = [&](int width, int height) {
      auto until = Clock::now() + std::chrono::seconds(4);
      int x = 0, y = 0, ww = 0, hh = 0;
      do {
        Sleep(0.1);
        w = x_.findWindow("Marbloon", 2);
        x_.origin(w, x, y, ww, hh);
      } while ((ww != width || hh != height) && Clock::now() < until);
      EXPECT_EQ(ww, width);
      EXPECT_EQ(hh, height);
    };
    xdo("key alt+Return");
    waitForSize(1600, 1000);
    xdo("mousemove 1599 999");  // the game's pointer shows only its tip, in the corner
    // The arrow's tip at the picture's last pixel: leave that corner out of the comparison.
    auto blankCorner = [](RgbImage& image) {
      for (int y = 900; y < 940; ++y)
        for (int x = 1560; x < 1600; ++x)
          image.pixels[static_cast<std::size_t>(y) * 1600 + static_cast<std::size_t>(x)] = 0;
    };
    expectWindow(w, Scaled(menu, 1600, 1000, true), "full", 3, blankCorner);

    pointOutside();
    xdo("key alt+Return");
    waitForSize(w0, h0);
    int x1 = 0, y1 = 0, w1 = 0, h1 = 0;
    x_.origin(w, x1, y1, w1, h1);
    EXPECT_EQ(std::make_pair(x1, y1), std::make_pair(x0, y0)) << "the window moved";
    pointOutside();  // a window manager may have kept the pointer over the window
    expectPicture(w, "menu");

    EXPECT_TRUE(stop());
    if (manager.pid > 0) {
      kill(manager.pid, SIGTERM);
      if (WaitExit(manager.pid, 5)) manager.pid = -1;
    }
  }
}

// Full screen in play keeps the capture: the mouse steers the gun, and a pause lets the
// pointer go, there and back in the window.
TEST_F(SdlWindow, CaptureAndFullScreenLeaveEachOtherAlone) {
  Window w = startWindow();
  ASSERT_NE(w, 0u);
  startPlaying("1", true);
  const int start = GunLeft(x_.capture(w), kScale);
  xdo("key alt+Return");
  Sleep(1.0);
  w = x_.findWindow("Marbloon", 2);
  for (int i = 0; i < 8; ++i) {
    xdo("mousemove_relative -- 300 0");
    Sleep(0.06);
  }
  xdo("mousedown 3");
  Sleep(0.1);
  xdo("mouseup 3");
  Sleep(0.5);
  // 1600 x 1000 shows the square picture 2.5 times over, from y 62.
  RgbImage shown = x_.capture(w);
  ASSERT_EQ(shown.width, 1600);
  int gun = -1;
  for (int x = 21; x < 615 && gun < 0; ++x)
    for (int y = 300; y < 308 && gun < 0; ++y)
      if (shown.at(x * 5 / 2 + 1, 62 + y * 5 / 2 + 1) != 0) gun = x;
  EXPECT_GE(gun, start + 5 * 6) << "the gun should have gone right in full screen";
  xdo("mousemove 5 5");
  Sleep(0.2);
  EXPECT_EQ(x_.pointer(), std::make_pair(5, 5)) << "the pause should let the pointer go";
  xdo("key alt+Return");
  Sleep(1.0);
  w = x_.findWindow("Marbloon", 2);
  int x = 0, y = 0, width = 0, height = 0;
  x_.origin(w, x, y, width, height);
  EXPECT_EQ(width, kWidth);
  EXPECT_EQ(height, kHeight);
  xdo("mousemove 3 3");
  Sleep(0.2);
  EXPECT_EQ(x_.pointer(), std::make_pair(3, 3));
}

// Closing the window ends the program at once with status 0, SIGINT and SIGTERM with 128 plus
// the signal's number.
TEST_F(SdlWindow, ClosingAndSignalsEndTheProgram) {
  struct Case {
    const char* how;
    int signal;  // 0 = close the window
    int status;
  } cases[] = {{"close", 0, 0}, {"SIGTERM", SIGTERM, 128 + SIGTERM}, {"SIGINT", SIGINT, 130}};
  for (const Case& c : cases) {
    Window w = startWindow();
    ASSERT_NE(w, 0u) << c.how;
    Sleep(1.0);
    if (c.signal == 0) {
      x_.askToClose(w);
    } else {
      kill(pid_, c.signal);
    }
    auto status = WaitExit(pid_, 3);
    ASSERT_TRUE(status) << c.how << ": still running";
    EXPECT_EQ(*status, c.status) << c.how << "\n" << ReadFile(dir_ + "/window/stderr.txt");
    pid_ = -1;
  }
}

// The display going away in play ends the program at once: one line, status 1.
TEST_F(SdlWindow, ALostDisplayEndsTheProgramInOneLine) {
  Window w = startWindow();
  ASSERT_NE(w, 0u);
  xdo("key 1");
  Sleep(0.5);
  x_.stop();
  auto status = WaitExit(pid_, 5);
  ASSERT_TRUE(status) << "still running without its display";
  EXPECT_EQ(*status, 1);
  std::string err = ReadFile(dir_ + "/window/stderr.txt");
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.rfind("marbloon: lost the display :", 0), 0u) << err;
}

// Without a display the window says so in one line and stops before it reads or makes the
// score file; SDL's drivers that show nothing are no way out.
TEST(SdlNoDisplay, TheWindowThatCannotOpenSaysSoAndTouchesNothing) {
  std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  const auto start = Clock::now();
  ChildGuard child;
  child.pid = Spawn({MARBLOON_BINARY}, dir, {{"ASAN_OPTIONS", "detect_leaks=0"}},
                    {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "SDL_VIDEODRIVER"});
  auto status = WaitExit(child.pid, 10);
  ASSERT_TRUE(status) << "still running without a display";
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(*status, 1);
  std::string err = ReadFile(dir + "/stderr.txt");
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.rfind("marbloon: cannot open the window: no display", 0), 0u) << err;
  EXPECT_NE(err.find("--headless"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(dir + "/marbloon.dat"));
  std::filesystem::remove_all(dir);
}

// The bell rings as a tone of about 800 Hz for about a quarter of a second: a sixteenth key
// typed while the title stands overfills the keyboard buffer.
TEST_F(SdlWindow, BellIsAnEightHundredHertzTone) {
  Window w = startWindow({.audio = "disk"});
  ASSERT_NE(w, 0u);
  Sleep(0.3);
  xdo("type --delay 5 " + KeysToFillTheBuffer(16));
  Sleep(1.5);
  x_.askToClose(w);
  auto status = WaitExit(pid_, 3);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << ReadFile(dir_ + "/window/stderr.txt");

  std::string raw = ReadFile(dir_ + "/window/bell.raw");  // signed 16-bit mono at 48 kHz
  std::vector<std::int16_t> samples(raw.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), raw.data(), samples.size() * 2);
  std::size_t first = samples.size(), last = 0;
  for (std::size_t i = 0; i < samples.size(); ++i)
    if (samples[i] != 0) {
      first = std::min(first, i);
      last = i;
    }
  ASSERT_LT(first, samples.size()) << "no sound in " << raw.size() << " bytes";
  double seconds = static_cast<double>(last - first + 1) / 48000;
  int flips = 0;
  for (std::size_t i = first + 1; i <= last; ++i)
    if ((samples[i] > 0) != (samples[i - 1] > 0)) ++flips;
  EXPECT_NEAR(seconds, 0.25, 0.03);
  EXPECT_NEAR(flips / 2.0 / seconds, 800, 20);
}

// What a headless replay of a recording ends with.
struct Replayed {
  int status = -1;
  std::string err;
  RgbImage screen;
  std::vector<std::uint8_t> file;
};

Replayed ReplayHeadless(const std::string& path) {
  Replayed r;
  auto recording = marbloon::run::LoadRecording(path);
  if (!recording) {
    r.err = recording.error();
    return r;
  }
  marbloon::files::MemoryFileSystem files;
  marbloon::run::HeadlessOptions options;
  options.onEnd = [&r](const marbloon::pc::Machine& machine) {
    r.screen.width = 640;
    r.screen.height = 350;
    for (std::uint8_t c : machine.framebuffer())
      r.screen.pixels.push_back(marbloon::pc::EgaColorToRgb(machine.palette()[c]));
  };
  std::ostringstream out, err;
  r.status = marbloon::run::RunReplay(*recording, files, out, err, options);
  r.err = err.str();
  r.file = files.File("marbloon.dat");
  return r;
}

// The display going away while the run is recorded: the recording still gets its end line,
// where the run stopped, and replays to it as a whole recording.
TEST_F(SdlWindow, ALostDisplayStillEndsTheRecording) {
  Window w = startWindow({.args = {"--record", "rec.txt"}});
  ASSERT_NE(w, 0u);
  xdo("key 2");
  Sleep(1.0);
  x_.stop();
  auto status = WaitExit(pid_, 5);
  ASSERT_TRUE(status) << "still running without its display";
  pid_ = -1;
  EXPECT_EQ(*status, 1);
  const std::string err = ReadFile(dir_ + "/window/stderr.txt");
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  const std::string text = ReadFile(dir_ + "/window/rec.txt");
  const std::size_t last = text.rfind('\n', text.size() - 2) + 1;
  EXPECT_NE(text.find(" end stop 1 ", last), std::string::npos) << text.substr(last);
  const Replayed replayed = ReplayHeadless(dir_ + "/window/rec.txt");
  EXPECT_EQ(replayed.status, 0) << replayed.err;
  EXPECT_EQ(replayed.err, "");
}

// Holding "4" across the end of a timed game: the final score stays up, and the program does
// not take the repeats for the menu's "4".
TEST_F(SdlWindow, AKeyHeldThroughTheEndOfAGameLeavesTheScoreUp) {
  runHeadless(
      "60 key 1\n"
      "80 key space\n"
      "880 screenshot end.png\n"
      "890 end\n");
  Window w = startWindow({.args = {"--record", "rec.txt"}});
  ASSERT_NE(w, 0u);
  startPlaying();
  Sleep(36.8);
  xdo("keydown 4");
  Sleep(8);  // the game ends about 42 s after its start, its result shown a second later
  expectPicture(w, "end", 1);
  xdo("keyup 4");
  Sleep(1);
  expectPicture(w, "end", 1);
  ASSERT_FALSE(WaitExit(pid_, 0)) << "the program ended";

  // The repeats and their taking back are in the recording: replayed, it ends the same.
  ASSERT_TRUE(stop());
  const Replayed replayed = ReplayHeadless(dir_ + "/window/rec.txt");
  EXPECT_EQ(replayed.status, 0) << replayed.err;
  EXPECT_EQ(replayed.err, "");
  EXPECT_TRUE(replayed.screen.pixels == headless("end").pixels) << "the replay ends elsewhere";
  EXPECT_NE(ReadFile(dir_ + "/window/rec.txt").find(" repeat 34 05 "), std::string::npos);
}

// By default the arrows steer and Space fires in play, besides 4, 6 and 0; on the menu an arrow
// is no "4" (which quits) and the menu stays up.
TEST_F(SdlWindow, ArrowsSteerInPlayAndNeverQuitTheMenu) {
  runHeadless(
      "60 screenshot menu.png\n"
      "60 key 1\n"
      "70 buttons 2\n"
      "75 buttons 0\n"
      "80 screenshot paused.png\n"
      "90 end\n");
  int still = GunLeft(headless("paused"), 1);
  ASSERT_GT(still, 0);
  Window w = startWindow({.args = {"--record", "rec.txt"}});
  ASSERT_NE(w, 0u);
  pointOutside();
  expectPicture(w, "menu", 5);
  for (const char* key : {"Left", "Right", "KP_Left", "Up", "Down"}) {
    SCOPED_TRACE(key);
    xdo(std::string("key ") + key);
    Sleep(0.4);
    ASSERT_FALSE(WaitExit(pid_, 0)) << "an arrow on the menu quit the game";
    expectPicture(w, "menu", 1);
  }
  xdo("type 1");
  Sleep(0.3);
  xdo("key space");
  Sleep(0.3);
  xdo("keydown Right");
  Sleep(1.5);
  xdo("keyup Right");
  Sleep(0.2);
  int right = GunLeft(x_.capture(w), kScale);
  EXPECT_GE(right, still + 10 * 4) << "the held arrow should have moved the gun ten steps or more";
  xdo("keydown Left");
  Sleep(0.7);
  xdo("keyup Left");
  Sleep(0.2);
  EXPECT_LT(GunLeft(x_.capture(w), kScale), right) << "the left arrow should bring it back";
  xdo("key space");
  Sleep(0.2);
  ASSERT_TRUE(stop());
  // The game saw its own keys in play, and on the menu the arrows as themselves.
  const std::string text = ReadFile(dir_ + "/window/rec.txt");
  const std::size_t menuEnds = text.find(" key 31 02 ");
  ASSERT_NE(menuEnds, std::string::npos);
  EXPECT_LT(text.find(" key 00 4b "), menuEnds) << "the menu's left arrow";
  EXPECT_GT(text.find(" key 34 05 "), menuEnds) << "no 4 on the menu";
  EXPECT_NE(text.find(" key 34 05 "), std::string::npos) << "the left arrow as 4";
  EXPECT_NE(text.find(" key 36 07 "), std::string::npos) << "the right arrow as 6";
  EXPECT_NE(text.find(" repeat 36 07 "), std::string::npos) << "held, it repeats as 6";
  EXPECT_NE(text.find(" key 30 0b "), std::string::npos) << "Space as 0";
}

// Keys the player chose are the game's own keys by the time they reach it: a replay of a game
// played with them ends on the same screen.
TEST_F(SdlWindow, RemappedKeysReplayExactly) {
  std::system(("mkdir -p '" + dir_ + "/config/marbloon'").c_str());
  std::ofstream(dir_ + "/config/marbloon/marbloon.toml")
      << "[keys]\nleft = \"a\"\nright = [\"d\", \"l\"]\nfire = [\"lctrl\"]\n"
         "leave = [\"escape\"]\n";
  Window w = startWindow({.args = {"--record", "rec.txt"}});
  ASSERT_NE(w, 0u);
  startPlaying();
  int start = GunLeft(x_.capture(w), kScale);
  xdo("keydown d");
  Sleep(1.0);
  xdo("keyup d");
  Sleep(0.2);
  int right = GunLeft(x_.capture(w), kScale);
  EXPECT_GE(right, start + 5 * 4) << "d steers right";
  xdo("key 6");  // the game's own key, given no job
  xdo("key Right");
  Sleep(0.3);
  EXPECT_EQ(GunLeft(x_.capture(w), kScale), right) << "6 and the arrow do nothing now";
  for (int i = 0; i < 5; ++i) {
    xdo("key a");
    xdo("key Control_L");
    Sleep(0.2);
  }
  xdo("key Escape");  // leaves the game
  Sleep(3.5);         // the title and its pause
  pointOutside();
  Sleep(0.3);
  const RgbImage last = x_.capture(w);
  ASSERT_NO_FATAL_FAILURE(quitFromMenu(5));

  const std::string text = ReadFile(dir_ + "/window/rec.txt");
  EXPECT_NE(text.find(" key 71 10 "), std::string::npos) << "Escape as q";
  EXPECT_NE(text.find(" key 30 0b "), std::string::npos) << "Ctrl as 0";
  EXPECT_NE(text.find(" key 34 05 "), std::string::npos) << "a as 4";
  const Replayed replayed = ReplayHeadless(dir_ + "/window/rec.txt");
  EXPECT_EQ(replayed.status, 0) << replayed.err;
  const Difference d = Compare(last, replayed.screen);
  EXPECT_EQ(d.count, 0) << "first at (" << d.x << ", " << d.y << ")";
}

// Losing the focus in play pauses the game with its own key, so the recording has it; a key
// goes on.
TEST_F(SdlWindow, LosingTheFocusInPlayPauses) {
  Window w = startWindow({.args = {"--record", "rec.txt"}});
  ASSERT_NE(w, 0u);
  startPlaying();
  Sleep(0.2);
  auto still = [&](double seconds) {
    RgbImage before = x_.capture(w);
    Sleep(seconds);
    return CountDifferences(before, x_.capture(w)) == 0;
  };
  ASSERT_FALSE(still(0.5)) << "play should move";
  Window other = x_.otherWindow();
  x_.focus(other);
  Sleep(0.3);
  EXPECT_TRUE(still(1.0)) << "the game should have paused";
  x_.focus(w);
  Sleep(0.3);
  EXPECT_TRUE(still(0.5)) << "the focus back is no key";
  xdo("key x");
  Sleep(0.3);
  EXPECT_FALSE(still(0.5)) << "a key should go on";
  x_.focus(other);
  Sleep(0.3);
  ASSERT_TRUE(stop());
  const std::string text = ReadFile(dir_ + "/window/rec.txt");
  const std::size_t pause = text.find(" key 70 19 ");
  ASSERT_NE(pause, std::string::npos) << "the pause is the game's own p";
  EXPECT_NE(text.find(" key 70 19 ", pause + 1), std::string::npos) << "and again";
}

// Recording and replaying: tests of their own, as they take a few minutes.
class SdlReplay : public SdlWindow {};

// The two games, each a test of its own so that they run side by side.
struct RecordedGame {
  const char* name;
  const char* choice;
  bool clicks;  // fire with the left button, else with "0"
};

class SdlRecordedGame : public SdlReplay, public ::testing::WithParamInterface<RecordedGame> {};

// A whole game played in the window while it records, then replayed headless: the same last
// screen and the same high-score file, byte for byte. The pointer steers during play, the game
// is paused once, and a new best score gets a typed name.
TEST_P(SdlRecordedGame, ReplaysExactly) {
  const RecordedGame& c = GetParam();
  std::system(("mkdir -p '" + dir_ + "/window'").c_str());
  // Low best scores, so that the game makes a new one.
  std::vector<std::uint8_t> low(389, 0);
  low[0] = low[256] = 50;
  low[128] = low[384] = 3;
  for (int i = 0; i < 3; ++i) low[130 + i] = low[386 + i] = static_cast<std::uint8_t>("OLD"[i]);
  std::ofstream(dir_ + "/window/marbloon.dat", std::ios::binary)
      .write(reinterpret_cast<const char*>(low.data()), static_cast<std::streamsize>(low.size()));

  Window w = startWindow({.args = {"--record", "rec.txt"}});
  ASSERT_NE(w, 0u);
  startPlaying(c.choice, true);
  Sleep(0.7);
  // Play while the playfield's brown frame stands.
  auto inPlay = [&] {
    RgbImage shown = x_.capture(w);
    return shown.width == kWidth && shown.at(10 * kScale, 100 * kScale) == 0xAA5500u;
  };
  auto started = Clock::now();
  for (int i = 0; inPlay() && Clock::now() - started < std::chrono::seconds(90); ++i) {
    xdo(std::string("mousemove_relative -- ") + (i % 6 < 3 ? "30" : "-30") + " 0");
    xdo(c.clicks ? "click 1" : "key 0");
    if (i == 15) {
      xdo("key p");
      Sleep(1.0);
      xdo("key p");
    }
    Sleep(0.2);
  }
  ASSERT_FALSE(inPlay()) << "the game did not end";
  Sleep(1.5);
  xdo("type Ace");
  xdo("key Return");
  Sleep(3.5);  // the title and its pause again, with the new best
  pointOutside();
  Sleep(0.5);
  const RgbImage last = x_.capture(w);
  ASSERT_NO_FATAL_FAILURE(quitFromMenu(5));

  const std::string text = ReadFile(dir_ + "/window/rec.txt");
  EXPECT_LT(text.size(), 50'000u);
  EXPECT_NE(text.find(" move "), std::string::npos);
  EXPECT_NE(text.find(" key 70 "), std::string::npos);  // the pause
  const std::string file = ReadFile(dir_ + "/window/marbloon.dat");
  EXPECT_NE(file.find("Ace"), std::string::npos) << "no new best";

  const Replayed replayed = ReplayHeadless(dir_ + "/window/rec.txt");
  EXPECT_EQ(replayed.status, 0) << replayed.err;
  EXPECT_EQ(replayed.err, "");
  EXPECT_EQ(std::string(replayed.file.begin(), replayed.file.end()), file);
  const Difference d = Compare(last, replayed.screen);
  EXPECT_EQ(d.count, 0) << "first at (" << d.x << ", " << d.y << ")";
}

INSTANTIATE_TEST_SUITE_P(Games, SdlRecordedGame,
                         ::testing::Values(RecordedGame{"timed", "1", false},
                                           RecordedGame{"shot", "2", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A recording shown in the window keeps its pace, ignores the player's keys and ends on the
// same screen as the headless replay; Esc stops it early.
TEST_F(SdlReplay, ReplayInTheWindow) {
  runHeadless(
      "40 key 1\n+10 key x\n+10 mouse 100 175\n+5 key 0\n+20 key 6\n+10 key 0\n+40 key q\n"
      "+40 key 4\n");
  // The same steps recorded.
  std::string dir = dir_ + "/headless";
  ChildGuard run;
  run.pid = Spawn({MARBLOON_BINARY, "--headless", "--script", "steps.txt", "--record", "rec.txt",
                   "--screenshot-at-end", "end.png"},
                  dir, environment("dummy"));
  auto recorded = WaitExit(run.pid, 60);
  ASSERT_TRUE(recorded);
  ASSERT_EQ(*recorded, 0) << ReadFile(dir + "/stderr.txt");
  std::system(
      ("mkdir -p '" + dir_ + "/window' && cp '" + dir + "/rec.txt' '" + dir_ + "/window/rec.txt'")
          .c_str());

  auto started = Clock::now();
  Window w = startWindow({.args = {"--replay", "rec.txt"}});
  ASSERT_NE(w, 0u);
  pointTo(320, 175);
  Sleep(2.0);
  xdo("type 4q");  // the player's keys do nothing to a replay
  xdo("click 1");
  Window done = x_.findWindow("Marbloon: end of the replay", 20);
  ASSERT_NE(done, 0u) << "the replay did not end";
  // 40 + 10 + 10 + 5 + 20 + 10 + 40 + 40 ticks, and the recorded pace is 18.2 a second.
  EXPECT_GT(std::chrono::duration<double>(Clock::now() - started).count(), 175 / 18.2 - 0.5);
  pointOutside();
  Sleep(0.3);
  const Difference d = Compare(x_.capture(done), headless("end"));
  EXPECT_EQ(d.count, 0) << "first at (" << d.x << ", " << d.y << ")";
  xdo("key space");
  auto status = WaitExit(pid_, 5);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(ReadFile(dir_ + "/window/stderr.txt"), "");
  EXPECT_FALSE(std::ifstream(dir_ + "/window/marbloon.dat").good()) << "a replay wrote the file";

  w = startWindow({.args = {"--replay", "rec.txt"}});
  ASSERT_NE(w, 0u);
  Sleep(1.0);
  started = Clock::now();
  xdo("key Escape");
  status = WaitExit(pid_, 3);
  ASSERT_TRUE(status) << "Esc did not stop the replay";
  EXPECT_EQ(*status, 0);
  pid_ = -1;
}

// A recording whose program was killed replays as far as it was written.
TEST_F(SdlReplay, AKilledRecordingReplaysItsPrefix) {
  Window w = startWindow({.args = {"--record", "rec.txt"}});
  ASSERT_NE(w, 0u);
  Sleep(3.0);
  xdo("type 1");
  Sleep(1.0);
  stop(SIGKILL);
  const Replayed replayed = ReplayHeadless(dir_ + "/window/rec.txt");
  EXPECT_EQ(replayed.status, 0) << replayed.err;
  EXPECT_NE(replayed.err.find("cut short"), std::string::npos) << replayed.err;
}

#if MARBLOON_HAVE_BOARD
// Playing for a board: a real marbloon-board on SQLite on a free port, a timed game played with
// held keys, and what the board and the title make of it.
class SdlBoard : public SdlWindow {
 protected:
  // `clockRate`: the board's clock runs that many times as fast as real time.
  void startBoard(int clockRate = 1) {
    if (port_ == 0) port_ = marbloon::testing::FreePort();
    std::system(("mkdir -p '" + dir_ + "/board'").c_str());
    std::vector<std::string> args = {MARBLOON_BOARD_BINARY, "--listen",
                                     "127.0.0.1:" + std::to_string(port_), "--db",
                                     dir_ + "/board/board.db"};
    // A test clock starts anew with each start of the board: only where a test asks for one.
    if (clockRate != 1) args.insert(args.end(), {"--test-clock", std::to_string(clockRate)});
    board_.pid = Spawn(args, dir_ + "/board", environment("dummy"));
    httplib::Client probe("127.0.0.1", port_);
    probe.set_connection_timeout(1);
    for (int i = 0; i < 200; ++i) {
      if (auto health = probe.Get("/api/v1/health"); health && health->status == 200) return;
      Sleep(0.025);
    }
    FAIL() << "the board never answered: " << ReadFile(dir_ + "/board/stderr.txt");
  }
  void stopBoard() {
    kill(board_.pid, SIGTERM);
    WaitExit(board_.pid, 10);
    Reap(board_.pid);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The timed board as the board gives it.
  nlohmann::json timedBoard() {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(5);
    auto res = client.Get("/api/v1/boards/timed?period=all");
    if (!res || res->status != 200) return nlohmann::json::array();
    return nlohmann::json::parse(res->body)["entries"];
  }

  // Plays a timed game with held keys: the gun sweeps, "0" fires; until the playfield goes.
  void playTimedGame(Window w) {
    startPlaying();
    Sleep(0.7);
    auto inPlay = [&] {
      RgbImage shown = x_.capture(w);
      return shown.width == kWidth && shown.at(10 * kScale, 100 * kScale) == 0xAA5500u;
    };
    const auto started = Clock::now();
    for (int i = 0; inPlay() && Clock::now() - started < std::chrono::seconds(90); ++i) {
      const std::string move = i % 8 < 4 ? "6" : "4";
      xdo("keydown " + move);
      Sleep(0.15);
      xdo("keyup " + move);
      xdo("keydown 0");
      Sleep(0.05);
      xdo("keyup 0");
    }
    ASSERT_FALSE(inPlay()) << "the game did not end";
  }

  // Waits for the title to tell news of the board past the start's.
  std::string waitForTitle(Window w, double seconds) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    std::string title;
    while (Clock::now() < until) {
      title = x_.title(w);
      if (title.rfind(kBoardTitle, 0) == 0 &&
          title.find("playing for the board as") == std::string::npos)
        return title;
      Sleep(0.05);
    }
    return title;
  }

  // The recordings the window kept in its data folder for the board, oldest first (each with
  // its ticket's secret beside it).
  std::vector<std::string> keptRecordings() {
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/window"))
      if (entry.path().filename().string().rfind("board-", 0) == 0 &&
          entry.path().extension() == ".txt")
        kept.push_back(entry.path().string());
    std::sort(kept.begin(), kept.end());
    return kept;
  }
  std::string keptRecording() {
    const std::vector<std::string> kept = keptRecordings();
    return kept.empty() ? "" : kept.front();
  }

  // A best-score file whose bests no game here beats, so that a game's end asks for no name
  // and the menu's "4" quits.
  void writeHighBests() {
    std::system(("mkdir -p '" + dir_ + "/window'").c_str());
    std::vector<std::uint8_t> high(389, 0);
    high[0] = high[256] = 0x30;
    high[1] = high[257] = 0x75;
    high[128] = high[384] = 3;
    for (int i = 0; i < 3; ++i) high[130 + i] = high[386 + i] = static_cast<std::uint8_t>("TOP"[i]);
    std::ofstream(dir_ + "/window/marbloon.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(high.data()),
               static_cast<std::streamsize>(high.size()));
  }

  // Waits for the title to hold `text`.
  std::string waitForTitleWith(Window w, const std::string& text, double seconds) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    std::string title;
    while (Clock::now() < until) {
      title = x_.title(w);
      if (title.find(text) != std::string::npos) return title;
      Sleep(0.05);
    }
    return title;
  }

  struct Ran {
    int status = -1;
    std::string out;
    std::string err;
  };
  Ran runProgram(const std::vector<std::string>& args) {
    std::string dir = dir_ + "/cli";
    std::system(("mkdir -p '" + dir + "'").c_str());
    ChildGuard run;
    std::vector<std::string> argv = {MARBLOON_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    run.pid = Spawn(argv, dir, environment("dummy"));
    Ran ran;
    if (auto status = WaitExit(run.pid, 60)) ran.status = *status;
    ran.out = ReadFile(dir + "/stdout.txt");
    ran.err = ReadFile(dir + "/stderr.txt");
    return ran;
  }

  ChildGuard board_;
  int port_ = 0;
};

// A timed game played in the window lands on the board under the player's name with the score
// the game gave, the title says where it ranked, and a headless check of the kept recording
// proves the same score.
TEST_F(SdlBoard, ATimedGameLandsOnTheBoardAndTheTitleShowsItsRank) {
  startBoard();
  Window w = startWindow({.args = {"--board", url(), "--player", "Ann"}});
  ASSERT_NE(w, 0u);
  EXPECT_EQ(waitForTitleWith(w, "playing for", 10),
            std::string(kBoardTitle) + "playing for the board as Ann");
  playTimedGame(w);
  const std::string title = waitForTitle(w, 20);
  const std::string prefix = std::string(kBoardTitle) + "timed ";
  ASSERT_EQ(title.rfind(prefix, 0), 0u) << title;
  const std::size_t comma = title.find(", 1st today");
  ASSERT_NE(comma, std::string::npos) << title;
  const int score = std::stoi(title.substr(prefix.size(), comma - prefix.size()));
  ASSERT_FALSE(WaitExit(pid_, 0)) << "the program ended";
  kill(pid_, SIGTERM);
  ASSERT_TRUE(WaitExit(pid_, 10));

  const nlohmann::json entries = timedBoard();
  ASSERT_EQ(entries.size(), 1u) << entries.dump();
  EXPECT_EQ(entries[0]["name"], "Ann");
  EXPECT_EQ(entries[0]["score"], score);

  const std::string kept = keptRecording();
  ASSERT_FALSE(kept.empty()) << "no recording in the data folder";
  const Ran check = runProgram({"--headless", "--replay", kept, "--board", url()});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("timed " + std::to_string(score) +
                           ": the replay proves it; it would stand 1st today"),
            std::string::npos)
      << check.out;
}

// With the board gone after the ticket, the game plays on, the title says so, the recording
// stays in the data folder, and --submit sends it once the board is back.
TEST_F(SdlBoard, WithTheBoardStoppedPlayGoesOnAndSubmitSendsTheRunLater) {
  writeHighBests();
  startBoard();
  Window w = startWindow({.args = {"--board", url(), "--player", "Bo"}});
  ASSERT_NE(w, 0u);
  stopBoard();
  playTimedGame(w);
  const std::string title = waitForTitle(w, 20);
  EXPECT_NE(title.find("cannot reach the board at " + url()), std::string::npos) << title;
  // Cut short in the title, whole on standard error.
  EXPECT_EQ(title.find("the recording stays in"), std::string::npos) << title;
  EXPECT_NE(ReadFile(dir_ + "/window/stderr.txt").find("the recording stays in"),
            std::string::npos);
  // Play goes on: the menu comes back after the game's end.
  Sleep(1.5);
  xdo("key space");
  Sleep(4.0);
  ASSERT_FALSE(WaitExit(pid_, 0)) << "the program ended";
  ASSERT_NO_FATAL_FAILURE(quitFromMenu(10));

  const std::string kept = keptRecording();
  ASSERT_FALSE(kept.empty()) << "no recording in the data folder";
  startBoard();
  const Ran sent = runProgram({"--submit", kept, "--board", url()});
  EXPECT_EQ(sent.status, 0) << sent.out << sent.err;
  EXPECT_NE(sent.out.find(": 1st today, 1st of all time"), std::string::npos) << sent.out;
  const nlohmann::json entries = timedBoard();
  ASSERT_EQ(entries.size(), 1u) << entries.dump();
  EXPECT_EQ(entries[0]["name"], "Bo");
}

// A ticket that expires during a game: the program starts anew in the same window once the
// game is back at its title, with a recording of the new ticket's own, and the title says so;
// each recording replays whole, the second to the window's last screen and best scores.
TEST_F(SdlBoard, AnExpiredTicketStartsTheProgramAnewInTheSameWindow) {
  writeHighBests();
  startBoard(600);  // the ticket's four hours in 24 s, before the game's end
  Window w = startWindow({.args = {"--board", url(), "--player", "Cy"}});
  ASSERT_NE(w, 0u);
  playTimedGame(w);
  // The game's end waits for a key, unless one from the play is still pending; then it goes
  // back to its title, where the new run starts. A spare Space falls to the menu, which has
  // no use for it.
  Sleep(1.5);
  xdo("key space");
  const std::string title = waitForTitleWith(w, "had expired", 30);
  EXPECT_EQ(title, std::string(kBoardTitle) + "the ticket had expired: play goes on for a new one");
  Sleep(4.0);  // the new run's title and its pause
  pointOutside();
  Sleep(0.5);
  const RgbImage last = x_.capture(w);
  ASSERT_NO_FATAL_FAILURE(quitFromMenu(10));

  const std::vector<std::string> kept = keptRecordings();
  ASSERT_EQ(kept.size(), 2u) << "a recording for each ticket";
  for (const std::string& path : kept) {
    SCOPED_TRACE(path);
    const Replayed replayed = ReplayHeadless(path);
    EXPECT_EQ(replayed.status, 0) << replayed.err;
    EXPECT_EQ(replayed.err, "");
    if (path != kept.back()) continue;
    EXPECT_EQ(std::string(replayed.file.begin(), replayed.file.end()),
              ReadFile(dir_ + "/window/marbloon.dat"));
    const Difference d = Compare(last, replayed.screen);
    EXPECT_EQ(d.count, 0) << "first at (" << d.x << ", " << d.y << ")";
  }
}
#endif

}  // namespace

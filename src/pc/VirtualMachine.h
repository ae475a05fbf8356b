#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "pc/Machine.h"

namespace marbloon::pc {

// A PC with no window and a virtual clock. Time passes only in idle(), one tick at a time,
// and scripted input appears exactly when the clock reaches its tick (elapsedTicks(): scripts
// count from the start), so every run is exactly repeatable and a whole game takes
// milliseconds.
class VirtualMachine : public Machine {
 public:
  static constexpr std::uint32_t kNoon = 786520;

  struct Key {
    KeyCode key;
  };
  // Characters typed one after another in the same tick, each as Key{{c, 0}} would be; kept as
  // the text, so that a long line costs what it holds.
  struct Type {
    std::string text;
  };
  struct MouseMove {
    int x = 0;
    int y = 0;
  };
  struct MouseMotion {
    int dx = 0;
    int dy = 0;
  };
  struct Buttons {
    std::uint16_t bits = 0;
  };
  struct Screenshot {
    std::string path;
  };
  struct End {
    int status = 0;
  };
  using Event = std::variant<Key, Type, MouseMove, MouseMotion, Buttons, Screenshot, End>;

  explicit VirtualMachine(std::uint32_t startTick = kNoon);

  // Input becomes visible when the clock reaches `tick` (at once for a tick already reached).
  // Screenshots and End run when the program idles at `tick`, after what it drew by then.
  // Events at the same tick keep the order in which they were scheduled.
  void schedule(std::uint64_t tick, Event event);
  void keyAt(std::uint64_t tick, KeyCode key) { schedule(tick, Key{key}); }
  void typeAt(std::uint64_t tick, std::string text) { schedule(tick, Type{std::move(text)}); }
  void mouseAt(std::uint64_t tick, int x, int y) { schedule(tick, MouseMove{x, y}); }
  // Motion as a mouse reports it; during play the driver is recentred every pass, so steering
  // is motion, not a position.
  void mouseByAt(std::uint64_t tick, int dx, int dy) { schedule(tick, MouseMotion{dx, dy}); }
  void buttonsAt(std::uint64_t tick, std::uint16_t bits) { schedule(tick, Buttons{bits}); }
  void screenshotAt(std::uint64_t tick, std::string path) {
    schedule(tick, Screenshot{std::move(path)});
  }
  void endAt(std::uint64_t tick, int status = 0) { schedule(tick, End{status}); }
  // The screenshots still waiting for their tick, in order: the run ended before it came.
  std::vector<std::pair<std::uint64_t, std::string>> pendingScreenshots() const;

  void bell() override;
  const std::vector<std::uint64_t>& beeps() const { return beeps_; }
  void setBeepListener(std::function<void(std::uint64_t tick)> listener) {
    beepListener_ = std::move(listener);
  }
  // A screenshot now, through the writer below.
  void takeScreenshot(const std::string& path);
  // Where screenshots go (a PNG file, a test's snapshot); it throws on failure.
  void setScreenshotWriter(std::function<void(const std::string& path)> writer) {
    screenshotWriter_ = std::move(writer);
  }

 protected:
  void onIdle() override;

 private:
  void deliverInput();
  void applyInput(const Event& event);
  void runOutputEvents();

  std::multimap<std::uint64_t, Event> events_;
  std::vector<std::uint64_t> beeps_;
  std::function<void(std::uint64_t)> beepListener_;
  std::function<void(const std::string&)> screenshotWriter_;
};

}  // namespace marbloon::pc

#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

namespace marbloon::sdl {

// The console bell on the sound card at `volume` (0-100; 0 is mute). Without a device (or
// muted) it is silent, never an error.
class SdlBell {
 public:
  explicit SdlBell(int volume);
  ~SdlBell();
  SdlBell(const SdlBell&) = delete;
  SdlBell& operator=(const SdlBell&) = delete;

  // Queues one ring and returns at once.
  void ring();
  // Closes the device a little after the last ring has played, so it costs nothing when quiet.
  void settle();
  // Waits until the queued rings have played, at most `maxMilliseconds`.
  void drain(std::uint32_t maxMilliseconds);

 private:
  bool open();
  void close();

  int volume_;
  SDL_AudioDeviceID device_ = 0;
  bool audioStarted_ = false;
  bool audioFailed_ = false;
  int toneRate_ = 0;
  std::uint64_t emptySince_ = 0;
  int bytesPerSecond_ = 0;
  std::vector<std::int16_t> tone_;
};

}  // namespace marbloon::sdl

#include "live/sdl/SdlBell.h"

#include "live/BellTone.h"

namespace marbloon::sdl {

namespace {
constexpr std::uint64_t kCloseAfterMs = 200;  // past the device's own buffer
constexpr int kMaxQueuedSeconds = 1;          // a stuck key must not queue minutes of bell
}  // namespace

SdlBell::SdlBell(int volume) : volume_(volume) {}

SdlBell::~SdlBell() {
  close();
  if (audioStarted_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// The device is opened at a ring and closed once it has played: an open device keeps a thread
// feeding it silence.
bool SdlBell::open() {
  if (device_ != 0) return true;
  if (volume_ <= 0 || audioFailed_) return false;
  if (!audioStarted_) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      audioFailed_ = true;
      return false;
    }
    audioStarted_ = true;
  }
  SDL_AudioSpec want{};
  want.freq = 48000;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = 1024;
  SDL_AudioSpec have{};
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (device_ == 0) {
    audioFailed_ = true;  // no sound card: the bell stays silent
    return false;
  }
  if (have.freq != toneRate_) {
    tone_ = live::BellTone(have.freq, volume_);
    toneRate_ = have.freq;
  }
  bytesPerSecond_ = have.freq * static_cast<int>(sizeof(std::int16_t));
  return true;
}

void SdlBell::close() {
  if (device_ != 0) SDL_CloseAudioDevice(device_);
  device_ = 0;
  emptySince_ = 0;
}

void SdlBell::ring() {
  if (!open()) return;
  if (SDL_GetQueuedAudioSize(device_) > static_cast<Uint32>(bytesPerSecond_ * kMaxQueuedSeconds))
    return;
  if (SDL_QueueAudio(device_, tone_.data(), static_cast<Uint32>(tone_.size() * sizeof(tone_[0]))) !=
      0)
    return;
  SDL_PauseAudioDevice(device_, 0);
  emptySince_ = 0;
}

void SdlBell::settle() {
  if (device_ == 0) return;
  if (SDL_GetQueuedAudioSize(device_) > 0) {
    emptySince_ = 0;
    return;
  }
  std::uint64_t now = SDL_GetTicks64();
  if (emptySince_ == 0) emptySince_ = now;
  if (now - emptySince_ >= kCloseAfterMs) close();
}

void SdlBell::drain(std::uint32_t maxMilliseconds) {
  if (device_ == 0) return;
  std::uint64_t until = SDL_GetTicks64() + maxMilliseconds;
  while (SDL_GetQueuedAudioSize(device_) > 0 && SDL_GetTicks64() < until) SDL_Delay(10);
  SDL_Delay(50);  // the device's own buffer
}

}  // namespace marbloon::sdl

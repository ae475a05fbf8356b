/*
 * Rings the bell by queueing a ready-made tone on an SDL audio device, which runs only while there
 * is something to play. ring() starts the device, repeated calls to settle() pause it again, and
 * drain() gives the last tone time to be heard. Without a device ring() does nothing.
 */
#include "platform/sdl/SdlBell.h"

#include "platform/BellTone.h"

namespace marbloon::platform::sdl {

namespace {
constexpr std::uint64_t kPauseAfterMs = 200;  // past the device's own buffer
constexpr int kMaxQueuedSeconds = 1;          // a stuck key must not queue minutes of bell
}  // namespace

SdlBell::SdlBell(bool mute) {
  if (mute || SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return;
  audioStarted_ = true;
  SDL_AudioSpec want{};
  want.freq = 48000;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = 1024;
  SDL_AudioSpec have{};
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (device_ == 0) return;  // no sound card: the bell stays silent
  // The device may run at another rate than asked for, so the tone and the byte count follow
  // have.freq.
  tone_ = platform::BellTone(have.freq);
  bytesPerSecond_ = have.freq * static_cast<int>(sizeof(std::int16_t));
}

SdlBell::~SdlBell() {
  if (device_ != 0) SDL_CloseAudioDevice(device_);
  if (audioStarted_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlBell::ring() {
  if (device_ == 0) return;
  // At 48000 Hz the limit is 96000 bytes; a ring that finds more than that waiting is dropped.
  if (SDL_GetQueuedAudioSize(device_) > static_cast<Uint32>(bytesPerSecond_ * kMaxQueuedSeconds))
    return;
  if (SDL_QueueAudio(device_, tone_.data(), static_cast<Uint32>(tone_.size() * sizeof(tone_[0]))) !=
      0)
    return;
  if (!playing_) SDL_PauseAudioDevice(device_, 0);
  playing_ = true;
  emptySince_ = 0;
}

void SdlBell::settle() {
  if (!playing_) return;
  if (SDL_GetQueuedAudioSize(device_) > 0) {
    emptySince_ = 0;
    return;
  }
  std::uint64_t now = SDL_GetTicks64();
  // An empty queue only means that the device has taken the last bytes, so the pause waits until
  // it has stayed empty for kPauseAfterMs; new sound restarts the wait.
  if (emptySince_ == 0) emptySince_ = now;
  if (now - emptySince_ < kPauseAfterMs) return;
  SDL_PauseAudioDevice(device_, 1);
  playing_ = false;
}

void SdlBell::drain(std::uint32_t maxMilliseconds) {
  if (!playing_) return;
  std::uint64_t until = SDL_GetTicks64() + maxMilliseconds;
  while (SDL_GetQueuedAudioSize(device_) > 0 && SDL_GetTicks64() < until) SDL_Delay(10);
  SDL_Delay(50);  // the device's own buffer
}

}  // namespace marbloon::platform::sdl

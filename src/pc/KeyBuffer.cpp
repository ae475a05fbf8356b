/*
 * Keeps keystrokes in a ring: head_ is the oldest key, and the count_ keys from there wrap past
 * the array's end.
 */
#include "pc/KeyBuffer.h"

namespace marbloon::pc {

std::string KeyCode::text() const {
  if (character != 0) return std::string(1, static_cast<char>(character));
  return std::string{'\0', static_cast<char>(scan)};
}

bool KeyBuffer::push(KeyCode key, bool repeat) {
  if (count_ == kCapacity) return false;
  keys_[(head_ + count_) % kCapacity] = {key, repeat};
  ++count_;
  return true;
}

std::optional<KeyCode> KeyBuffer::pop() {
  ++reads_;
  if (count_ == 0) return std::nullopt;
  KeyCode key = keys_[head_].key;
  head_ = (head_ + 1) % kCapacity;
  --count_;
  return key;
}

bool KeyBuffer::hasRepeats() const {
  for (std::size_t i = 0; i < count_; ++i)
    if (keys_[(head_ + i) % kCapacity].repeat) return true;
  return false;
}

void KeyBuffer::dropRepeats() {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    const Stored& stored = keys_[(head_ + i) % kCapacity];
    // Packs the kept keys towards head_ in place. `kept` never passes `i`, so no key is
    // overwritten before it is read.
    if (!stored.repeat) keys_[(head_ + kept++) % kCapacity] = stored;
  }
  count_ = kept;
}

}  // namespace marbloon::pc

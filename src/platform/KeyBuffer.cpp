/*
 * A fixed ring of keys, read oldest first from head_; when full it refuses the new key.
 */
#include "platform/KeyBuffer.h"

namespace marbloon::platform {

std::string KeyCode::text() const {
  if (character != 0) return std::string(1, static_cast<char>(character));
  // Two characters, the zero first, mark a key without a character.
  return std::string{'\0', static_cast<char>(scan)};
}

bool KeyBuffer::push(KeyCode key) {
  if (count_ == kCapacity) return false;
  keys_[(head_ + count_) % kCapacity] = key;
  ++count_;
  return true;
}

std::optional<KeyCode> KeyBuffer::pop() {
  if (count_ == 0) return std::nullopt;
  KeyCode key = keys_[head_];
  head_ = (head_ + 1) % kCapacity;
  --count_;
  return key;
}

}  // namespace marbloon::platform

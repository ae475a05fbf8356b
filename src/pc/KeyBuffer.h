#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace marbloon::pc {

// One keystroke as the BIOS stored it: the character (0 for keys without one) and the scan code.
struct KeyCode {
  std::uint8_t character = 0;
  std::uint8_t scan = 0;

  // The text a BASIC-style key poll gives: one character, or a zero character and the scan code.
  std::string text() const;
  friend bool operator==(const KeyCode&, const KeyCode&) = default;
};

// Scan codes of the keys that the game, its scripts and the key mapping name.
namespace scan {
inline constexpr std::uint8_t kEscape = 0x01;
inline constexpr std::uint8_t kBackspace = 0x0E;
inline constexpr std::uint8_t kTab = 0x0F;
inline constexpr std::uint8_t kEnter = 0x1C;
inline constexpr std::uint8_t kSpace = 0x39;
inline constexpr std::uint8_t kF1 = 0x3B;  // F1..F10 follow on
inline constexpr std::uint8_t kF11 = 0x85;
inline constexpr std::uint8_t kF12 = 0x86;
inline constexpr std::uint8_t kHome = 0x47;
inline constexpr std::uint8_t kUp = 0x48;
inline constexpr std::uint8_t kPageUp = 0x49;
inline constexpr std::uint8_t kLeft = 0x4B;
inline constexpr std::uint8_t kKeypad5 = 0x4C;
inline constexpr std::uint8_t kRight = 0x4D;
inline constexpr std::uint8_t kEnd = 0x4F;
inline constexpr std::uint8_t kDown = 0x50;
inline constexpr std::uint8_t kPageDown = 0x51;
inline constexpr std::uint8_t kInsert = 0x52;
inline constexpr std::uint8_t kDelete = 0x53;
}  // namespace scan

// The BIOS type-ahead buffer: 15 keys, and a full buffer refuses the newest key.
class KeyBuffer {
 public:
  static constexpr std::size_t kCapacity = 15;

  // False when the buffer is full and the key was dropped. `repeat` marks a key's auto-repeat.
  bool push(KeyCode key, bool repeat = false);
  std::optional<KeyCode> pop();
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  void clear() { head_ = count_ = 0; }

  // Takes the auto-repeats out, keeping the other keys in their order.
  void dropRepeats();
  bool hasRepeats() const;
  // How many times the buffer has been read, a key there or not.
  std::uint64_t reads() const { return reads_; }

 private:
  struct Stored {
    KeyCode key;
    bool repeat = false;
  };
  std::array<Stored, kCapacity> keys_{};
  std::uint64_t reads_ = 0;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace marbloon::pc

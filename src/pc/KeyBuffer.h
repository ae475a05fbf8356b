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

  // The key as the game's key poll gives it: one character, or for a key without one a zero
  // character and the scan code.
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

// The BIOS type-ahead buffer: 15 keys, and a full buffer refuses the newest key. Anyone may
// look at it; keys enter and leave only through its Machine: a backend's Machine::apply(), and
// the game's reads through a KeyboardPort.
class KeyBuffer {
 public:
  static constexpr std::size_t kCapacity = 15;

  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  bool hasRepeats() const;
  // How many times the buffer has been read, a key there or not.
  std::uint64_t reads() const { return reads_; }

 private:
  friend class Machine;
  friend class KeyboardPort;

  // False when the buffer is full and the key was dropped. `repeat` marks a key's auto-repeat.
  bool push(KeyCode key, bool repeat = false);
  std::optional<KeyCode> pop();
  // Takes the auto-repeats out, keeping the other keys in their order.
  void dropRepeats();

  struct Stored {
    KeyCode key;
    bool repeat = false;
  };
  std::array<Stored, kCapacity> keys_{};
  std::uint64_t reads_ = 0;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

// The game's side of the keyboard, what the BIOS keyboard services give a program: whether a
// key is waiting, and the next key, taken out of the buffer.
class KeyboardPort {
 public:
  explicit KeyboardPort(KeyBuffer& buffer) : buffer_(buffer) {}

  bool keyWaiting() const { return !buffer_.empty(); }
  // Counts as a read of the buffer whether a key was there or not.
  std::optional<KeyCode> takeKey() { return buffer_.pop(); }

 private:
  KeyBuffer& buffer_;
};

}  // namespace marbloon::pc

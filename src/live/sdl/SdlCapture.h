#pragma once

namespace marbloon::sdl {

// The system's pointer: captured by play, so that it steers without limit, and given back
// where the player had it; hidden while the game draws its own.
class SdlCapture {
 public:
  SdlCapture() = default;
  ~SdlCapture() { giveBack(); }
  SdlCapture(const SdlCapture&) = delete;
  SdlCapture& operator=(const SdlCapture&) = delete;

  // Captures or frees the pointer as play wants; true when it tried, so that the fractions
  // of motion carried over mean nothing any more.
  bool want(bool capture, bool focused);
  bool captured() const { return relative_; }
  // Play wants the pointer but the system refused: the absolute position steers instead.
  bool followsAbsolute() const { return wanted_ && !works_; }
  void showCursor(bool shown);

  // The pointer back where capture took it; for the end of the program.
  void giveBack();
  // Free and shown, where it is: the program waits over an error.
  void release();

 private:
  bool relative_ = false;
  bool wanted_ = false;
  bool works_ = true;
  bool cursorShown_ = true;
  int takenX_ = 0;  // where the pointer stood when play captured it
  int takenY_ = 0;
};

}  // namespace marbloon::sdl

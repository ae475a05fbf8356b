#pragma once

#include <stdexcept>
#include <string>

namespace marbloon::pc {

// An error that ends the program the way the platform's run-time errors did: the message is
// shown on the screen, the report on standard error, and the program exits with a non-zero
// status.
class RuntimeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  // What the player is shown; an error about a file names it after the message.
  virtual std::string message() const { return what(); }
  // The whole story for standard error: for a file, its whole path, the cause and what to do.
  virtual std::string report() const { return message(); }
};

}  // namespace marbloon::pc

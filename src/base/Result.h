#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace marbloon {

// Why a reader, writer or file operation has no value to give: one line for the player, and
// where a caller words it its own way (the game's file messages), the system's error number.
struct Failure {
  std::string message;
  int code = 0;  // an errno value; 0 when the message is all there is
};

inline Failure Fail(std::string message, int code = 0) { return Failure{std::move(message), code}; }

// A value, or the message that says why there is none. The one way a reader, writer or file
// operation reports failure; only the game's own program end and run-time errors are thrown.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(state_).message; }
  int code() const { return std::get<1>(state_).code; }
  // The failure as it stands, to pass on from a function of another result type.
  Failure failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, Failure> state_;
};

// Success with nothing to give, or a message.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failure_(std::move(failure)) {}

  bool ok() const { return !failure_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return failure_->message; }
  int code() const { return failure_->code; }
  Failure failure() const { return *failure_; }

 private:
  std::optional<Failure> failure_;
};

using Status = Result<void>;

}  // namespace marbloon

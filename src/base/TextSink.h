#pragma once

#include <charconv>
#include <string>
#include <string_view>
#include <type_traits>

namespace marbloon {

// Where the program's messages and a headless run's beeps go: standard output or error, a
// test's string, the browser's console. Plain text only, so that a build that never writes to
// a C++ stream carries none of their code.
class TextSink {
 public:
  virtual void write(std::string_view text) = 0;

 protected:
  ~TextSink() = default;
};

inline TextSink& operator<<(TextSink& sink, std::string_view text) {
  sink.write(text);
  return sink;
}

inline TextSink& operator<<(TextSink& sink, const char* text) {
  return sink << std::string_view(text);
}

inline TextSink& operator<<(TextSink& sink, const std::string& text) {
  return sink << std::string_view(text);
}

inline TextSink& operator<<(TextSink& sink, char c) { return sink << std::string_view(&c, 1); }

// Whole numbers in decimal, as a stream writes them.
template <typename Number>
requires(std::is_integral_v<Number> && !std::is_same_v<Number, bool> &&
         !std::is_same_v<Number, char>) TextSink&
operator<<(TextSink& sink, Number number) {
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
  (void)error;  // 24 digits hold any 64-bit number
  return sink << std::string_view(digits, static_cast<std::size_t>(end - digits));
}

// Text kept in a string, for a caller that words it its own way.
class StringSink final : public TextSink {
 public:
  void write(std::string_view text) override { text_ += text; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace marbloon

#pragma once

#include <string>
#include <string_view>

namespace marbloon {

// Which bytes a message shows as \xNN besides the control characters.
enum class QuoteBytes {
  kKeepHigh,  // text that may be UTF-8: bytes from 128 up are shown as they are
  kAsciiOnly  // a format that is plain ASCII: every byte from 127 up is foreign
};

// A piece of an input line for an error message: in double quotes, at most 40 bytes, with
// control bytes made visible.
std::string QuoteForMessage(std::string_view text, QuoteBytes bytes = QuoteBytes::kKeepHigh);

// A file name for a message: the whole of it in double quotes, with control bytes made
// visible, so that the message stays one line and names the very file.
std::string QuotePath(std::string_view path);

// Text for a message that already shows where it begins and ends ("PATH:LINE: ..."), whole and
// unquoted, with control bytes made visible so that the message stays one line.
std::string ShowControls(std::string_view text);

}  // namespace marbloon

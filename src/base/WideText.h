#pragma once

#include <string>

namespace marbloon {

// UTF-8 to the UTF-16 of Windows's wide-character calls and back (Windows builds only).
// Invalid sequences become U+FFFD rather than fail: a path the system cannot find then says so.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);

}  // namespace marbloon

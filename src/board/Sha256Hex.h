#pragma once

#include <string>
#include <string_view>

namespace marbloon::board {

// The SHA-256 of `bytes`, in lower-case hex; empty if libcrypto fails.
std::string Sha256Hex(std::string_view bytes);

}  // namespace marbloon::board

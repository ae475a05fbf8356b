/*
 * Hashes bytes in one libcrypto call and writes each digest byte as two hex digits, high half
 * first, so the byte 0xA7 becomes "a7".
 */
#include "board/Sha256Hex.h"

#include <openssl/evp.h>

namespace marbloon::board {

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) return "";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace marbloon::board

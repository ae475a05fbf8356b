#pragma once

// File images for the high-score checks: hex pieces laid over a filled block.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "scores/HighScores.h"

namespace marbloon::scores::images {

using Bytes = std::vector<std::uint8_t>;

inline constexpr const char* kPath = "marbloon.dat";

struct Piece {
  std::size_t offset;
  std::string hex;  // "DC 05"
};

// A file image: `size` bytes of `fill` with the pieces laid over them.
inline Bytes Image(std::size_t size, std::initializer_list<Piece> pieces, std::uint8_t fill = 0) {
  Bytes bytes(size, fill);
  for (const Piece& piece : pieces) {
    std::istringstream in(piece.hex);
    std::size_t at = piece.offset;
    for (std::string token; in >> token; ++at) {
      bytes.at(at) = static_cast<std::uint8_t>(std::stoi(token, nullptr, 16));
    }
  }
  return bytes;
}

inline std::string Hex(const std::string& text) {
  std::string hex;
  for (unsigned char c : text) {
    char byte[4];
    std::snprintf(byte, sizeof byte, " %02X", c);
    hex += byte;
  }
  return hex;
}

// "" when equal, else where the images part.
inline std::string Diff(const Bytes& actual, const Bytes& expected) {
  if (actual == expected) return "";
  std::ostringstream out;
  out << "size " << actual.size() << " (want " << expected.size() << ")";
  for (std::size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
    if (actual[i] != expected[i]) {
      out << ", first difference at " << i << ": " << int(actual[i]) << " (want "
          << int(expected[i]) << ")";
      break;
    }
  }
  return out.str();
}

struct Values {
  std::int16_t timedScore;
  std::string timedName;
  std::int16_t shotScore;
  std::string shotName;
  bool operator==(const Values&) const = default;
};

inline void PrintTo(const Values& v, std::ostream* out) {
  *out << v.timedScore << " \"" << v.timedName << "\" / " << v.shotScore << " \"" << v.shotName
       << "\"";
}

inline Values ValuesOf(const HighScores& scores) {
  return {scores.timedHighScore(), scores.timedHighName(), scores.shotHighScore(),
          scores.shotHighName()};
}

// Memory as no load could leave it.
inline void SetValues(HighScores& scores, const Values& values) {
  scores.SetBestForTest(HighScores::Board::kTimed, values.timedScore, values.timedName);
  scores.SetBestForTest(HighScores::Board::kShot, values.shotScore, values.shotName);
}

inline const Values kDefaults{1100, "ZKW", 800, "ZKW"};

// Both games' records, with the unused bytes marked so that any stray write shows.
inline Bytes BothGames() {
  return Image(
      400, {{0, "DC 05"}, {128, "02 00" + Hex("AB")}, {256, "84 03"}, {384, "03 00" + Hex("CDE")}},
      0xEE);
}

}  // namespace marbloon::scores::images

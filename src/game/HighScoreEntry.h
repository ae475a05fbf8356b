#pragma once

#include <cstdint>
#include <string>

#include "gfx/Keyboard.h"
#include "gfx/Screen.h"

namespace marbloon::game {

// A score as the high-score file keeps it: nearest whole number, ties to even, held to the
// 16-bit range so a runaway score cannot overflow the record.
std::int16_t ScoreToStore(float score);

// The name asked for after a new best, at the cursor in colour 9: "unknown" for an empty line,
// and cut to what a record holds.
std::string EnterHighScorerName(gfx::Screen& screen, gfx::Keyboard& keyboard);

}  // namespace marbloon::game

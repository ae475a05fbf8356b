#pragma once

#include <cstdint>

// The page's side of the player's settings, in settings-library.js and the page's panel.
extern "C" {
// Raises *pending whenever the panel asks for a change, and wakes the game.
void marbloon_settings_watch(volatile std::int32_t* pending);
// The text the page stored, into out[0..size) when it fits: its length in bytes, or -1 when
// nothing is stored.
int marbloon_settings_stored(char* out, int size);
// The panel's next change, as marbloon_settings_stored gives text; taken only once it fits.
int marbloon_settings_next(char* out, int size);
// Keeps `text` in the page's storage.
void marbloon_settings_store(const char* text);
// Shows the settings that stand, with the panel's answer to its last change ("" for none).
void marbloon_settings_show(const char* text, const char* message);
// Tells the player something about the settings, once.
void marbloon_settings_note(const char* message);
}

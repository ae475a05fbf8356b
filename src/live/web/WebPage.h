#pragma once

#include <cstdint>

// The page's side of the web backend, in the JavaScript library linked with it. The waiting
// calls return to the browser until they are done (Asyncify).
extern "C" {
// Sets up the canvas, the sound and the lock's gestures; once, before the rest.
void marbloon_page_init();
// Puts rows first..first+count-1 of the width x height picture `rgba` on the canvas.
void marbloon_present(const std::uint8_t* rgba, int width, int height, int first, int count);
// A pass of the picture is on the canvas.
void marbloon_presented();
// The canvas's left, top, width and height on the page, in CSS pixels, into box[0..3].
void marbloon_canvas_box(double* box);
void marbloon_cursor(int shown);
void marbloon_pointer_lock(int want);
void marbloon_bell_init(const std::int16_t* samples, int count, int rate);
void marbloon_bell();
// Yields to the browser for up to `milliseconds`, less when an event arrives and `eventsWake`;
// kUntilEvent waits for the event alone.
enum { kUntilEvent = -1 };
void marbloon_wait(int milliseconds, int eventsWake);
// Ends a marbloon_wait early; called by the event handlers.
void marbloon_wake();
// Whether the page's address asks for `name` ("?mute").
int marbloon_page_flag(const char* name);
// "running", "ended" or "failed", with a text for the page ("" for none).
void marbloon_page_state(const char* state, const char* message);
// The recording the page was asked to replay (?replay=URL, or a file dropped on the page),
// written to `path`: 1, or 0 when none was asked for, or -1 when it could not be had (the
// page then says why).
int marbloon_page_recording(const char* path);
// Offers the recording being written to `path` as a download, as far as it has gone.
void marbloon_offer_recording(const char* path);

// The next press or release of the page's on-screen controls, or -1 when there is none:
// action * 4 + down * 2 + repeat, the action numbered as live::kPlayActions.
int marbloon_control_next();

// The gamepads as they stand, at most `max`, three numbers each into `pads`: the buttons held
// (bit n for the standard mapping's button n) and the left stick's x and y, from -1 to 1. How
// many; 0 before the browser has told of one.
int marbloon_pads(double* pads, int max);

// Storage results.
enum { kStoreOk = 0, kStoreBusy = 1, kStoreFull = 2, kStoreFailed = 3, kStoreMissing = 4 };
// Mounts the score folder, kept in IndexedDB when the browser has it: kStoreOk, or
// kStoreMissing when it has not (the folder then lives for this visit only).
int marbloon_store_mount(const char* folder);
// The page-wide lock on the score file, shared or exclusive, shared with the other tabs of
// the game; kStoreBusy after `timeoutMs`.
int marbloon_store_lock(int exclusive, int timeoutMs);
void marbloon_store_unlock();
// Brings the folder up to date from IndexedDB (populate) or writes it there.
int marbloon_store_sync(int populate);
}

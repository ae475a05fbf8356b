#pragma once

#include <cstdint>

// The page as a board's client (?board=URL&player=NAME), in the JavaScript library board.js.
// Only the ticket is waited for, once before the game starts; everything else goes on while
// the game plays, and the page says how it went in one line beside the boards.
extern "C" {
// Shows the boards of ?board (or the form to name one) and, when `wantTicket` and a player
// is named, takes a ticket: 1 with its id in `ticket` (`size` bytes, ended by a zero) and its
// start in `startTick`, 0 when none was asked for, -1 when none could be had (the page says
// why, and the game plays without the board).
int marbloon_board_start(int wantTicket, char* ticket, int size, std::uint32_t* startTick);
// Sends the recording in `path`, as far as it has been written, in the background: after a
// send still under way, the latest one only.
void marbloon_board_send(const char* path);
// The new ticket the page took after the board said the last one had expired: 1 with it, as
// marbloon_board_start gives one, and it is handed over only once; 0 while there is none.
int marbloon_board_next(char* ticket, int size, std::uint32_t* startTick);
}

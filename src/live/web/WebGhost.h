#pragma once

// The page's ghost (?ghost=best or a run's URL), in the JavaScript library ghost.js.
extern "C" {
// Fetches the runs to race, or takes them from the page's store: each into `prefix`N.txt,
// listed in `prefix`list as "N KIND SCORE NAME" lines (KIND "-": its best of each kind). The
// number of runs; 0 when no ghost was asked for, -1 when none could be had (the page says why).
int marbloon_page_ghost(const char* prefix);
// After a pass: the ghost's gun and bullet over the canvas (`shown` 0: nothing), and
// `caption`, its score and name, beside it.
void marbloon_ghost_show(int shown, int gunX, int bullet, int bulletX, int bulletY,
                         const char* caption);
}

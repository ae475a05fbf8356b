#!/usr/bin/env python3
"""scripts/check-layers on small trees: each include either passes or is named in the failure."""
import pathlib
import subprocess
import sys
import tempfile

CHECK = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-layers"

# (file in src/, the line it holds, whether the rule allows it)
CASES = [
    ("gfx/Screen.h", '#include "pc/Machine.h"', True),
    ("gfx/Screen.h", '#include "input/MouseBridge.h"', False),
    ("input/MouseBridge.h", '#include "gfx/Screen.h"', True),
    ("game/RoundEngine.cpp", '#include "scores/HighScores.h"', True),
    ("game/RoundEngine.cpp", '#include "shell/Game.h"', False),
    ("scores/HighScores.cpp", '#include "pc/RuntimeError.h"', True),
    ("scores/HighScores.cpp", '#include "files/FileSystem.h"', True),
    ("scores/HighScores.cpp", '#include "gfx/Screen.h"', False),
    ("scores/HighScores.cpp", '  #  include "game/GameState.h"', False),
    ("session/Replay.cpp", '#include "media/Png.h"', False),
    ("media/Png.cpp", '#include "session/Recording.h"', False),
    ("run/Run.cpp", '#include "session/Replay.h"', True),
    ("run/Run.cpp", '#include "live/sdl/SdlMachine.h"', False),
    ("run/Run.cpp", '#include "media/gif/GifClip.h"', False),
    ("pc/Machine.cpp", '#include "live/sdl/SdlMachine.h"', False),
    ("live/sdl/SdlMachine.cpp", '#include "pc/Machine.h"', True),
    ("live/sdl/SdlMachine.cpp", '#include "media/Picture.h"', True),
    ("live/web/WebMachine.cpp", '#include "live/sdl/SdlKeys.h"', False),
    ("app/main.cpp", '#include "live/sdl/SdlMachine.h"', True),
    ("live/sdl/SdlKeys.cpp", "#include <SDL.h>", True),
    ("app/main.cpp", "#include <emscripten/emscripten.h>", True),
    ("game/TimedGame.cpp", "#include <SDL.h>", False),
    ("gfx/Draw.cpp", "#include <SDL2/SDL_timer.h>", False),
    ("shell/Game.cpp", "#include <emscripten.h>", False),
    ("media/Png.cpp", "#include <SDL.h>", False),
    ("live/LiveInput.cpp", "#include <SDL.h>", False),
    ("live/web/WebMachine.cpp", "#include <emscripten/html5.h>", True),
    ("live/web/core/BrowserKeys.cpp", "#include <emscripten/html5.h>", False),
    ("live/web/WebMachine.cpp", '#include "live/web/core/ChangedRows.h"', True),
    ("live/web/core/PageSettings.cpp", '#include "live/web/WebSettings.h"', False),
    ("run/Run.cpp", '#include "live/web/core/PageSettings.h"', False),
    ("live/LiveInput.cpp", '#include "live/web/core/BrowserKeys.h"', False),
    ("shell/Game.cpp", "#include <vector>", True),
    ("shell/Game.cpp", '#include "shell/Game.h"', True),
    ("shell/Game.cpp", '#include "../scores/HighScores.h"', False),
    ("newlayer/Thing.cpp", "#include <vector>", False),
    ("files/FoldersWindows.cpp", "#include <windows.h>", True),
    ("files/Folders.cpp", "#include <windows.h>", False),
    ("run/DataFolder.cpp", "#include <io.h>", False),
    ("files/NativeFileSystem.h", "#ifdef _WIN32", True),
    ("media/SystemFiles.h", "#if defined(_WIN32)", True),
    ("run/Run.cpp", "#ifdef _WIN32", False),
    ("app/main.cpp", "#  if _WIN32", False),
    ("game/TimedGame.cpp", "#ifndef _WIN64", False),
    ("gfx/Clock.cpp", "  return machine_.readClock();", True),
    ("gfx/Clock.cpp", "  return machine_.biosTicks();", False),
    ("game/TimedGame.cpp", "  auto t = machine.elapsedTicks ();", False),
    ("session/Recorder.cpp", "  start_ = machine_.biosTicks();", True),
    ("live/LiveInput.cpp", "  return machine_.elapsedTicks();", True),
]


def run(tree):
    return subprocess.run([sys.executable, str(CHECK), str(tree)], capture_output=True, text=True)


def main():
    failures = []
    for path, line, allowed in CASES:
        with tempfile.TemporaryDirectory() as tree:
            file = pathlib.Path(tree, "src", path)
            file.parent.mkdir(parents=True)
            file.write_text("// a file\n" + line + "\n")
            result = run(tree)
            named = f"src/{path}" in result.stderr
            if allowed and (result.returncode != 0 or result.stderr):
                failures.append(f"{path}: {line!r} is allowed but failed: {result.stderr.strip()}")
            if not allowed and (result.returncode != 1 or not named):
                failures.append(f"{path}: {line!r} is forbidden but passed (status "
                                f"{result.returncode}, {result.stderr.strip()!r})")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

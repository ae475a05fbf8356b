#!/usr/bin/env python3
"""scripts/check-layers on small trees: each include either passes or is named in the failure."""
import pathlib
import subprocess
import sys
import tempfile

CHECK = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-layers"

# (file in src/, the line it holds, whether the rule allows it)
CASES = [
    ("gfx/Screen.h", '#include "platform/Machine.h"', True),
    ("gfx/Screen.h", '#include "input/MouseBridge.h"', False),
    ("input/MouseBridge.h", '#include "gfx/Screen.h"', True),
    ("game/RoundEngine.cpp", '#include "scores/HighScores.h"', True),
    ("game/RoundEngine.cpp", '#include "shell/Game.h"', False),
    ("scores/HighScores.cpp", '#include "platform/RuntimeError.h"', True),
    ("scores/HighScores.cpp", '#include "gfx/Screen.h"', False),
    ("scores/HighScores.cpp", '  #  include "game/GameState.h"', False),
    ("shell/Run.cpp", '#include "platform/sdl/SdlMachine.h"', False),
    ("platform/Machine.cpp", '#include "platform/sdl/SdlMachine.h"', False),
    ("platform/sdl/SdlMachine.cpp", '#include "platform/Machine.h"', True),
    ("app/main.cpp", '#include "platform/sdl/SdlMachine.h"', True),
    ("platform/sdl/SdlKeys.cpp", "#include <SDL.h>", True),
    ("app/main.cpp", "#include <emscripten/emscripten.h>", True),
    ("game/TimedGame.cpp", "#include <SDL.h>", False),
    ("gfx/Draw.cpp", "#include <SDL2/SDL_timer.h>", False),
    ("shell/Game.cpp", "#include <emscripten.h>", False),
    ("shell/Game.cpp", "#include <vector>", True),
    ("shell/Game.cpp", '#include "shell/Run.h"', True),
    ("newlayer/Thing.cpp", "#include <vector>", False),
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

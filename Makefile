# make run  — install what building and playing need, build the game alone, play
# make board — install what the board server needs too, build marbloon-board in build/board
# make test — install what the tests need too, build with sanitizers, run every test
# make check — the same build, every test but the window tests and the soak (a quarter minute)
# make tsan — the board's and the client's tests built with ThreadSanitizer
# make soak — ten simulated hours of random play, sanitized and plain (SOAK_ARGS="--seed 7"), and
# the script seeds that last for hours
# make bench — build optimised and print every benchmark in one report, then the board's
# figures against their goals (scripts/bench-board)
# make fuzz — run every fuzz target for FUZZ_SECONDS (600) each; fuzz-smoke — 10 s each
# make check-layers — fail on an include that runs against the layer rule (README.md)
# make package — the game's and the board's .debs in build/package; package-check — build them,
# lint them, install them
# make web — the browser build in build/web; serve-web — serve it on 127.0.0.1:8000;
# web-test — the browser tests in headless Chromium
# make clip — the README's animated GIF, made again from the committed recording
# make windows — build/windows/marbloon-VERSION-win64.zip and marbloon-VERSION-setup.exe,
# cross-built with MinGW-w64; windows-test — that build's tests under Wine, against the Linux
# build
# The build folders and their options are CMakePresets.json's (cmake --preset NAME).
.PHONY: deps board-deps package-deps test-deps run build board test check tsan bench fuzz \
	fuzz-smoke soak clip format format-check check-layers package package-check clean
.PHONY: web-deps web serve-web web-test
.PHONY: windows-deps windows windows-test

JOBS ?= $(shell nproc)
RELEASE := build/release
BOARD_BUILD := build/board
FUZZ := build/fuzz
PACKAGE := build/package
FUZZ_JOBS ?= 4
FUZZ_SECONDS ?= 600

# What building and playing the game need; board-deps adds the board server's libraries,
# package-deps those and packaging's tools, test-deps all of those and the tests', benchmarks'
# and fuzzing's tools.
deps:
	@scripts/install-deps

board-deps:
	@scripts/install-deps --board

package-deps:
	@scripts/install-deps --package

test-deps:
	@scripts/install-deps --tests

# The game alone: no server, none of its libraries.
build: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

board: board-deps
	cmake --preset board
	cmake --build --preset board -j $(JOBS)

run: build
	./$(RELEASE)/marbloon $(ARGS)

test: test-deps check-layers
	cmake --preset test
	cmake --build --preset test -j $(JOBS)
	ctest --preset test -j $(JOBS)

# The quick round while working: no window tests (minutes under Xvfb) and no soak.
check: test-deps check-layers
	cmake --preset test
	cmake --build --preset test -j $(JOBS)
	ctest --preset check -j $(JOBS) --progress

# Only the board's and the client's tests: the rest has no threads to race.
tsan: test-deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

bench: test-deps
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	./build/bench/marbloon_bench --benchmark_counters_tabular=true --benchmark_filter=-Board
	scripts/bench-board

clip: build
	./$(RELEASE)/marbloon --headless --replay docs/demo-recording.txt --gif docs/demo.gif

soak: test-deps
	scripts/soak $(SOAK_ARGS)

fuzz: test-deps
	FUZZ_BUILD_DIR=$(FUZZ) FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) scripts/run-fuzz

fuzz-smoke: test-deps
	FUZZ_BUILD_DIR=$(FUZZ) FUZZ_SECONDS=10 FUZZ_JOBS=$(FUZZ_JOBS) scripts/run-fuzz

# Built with Debian's own compiler and hardening flags, as a Debian build of it would be.
BUILDFLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
package: package-deps
	MARBLOON_DEB_CXXFLAGS="$$($(BUILDFLAGS) CPPFLAGS) $$($(BUILDFLAGS) CXXFLAGS)" \
	  MARBLOON_DEB_LDFLAGS="$$($(BUILDFLAGS) LDFLAGS)" cmake --preset package
	cmake --build --preset package -j $(JOBS)
	cd $(PACKAGE) && cpack -G DEB

package-check: package
	scripts/package-check $(PACKAGE)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

format-check: test-deps
	clang-format --dry-run -Werror $$(git ls-files '*.cpp' '*.h')

check-layers:
	scripts/check-layers

# The web build needs a font table made by a fontgen built for this machine.
WEB := build/web
WEB_CMAKE := build/web-cmake
WEB_HOST := build/web-host
WEB_PORT ?= 8000
export NODE_PATH ?= /usr/share/nodejs

web-deps:
	@scripts/install-web-deps

web: deps web-deps
	cmake --preset web-host
	cmake --build --preset web-host -j $(JOBS)
	emcmake cmake -S . -B $(WEB_CMAKE) -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
	  -DMARBLOON_WERROR=ON -DMARBLOON_FONTGEN=$(abspath $(WEB_HOST))/fontgen \
	  -DMARBLOON_ICONGEN=$(abspath $(WEB_HOST))/icongen \
	  -DMARBLOON_WEB_OUTPUT=$(abspath $(WEB)) \
	  "-DCMAKE_CROSSCOMPILING_EMULATOR=$$(command -v node);--no-experimental-fetch"
	cmake --build $(WEB_CMAKE) -j $(JOBS)

serve-web: web
	@echo "Marbloon: http://127.0.0.1:$(WEB_PORT)/"
	python3 -m http.server $(WEB_PORT) --bind 127.0.0.1 --directory $(WEB)

# Compares the page with the native headless program, so both are built first; the page
# plays for a local board too.
web-test: build board web
	@scripts/install-web-deps --tests
	cd tests/web && MARBLOON_WEB=$(abspath $(WEB)) MARBLOON_BINARY=$(abspath $(RELEASE))/marbloon \
	  MARBLOON_BOARD=$(abspath $(BOARD_BUILD))/marbloon-board npm test

# Windows: SDL2, libpng and giflib built once from Debian's sources into build/windows-deps;
# fontgen and icongen built for this machine, as for the web build.
WINDOWS := build/windows
WINDOWS_CMAKE := build/windows-cmake
WINDOWS_HOST := build/windows-host
WINDOWS_DEPS := build/windows-deps

windows-deps:
	@scripts/install-deps --windows
	JOBS=$(JOBS) scripts/windows-deps $(WINDOWS_DEPS)

# The zip and the installer: the program alone, no test program.
WINDOWS_CONFIGURE = cmake -S . -B $(WINDOWS_CMAKE) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DMARBLOON_WERROR=ON -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DMARBLOON_WINDOWS_DEPS=$(abspath $(WINDOWS_DEPS))/prefix \
	  -DMARBLOON_FONTGEN=$(abspath $(WINDOWS_HOST))/fontgen \
	  -DMARBLOON_ICONGEN=$(abspath $(WINDOWS_HOST))/icongen

windows: windows-deps
	cmake -S . -B $(WINDOWS_HOST) -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARBLOON_SDL=OFF \
	  -DMARBLOON_TESTS=OFF -DMARBLOON_BENCH=OFF
	cmake --build $(WINDOWS_HOST) --target fontgen icongen -j $(JOBS)
	$(WINDOWS_CONFIGURE) -DMARBLOON_TESTS=OFF
	cmake --build $(WINDOWS_CMAKE) -j $(JOBS)
	cd $(WINDOWS_CMAKE) && cpack -G ZIP -B $(abspath $(WINDOWS_CMAKE))/cpack >/dev/null
	rm -rf $(WINDOWS) && mkdir -p $(WINDOWS)
	cp $(WINDOWS_CMAKE)/cpack/marbloon-*-win64.zip $(WINDOWS)/
	scripts/windows-installer $(WINDOWS_CMAKE) $(WINDOWS)
	@cd $(WINDOWS) && for f in *; do echo "windows: $(WINDOWS)/$$f ($$(stat -c %s $$f) bytes)"; done

# The same build folder with the test program too, and Wine, Xvfb and the window's tools.
windows-test: build board windows
	@scripts/install-deps --windows-tests
	$(WINDOWS_CONFIGURE) -DMARBLOON_TESTS=ON
	cmake --build $(WINDOWS_CMAKE) --target marbloon_tests -j $(JOBS)
	MARBLOON_BOARD=$(abspath $(BOARD_BUILD))/marbloon-board \
	  scripts/windows-test $(WINDOWS_CMAKE) $(RELEASE)/marbloon $(WINDOWS)

clean:
	rm -rf build

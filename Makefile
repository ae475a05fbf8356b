# make run  — install what is missing, build, play
# make test — install what is missing, build with sanitizers, run every test
# make soak — ten simulated hours of random play, sanitized and plain (SOAK_ARGS="--seed 7")
# make bench — build optimised and print every benchmark in one report
# make fuzz — run every fuzz target for FUZZ_SECONDS (600) each; fuzz-smoke — 10 s each
# make check-layers — fail on an include that runs against the layer rule (README.md)
# make package — the .deb in build/package; package-check — build it, lint it, install it
# make web — the browser build in build/web; serve-web — serve it on 127.0.0.1:8000;
# web-test — the browser tests in headless Chromium
# make clip — the README's animated GIF, made again from the committed recording
.PHONY: deps run build test bench fuzz fuzz-smoke soak clip format format-check check-layers \
	package package-check clean
.PHONY: web-deps web serve-web web-test

JOBS ?= $(shell nproc)
RELEASE := build/release
TEST := build/test
FUZZ := build/fuzz
PACKAGE := build/package
FUZZ_JOBS ?= 4
FUZZ_SECONDS ?= 600

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARBLOON_TESTS=OFF -DMARBLOON_BENCH=OFF
	cmake --build $(RELEASE) -j $(JOBS)

run: build
	./$(RELEASE)/marbloon $(ARGS)

test: deps check-layers
	cmake -S . -B $(TEST) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMARBLOON_SANITIZE=ON -DMARBLOON_WERROR=ON -DMARBLOON_BENCH=OFF
	cmake --build $(TEST) -j $(JOBS)
	ctest --test-dir $(TEST) --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARBLOON_TESTS=OFF -DMARBLOON_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	./build/bench/marbloon_bench --benchmark_counters_tabular=true

clip: build
	./$(RELEASE)/marbloon --headless --replay docs/demo-recording.txt --gif docs/demo.gif

soak: deps
	scripts/soak $(SOAK_ARGS)

fuzz: deps
	FUZZ_BUILD_DIR=$(FUZZ) FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) scripts/run-fuzz

fuzz-smoke: deps
	FUZZ_BUILD_DIR=$(FUZZ) FUZZ_SECONDS=10 FUZZ_JOBS=$(FUZZ_JOBS) scripts/run-fuzz

# Built with Debian's own compiler and hardening flags, as a Debian build of it would be.
BUILDFLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
package: deps
	cmake -S . -B $(PACKAGE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DMARBLOON_TESTS=OFF -DMARBLOON_BENCH=OFF -DMARBLOON_WERROR=ON \
	  -DCMAKE_CXX_FLAGS="$$($(BUILDFLAGS) CPPFLAGS) $$($(BUILDFLAGS) CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(BUILDFLAGS) LDFLAGS)"
	cmake --build $(PACKAGE) -j $(JOBS)
	cd $(PACKAGE) && cpack -G DEB

package-check: package
	scripts/package-check $(PACKAGE)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

format-check: deps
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
	cmake -S . -B $(WEB_HOST) -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARBLOON_SDL=OFF \
	  -DMARBLOON_TESTS=OFF -DMARBLOON_BENCH=OFF
	cmake --build $(WEB_HOST) --target fontgen -j $(JOBS)
	emcmake cmake -S . -B $(WEB_CMAKE) -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
	  -DMARBLOON_WERROR=ON -DMARBLOON_FONTGEN=$(abspath $(WEB_HOST))/fontgen \
	  -DMARBLOON_WEB_OUTPUT=$(abspath $(WEB)) \
	  "-DCMAKE_CROSSCOMPILING_EMULATOR=$$(command -v node);--no-experimental-fetch"
	cmake --build $(WEB_CMAKE) -j $(JOBS)

serve-web: web
	@echo "Marbloon: http://127.0.0.1:$(WEB_PORT)/"
	python3 -m http.server $(WEB_PORT) --bind 127.0.0.1 --directory $(WEB)

# Compares the page with the native headless program, so both are built first.
web-test: build web
	@scripts/install-web-deps --tests
	cd tests/web && MARBLOON_WEB=$(abspath $(WEB)) MARBLOON_BINARY=$(abspath $(RELEASE))/marbloon \
	  npm test

clean:
	rm -rf build

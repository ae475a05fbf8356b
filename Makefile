# make run  — install what is missing, build, play
# make test — install what is missing, build with sanitizers, run every test
.PHONY: deps run build test bench fuzz soak format clean

JOBS ?= $(shell nproc)
RELEASE := build/release
TEST := build/test
FUZZ := build/fuzz

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARBLOON_TESTS=OFF -DMARBLOON_BENCH=OFF
	cmake --build $(RELEASE) -j $(JOBS)

run: build
	./$(RELEASE)/marbloon $(ARGS)

test: deps
	cmake -S . -B $(TEST) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMARBLOON_SANITIZE=ON -DMARBLOON_WERROR=ON -DMARBLOON_BENCH=OFF
	cmake --build $(TEST) -j $(JOBS)
	ctest --test-dir $(TEST) --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARBLOON_TESTS=OFF -DMARBLOON_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	./build/bench/marbloon_bench

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build

# The two commands of the README: `make run` and `make test`.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 20
CMAKE_GEN := -G Ninja

.PHONY: all deps build run test test-asan test-tsan test-fuzz bench fuzz clean

all: build

deps:
	@scripts/install-deps

# What scripts/run-demo starts; `make run` builds these alone.
RUN_TARGETS := wfsim nqcmd dovelsrv

build: deps
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOVEL_TESTS=OFF >/dev/null
	cmake --build build -j $(JOBS)

run: deps
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOVEL_TESTS=OFF >/dev/null
	cmake --build build -j $(JOBS) --target $(RUN_TARGETS)
	@scripts/run-demo

# Unit and end-to-end tests on AddressSanitizer + UBSan, the concurrency tests on
# ThreadSanitizer, then the fuzz targets for a bounded time.
test: deps test-asan test-tsan test-fuzz
	@echo "make test: all passed"

test-asan:
	cmake -S . -B build-asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DDOVEL_SANITIZE=address -DDOVEL_BENCH=OFF >/dev/null
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest -j $(JOBS) --output-on-failure --no-tests=error

test-tsan:
	cmake -S . -B build-tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DDOVEL_SANITIZE=thread -DDOVEL_BENCH=OFF >/dev/null
	cmake --build build-tsan -j $(JOBS) --target concurrency_tests
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest -j $(JOBS) -L concurrency --output-on-failure --no-tests=ignore

test-fuzz:
	CC=clang CXX=clang++ cmake -S . -B build-fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOVEL_FUZZ=ON >/dev/null
	cmake --build build-fuzz -j $(JOBS) --target fuzzers
	@FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/run-fuzzers build-fuzz/fuzz-bin fuzz/corpus

fuzz: FUZZ_SECONDS=300
fuzz: test-fuzz

bench: deps
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DDOVEL_BENCH=ON >/dev/null
	cmake --build build -j $(JOBS) --target benchmarks
	@scripts/run-benchmarks build/bench-bin build/bench

clean:
	rm -rf build build-asan build-tsan build-fuzz

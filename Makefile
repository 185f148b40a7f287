# The two set-up commands. Both install what is missing, then build.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEBUG_DIR := build/debug
RELEASE_DIR := build/release
TSAN_DIR := build/tsan
FUZZ_DIR := build/fuzz
FUZZ_SECONDS ?= 60

.PHONY: all deps test demo bench fuzz clean

all: test

deps:
	@./scripts/install-deps

# Debug build under AddressSanitizer and UBSan, then the whole CTest suite;
# then the transport library and the threaded tests under ThreadSanitizer.
test: deps
	cmake -S . -B $(DEBUG_DIR) -DCMAKE_BUILD_TYPE=Debug -DTAVI_SANITIZE=ON
	cmake --build $(DEBUG_DIR) -j $(JOBS)
	cd $(DEBUG_DIR) && ctest --output-on-failure -j $(JOBS)
	CC=clang CXX=clang++ cmake -S tests/tsan -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(TSAN_DIR) -j $(JOBS)
	cd $(TSAN_DIR) && ctest --output-on-failure -j $(JOBS)

# Release build, then the main job.
demo: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DTAVI_BUILD_TESTS=OFF -DTAVI_BUILD_BENCH=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	./scripts/demo $(RELEASE_DIR)

bench: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DTAVI_BUILD_TESTS=OFF -DTAVI_BUILD_BENCH=ON
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	$(RELEASE_DIR)/bench/tavi_bench

# The libFuzzer harnesses (clang), each run FUZZ_SECONDS with its seeds.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DTAVI_FUZZ=ON -DTAVI_BUILD_TESTS=OFF -DTAVI_BUILD_BENCH=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target tavi_fuzz
	./scripts/fuzz $(FUZZ_DIR) $(FUZZ_SECONDS)

clean:
	rm -rf build

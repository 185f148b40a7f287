# The two set-up commands. Both install what is missing, then build.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEBUG_DIR := build/debug
RELEASE_DIR := build/release

.PHONY: all deps test demo bench clean format format-check

all: test

deps:
	@./scripts/install-deps

# The format check, a debug build under AddressSanitizer and UBSan, then the
# whole CTest suite.
test: deps format-check
	cmake -S . -B $(DEBUG_DIR) -DCMAKE_BUILD_TYPE=Debug -DTAVI_SANITIZE=ON
	cmake --build $(DEBUG_DIR) -j $(JOBS)
	cd $(DEBUG_DIR) && ctest --output-on-failure -j $(JOBS)

# Release build, then the main job.
demo: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DTAVI_BUILD_TESTS=OFF -DTAVI_BUILD_BENCH=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	./scripts/demo $(RELEASE_DIR)

bench: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DTAVI_BUILD_TESTS=OFF -DTAVI_BUILD_BENCH=ON
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	$(RELEASE_DIR)/bench/tavi_bench

# clang-format over every C/C++ file of the tree; format-check only names
# the files that differ, and fails.
format: deps
	./scripts/format

format-check: deps
	./scripts/format --check

clean:
	rm -rf build

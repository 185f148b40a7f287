# The two set-up commands. Both install what is missing, then build.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEBUG_DIR := build/debug
RELEASE_DIR := build/release
# The zlib-only configuration (TAVI_ISAL=OFF): what inflation touches.
ZLIB_ONLY_DIR := build/zlib-only
ZLIB_ONLY_TESTS := tavi_inflate_test tavi_inflate_diff_test tavi_homepage_test

.PHONY: all deps test demo bench clean

all: test

deps:
	@./scripts/install-deps

# Debug build under AddressSanitizer and UBSan, then the whole CTest suite.
test: deps
	cmake -S . -B $(DEBUG_DIR) -DCMAKE_BUILD_TYPE=Debug -DTAVI_SANITIZE=ON
	cmake --build $(DEBUG_DIR) -j $(JOBS)
	cd $(DEBUG_DIR) && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(ZLIB_ONLY_DIR) -DCMAKE_BUILD_TYPE=Debug -DTAVI_SANITIZE=ON -DTAVI_ISAL=OFF \
		-DTAVI_BUILD_BENCH=OFF
	cmake --build $(ZLIB_ONLY_DIR) -j $(JOBS) --target $(ZLIB_ONLY_TESTS)
	for t in $(ZLIB_ONLY_TESTS); do $(ZLIB_ONLY_DIR)/tests/$$t --gtest_brief=1 || exit 1; done

# Release build, then the main job.
demo: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DTAVI_BUILD_TESTS=OFF -DTAVI_BUILD_BENCH=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	./scripts/demo $(RELEASE_DIR)

bench: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DTAVI_BUILD_TESTS=OFF -DTAVI_BUILD_BENCH=ON
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	$(RELEASE_DIR)/bench/tavi_bench

clean:
	rm -rf build

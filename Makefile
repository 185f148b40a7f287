# SPDX-License-Identifier: MIT
# The two set-up commands. Both install what is missing, then build.
# Each target installs only the Debian packages it needs (scripts/install-deps
# TARGET); NO_DEPS=1 skips that, for a machine set up by hand.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEBUG_DIR := build/debug
RELEASE_DIR := build/release
TSAN_DIR := build/tsan
FUZZ_DIR := build/fuzz
FUZZ_SECONDS ?= 60
# The zlib-only configuration (TAVI_ISAL=OFF): what inflation touches.
ZLIB_ONLY_DIR := build/zlib-only
ZLIB_ONLY_TESTS := tavi_inflate_test tavi_inflate_diff_test tavi_homepage_test tavi_home_threads_test

.PHONY: all deps test demo bench fuzz clean format format-check python

ifeq ($(NO_DEPS),1)
DEPS = @true
else
DEPS = @./scripts/install-deps
endif

all: test

# Every target's packages at once.
deps:
	$(DEPS) all

# The format check, a debug build under AddressSanitizer and UBSan, then the
# whole CTest suite; then the transport library and the threaded tests under
# ThreadSanitizer; then the inflation and homepage tests again with zlib alone
# (no ISA-L).
test: format-check
	$(DEPS) test
	cmake -S . -B $(DEBUG_DIR) -DCMAKE_BUILD_TYPE=Debug -DTAVI_SANITIZE=ON
	cmake --build $(DEBUG_DIR) -j $(JOBS)
	cd $(DEBUG_DIR) && ctest --output-on-failure -j $(JOBS)
	CC=clang CXX=clang++ cmake -S tests/tsan -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(TSAN_DIR) -j $(JOBS)
	cd $(TSAN_DIR) && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(ZLIB_ONLY_DIR) -DCMAKE_BUILD_TYPE=Debug -DTAVI_SANITIZE=ON -DTAVI_ISAL=OFF \
		-DTAVI_BUILD_BENCH=OFF
	cmake --build $(ZLIB_ONLY_DIR) -j $(JOBS) --target $(ZLIB_ONLY_TESTS)
	for t in $(ZLIB_ONLY_TESTS); do $(ZLIB_ONLY_DIR)/tests/$$t --gtest_brief=1 || exit 1; done

# The release tree's one configuration: demo, bench, install and package;
# only the bench target turns the benchmarks on.
RELEASE_BENCH = OFF
RELEASE_CONFIG = cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release \
	-DTAVI_BUILD_TESTS=OFF -DTAVI_BUILD_BENCH=$(RELEASE_BENCH)

# Release build, then the main job.
demo:
	$(DEPS) build
	$(RELEASE_CONFIG)
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	./scripts/demo $(RELEASE_DIR)

bench: RELEASE_BENCH = ON
bench:
	$(DEPS) bench
	$(RELEASE_CONFIG)
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	$(RELEASE_DIR)/bench/tavi_bench
	$(RELEASE_DIR)/bench/tavi_bench_parts

# clang-format over every C/C++ file of the tree; format-check only names
# the files that differ, and fails.
format:
	$(DEPS) format
	./scripts/format

format-check:
	$(DEPS) format
	./scripts/format --check

# The libFuzzer harnesses (clang), each run FUZZ_SECONDS with its seeds.
fuzz:
	$(DEPS) fuzz
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DTAVI_FUZZ=ON -DTAVI_BUILD_TESTS=OFF -DTAVI_BUILD_BENCH=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target tavi_fuzz
	./scripts/fuzz $(FUZZ_DIR) $(FUZZ_SECONDS)

clean:
	rm -rf build

# The Python package's wheel and sdist in build/python, offline, with Debian's
# setuptools, wheel and pip; built from a copy, as setuptools writes beside
# the sources it builds.
PYTHON_OUT := build/python
DEBIAN_PYTHON := /usr/bin/python3
python:
	$(DEPS) python
	rm -rf $(PYTHON_OUT) && mkdir -p $(PYTHON_OUT)/src
	tar -C python --exclude=__pycache__ -cf - . | tar -C $(PYTHON_OUT)/src -xf -
	cd $(PYTHON_OUT)/src && PIP_NO_INDEX=1 $(DEBIAN_PYTHON) -m pip wheel --no-build-isolation \
		--no-deps --no-index -q -w .. .
	cd $(PYTHON_OUT)/src && $(DEBIAN_PYTHON) -c 'from setuptools import setup; setup()' -q sdist -d ..
	rm -rf $(PYTHON_OUT)/src
	@ls $(PYTHON_OUT)

# ---- Install and package. The consumer test's own release build keeps to
# the same parallelism as the test run that starts it.
PREFIX ?= /usr/local
DESTDIR ?=
export TAVI_JOBS = $(JOBS)

.PHONY: install package

# Stripped install of the release build: make install [PREFIX=/usr] [DESTDIR=DIR]
install:
	$(DEPS) build
	$(RELEASE_CONFIG) -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE_DIR) --strip

# Debian packages of the release build (installed under /usr) in $(RELEASE_DIR)/packages.
package:
	$(DEPS) package
	$(RELEASE_CONFIG) -DCMAKE_INSTALL_PREFIX=/usr
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	cd $(RELEASE_DIR) && cpack -G DEB

# The commands of the README: `make run`, `make demo` and `make test`.
#
# `make test` builds two ways, so that neither can break unseen, with
# warnings as errors in each:
#   build           Release (-O3), GCC: a user's build       every test
#   build-sanitize  Clang, ASan+UBSan, -O1, assertions on    every test but realtime, with the fuzz short runs
# The default build is the one a user makes (a plain Release build), so the
# package comes from it too; an -O2 build besides it caught nothing -O3 does
# not. The sanitizer build is the second compiler too (its warnings, its
# libFuzzer targets): one Clang build with the sanitizers does what a GCC
# Debug build with them and a plain Clang build did between them, with the
# assertions on as in the Debug one. It keeps line tables for its debug
# information (all its tests and its sanitizer reports need), at -O1: alone
# on two cores it built in 9.0 minutes and ran its tests in 2.8 (11.9 in
# all), at -O0 in 4.7 and 4.6 (9.3), but there the fuzz short runs, which
# run for a set time, tried a half to a third of the inputs they try at -O1.
# Only the default build builds the benchmarks. The test programs precompile
# GoogleTest's headers once per build (but in GCC's Release build, see
# tests/CMakeLists.txt). The realtime tests (two stations calling each other
# over TCP, and a caller that says nothing until the station hangs up on it: a
# minute or a minute and a half each, mostly waiting on the line) run once, in
# the default build, all at once beside the others. On two cores (JOBS=2) from
# a fresh clone, on a shared machine, it took 22 minutes: the default build
# with its tests 8.1 (6.2 to build, 1.9 for the tests), the sanitizer build
# 13.7 (10.1 and 3.6). With three builds (a GCC Debug one with the sanitizers
# and a plain Clang one instead of the sanitizer build) it took 29.
JOBS ?= $(shell nproc)
# cmake --build runs make again below this one: without this every level
# prints its "Entering directory" lines.
MAKEFLAGS += --no-print-directory
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
STATION_DIR ?= station

# $(call configure,DIR,CMAKE-ARGUMENTS): the Makefile's builds treat warnings as errors.
configure = cmake -S . -B $(1) -DCMAKE_COMPILE_WARNING_AS_ERROR=ON $(2)

.PHONY: all setup build build-sanitize run demo deb \
        test test-unit test-sanitize clean

all: build

setup:
	@scripts/setup

# Each build is configured again when this file changes, so that a build
# directory made by an older Makefile takes the current arguments.
$(BUILD)/CMakeCache.txt: Makefile
	$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++)

# RelWithDebInfo's flags without its -DNDEBUG: the assertions stay on.
$(SANITIZE_BUILD)/CMakeCache.txt: Makefile
	$(call configure,$(SANITIZE_BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DKESTREL_SANITIZE=ON -DKESTREL_BENCH=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only")

build: setup $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

build-sanitize: setup $(SANITIZE_BUILD)/CMakeCache.txt
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)

run: build
	@mkdir -p $(STATION_DIR)
	@if [ -x $(BUILD)/kestrel ]; then cd $(STATION_DIR) && exec ../$(BUILD)/kestrel; \
	else cd $(STATION_DIR) && exec ../$(BUILD)/tests/host/terminal_demo; fi

demo: build
	@scripts/demo $(BUILD)

# The Debian package, from the default (Release) build: build/kestrel_*.deb.
deb: build
	cd $(BUILD) && cpack -G DEB

# The realtime tests mostly wait on their lines: they run beside JOBS others
# (each of which takes one of the JOBS `cpus` of the resource spec file, see
# kestrel_test), all four at once.
test-unit: build
	@printf '{"version": {"major": 1, "minor": 0}, "local": [{"cpus": [{"id": "0", "slots": %s}]}]}\n' $(JOBS) \
	  > $(BUILD)/cpus.json
	cd $(BUILD) && ctest --output-on-failure -j $$(( $(JOBS) + 4 )) --resource-spec-file cpus.json

test-sanitize: build-sanitize
	cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) -LE 'no-sanitizer|realtime'

test: test-unit test-sanitize

# build-asan and build-clang: the sanitizer and Clang builds of older Makefiles.
clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) build-asan build-clang

# The commands of the README: `make run`, `make demo` and `make test`.
#
# `make test` builds four ways, so that none of them can break unseen, with
# warnings as errors in each:
#   build          RelWithDebInfo, default compiler   every test
#   build-asan     Debug, ASan+UBSan                  every test but realtime and no-sanitizer
#   build-release  Release (-O3), GCC                 every test but realtime
#   build-clang    RelWithDebInfo, Clang              every test but realtime, with the fuzz short runs
# Only Clang builds the libFuzzer targets; the Clang build keeps line tables
# for its debug information (all its tests and its sanitizer reports need),
# and neither it nor the Release build builds the benchmarks (the default
# build does). The test programs precompile GoogleTest's headers once per
# build. The realtime tests (two stations calling each other over TCP, and a
# caller that says nothing until the station hangs up on it: a minute or a
# minute and a half each, mostly waiting on the line) run once, in the
# default build, all at once beside the others. On two cores (JOBS=2) from a
# fresh clone, on a shared machine, it took 41 minutes (build, then tests):
# default 9.4 + 1.8, ASan 7.1 + 5.7, Release 7.6 + 1.8, Clang 5.8 + 1.9.
JOBS ?= $(shell nproc)
# cmake --build runs make again below this one: without this every level
# prints its "Entering directory" lines.
MAKEFLAGS += --no-print-directory
BUILD ?= build
ASAN_BUILD ?= build-asan
RELEASE_BUILD ?= build-release
CLANG_BUILD ?= build-clang
STATION_DIR ?= station

# $(call configure,DIR,CMAKE-ARGUMENTS): the Makefile's builds treat warnings as errors.
configure = cmake -S . -B $(1) -DCMAKE_COMPILE_WARNING_AS_ERROR=ON $(2)

.PHONY: all setup build build-asan build-release build-clang run demo deb \
        test test-unit test-asan test-release test-clang clean

all: build

setup:
	@scripts/setup

# Each build is configured again when this file changes, so that a build
# directory made by an older Makefile takes the current arguments.
$(BUILD)/CMakeCache.txt: Makefile
	$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo)

$(ASAN_BUILD)/CMakeCache.txt: Makefile
	$(call configure,$(ASAN_BUILD),-DCMAKE_BUILD_TYPE=Debug -DKESTREL_SANITIZE=ON -DKESTREL_BENCH=OFF)

$(RELEASE_BUILD)/CMakeCache.txt: Makefile
	$(call configure,$(RELEASE_BUILD),-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ -DKESTREL_BENCH=OFF)

$(CLANG_BUILD)/CMakeCache.txt: Makefile
	$(call configure,$(CLANG_BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DKESTREL_BENCH=OFF \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG")

build: setup $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

build-asan: setup $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)

build-release: setup $(RELEASE_BUILD)/CMakeCache.txt
	cmake --build $(RELEASE_BUILD) -j $(JOBS)

build-clang: setup $(CLANG_BUILD)/CMakeCache.txt
	cmake --build $(CLANG_BUILD) -j $(JOBS)

run: build
	@mkdir -p $(STATION_DIR)
	@if [ -x $(BUILD)/kestrel ]; then cd $(STATION_DIR) && exec ../$(BUILD)/kestrel; \
	else cd $(STATION_DIR) && exec ../$(BUILD)/tests/host/terminal_demo; fi

demo: build
	@scripts/demo $(BUILD)

# The Debian package, from the Release build: build-release/kestrel_*.deb.
deb: build-release
	cd $(RELEASE_BUILD) && cpack -G DEB

# The realtime tests mostly wait on their lines: they run beside JOBS others
# (each of which takes one of the JOBS `cpus` of the resource spec file, see
# kestrel_test), all four at once.
test-unit: build
	@printf '{"version": {"major": 1, "minor": 0}, "local": [{"cpus": [{"id": "0", "slots": %s}]}]}\n' $(JOBS) \
	  > $(BUILD)/cpus.json
	cd $(BUILD) && ctest --output-on-failure -j $$(( $(JOBS) + 4 )) --resource-spec-file cpus.json

test-asan: build-asan
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) -LE 'no-sanitizer|realtime'

test-release: build-release
	cd $(RELEASE_BUILD) && ctest --output-on-failure -j $(JOBS) -LE realtime

test-clang: build-clang
	cd $(CLANG_BUILD) && ctest --output-on-failure -j $(JOBS) -LE realtime

test: test-unit test-asan test-release test-clang

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(RELEASE_BUILD) $(CLANG_BUILD)

# The commands of the README: `make run`, `make demo` and `make test`.
#
# `make test` builds four ways, so that none of them can break unseen, with
# warnings as errors in each:
#   build          RelWithDebInfo, default compiler   every test
#   build-asan     Debug, ASan+UBSan                  every test but realtime and no-sanitizer
#   build-release  Release (-O3), GCC                 every test but realtime
#   build-clang    RelWithDebInfo, Clang              every test but realtime, with the fuzz short run
# Only Clang builds the libFuzzer target. The realtime tests (two stations
# calling each other over TCP, up to a minute and a half each, mostly waiting
# on the line at 2400 bit/s) run once, in the default build, and start first
# there. The builds take most of the time: on two cores (JOBS=2) the tests of
# the default build take about five minutes, nearly four of them the realtime
# tests side by side; each other build's tests take some two and a half.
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
	$(call configure,$(RELEASE_BUILD),-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++)

$(CLANG_BUILD)/CMakeCache.txt: Makefile
	$(call configure,$(CLANG_BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++)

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

test-unit: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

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

# SPDX-License-Identifier: GPL-3.0-or-later
# The two set-up commands: `make run` and `make test`. Both install what is missing first.
BUILD      ?= build
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)
PREFIX     ?= /usr/local
CMAKE_ARGS ?=

.PHONY: all deps configure build run test test-tsan fuzz install deb bench bench-app clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/sonquill

# The full suite, then the threaded engine tests again under ThreadSanitizer.
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory test-tsan

test-tsan: deps
	@cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DSNQ_TSAN=ON -DSNQ_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target snq_tsan_tests
	cd $(TSAN_BUILD) && ctest --output-on-failure -j $(JOBS) -L tsan

# Every fuzz target (fuzz/) built with clang and libFuzzer, run FUZZ_SECONDS each from its corpus.
fuzz: deps
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
		-DCMAKE_CXX_COMPILER=clang++ -DSNQ_FUZZ=ON -DSNQ_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target snq_fuzz
	scripts/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

bench: build
	@for b in $(BUILD)/bench/*; do [ -x "$$b" ] && [ "$${b##*/}" != app_bench ] && "$$b"; done

# The whole program against ffmpeg and WebKitGTK's minimal browser, on a display and a session
# bus of its own.
bench-app: build
	xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- $(BUILD)/bench/app_bench

install: build
	cmake --install $(BUILD)

# The Debian package sonquill_<version>_<arch>.deb in this folder, checked by lintian (which
# fails on errors and lists the warnings). Install it with: sudo apt-get install ./sonquill_*.deb
deb: build
	rm -f sonquill_*.deb $(BUILD)/package/sonquill_*.deb
	cd $(BUILD) && cpack -G DEB -B $(CURDIR)/$(BUILD)/package
	cp $(BUILD)/package/sonquill_*.deb .
	lintian --fail-on error sonquill_*.deb

clean:
	rm -rf $(BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)

# The two entry points of the README: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Seconds each fuzz target runs in `make fuzz`.
FUZZ_SECONDS ?= 60

# Every build links with lld, several times cheaper than ld.bfd for the many test programs.
LINK := -DQUENLARK_LINKER=lld
# The normal build keeps line tables only: backtraces and test failures need no more, and full
# debug information of the Qt and GoogleTest headers is most of its compile and link time.
NORMAL_OPT := -O2 -g1 -DNDEBUG
# Warnings in our own code and tests are errors in every build that CI runs, GCC's too.
NORMAL := $(LINK) -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$(NORMAL_OPT)" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$(NORMAL_OPT)" \
	-DQUENLARK_WERROR=ON
# The extra builds of `make test` use clang and precompile the GoogleTest and Qt headers.
CLANG := -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 -DQUENLARK_PCH=ON $(LINK)
# Sanitizer builds: optimised lightly and with line tables only, which is all their reports need
# and much cheaper to compile and link than full debug information.
SAN_OPT := -O1 -g1 -DNDEBUG
SAN_TYPE := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$(SAN_OPT)" \
	-DCMAKE_C_FLAGS_RELWITHDEBINFO="$(SAN_OPT)"
SAN_DIR := $(CURDIR)/tests/sanitizers
SYMBOLIZER := $(firstword $(wildcard /usr/bin/llvm-symbolizer-19 /usr/bin/llvm-symbolizer))
SAN_COMMON := external_symbolizer_path=$(SYMBOLIZER)
ASAN_ENV := ASAN_OPTIONS=$(SAN_COMMON):detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
	LSAN_OPTIONS=suppressions=$(SAN_DIR)/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=$(SAN_COMMON):print_stacktrace=1:halt_on_error=1
TSAN_ENV := TSAN_OPTIONS=$(SAN_COMMON):suppressions=$(SAN_DIR)/tsan.supp:halt_on_error=1:second_deadlock_stack=1

# The jobs `make test` runs before the normal suite; each runs even when another failed.
CI_JOBS := test-xcb test-asan test-tsan test-libcxx

.PHONY: deps configure build run test test-xcb test-asan test-tsan test-libcxx fuzz bench clean

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(NORMAL) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/quenlark $(ARGS)

# Every job of CI_JOBS, then every test of the normal build, so that the last lines are the
# whole suite's summary; fails when any of them failed.
test: build
	@failed=""; \
	for job in $(CI_JOBS); do $(MAKE) --no-print-directory $$job || failed="$$failed $$job"; done; \
	if [ -n "$$failed" ]; then echo "make test: failed:$$failed"; fi; \
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300; rc=$$?; \
	if [ -n "$$failed" ]; then exit 1; fi; exit $$rc

# The whole program and every test, built by clang with warnings as errors, under
# AddressSanitizer + UndefinedBehaviorSanitizer. The real-desktop tests (label xcb) run in the
# normal build only: under the sanitizers, Qt's xcb plugin trips over libxkbcommon-x11 and
# libdbus, and the same code runs here through the offscreen suites.
test-asan: deps
	cmake -S . -B build-asan -G Ninja $(CLANG) $(SAN_TYPE) -DQUENLARK_ASAN=ON -DQUENLARK_WERROR=ON \
		-DQUENLARK_BENCH=OFF
	cmake --build build-asan -j $(JOBS)
	cd build-asan && $(ASAN_ENV) ctest --output-on-failure -j $(JOBS) --timeout 900 -LE xcb

# The threaded suites (label tsan) under ThreadSanitizer, building only what they need.
test-tsan: deps
	cmake -S . -B build-tsan -G Ninja $(CLANG) $(SAN_TYPE) -DQUENLARK_TSAN=ON -DQUENLARK_BENCH=OFF
	cmake --build build-tsan -j $(JOBS) --target quenlark_tsan_tests
	cd build-tsan && $(TSAN_ENV) ctest --output-on-failure -j $(JOBS) --timeout 900 -L tsan

# The layers without Qt and their tests against LLVM's libc++, with warnings as errors. Not
# optimised: this job checks that the code builds and behaves with another standard library.
test-libcxx: deps
	cmake -S . -B build-libcxx -G Ninja $(CLANG) -DCMAKE_BUILD_TYPE=Release \
		-DCMAKE_CXX_FLAGS_RELEASE="-O0 -DNDEBUG" -DQUENLARK_LIBCXX=ON -DQUENLARK_UI=OFF \
		-DQUENLARK_WERROR=ON -DQUENLARK_BENCH=OFF
	cmake --build build-libcxx -j $(JOBS)
	cd build-libcxx && ctest --output-on-failure -j $(JOBS) --timeout 300

# Runs each fuzz target for FUZZ_SECONDS over its corpus; inputs that crash it are kept in
# fuzz/regressions/<name>/, which every build's test_fuzz_<name> replays. Not part of `make test`.
fuzz: deps
	cmake -S . -B build-fuzz -G Ninja $(CLANG) $(SAN_TYPE) -DQUENLARK_FUZZ=ON -DQUENLARK_BENCH=OFF \
		-DQUENLARK_UI=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzz_config fuzz_mp3
	@failed=""; \
	for name in config mp3; do \
	  mkdir -p build-fuzz/corpus/$$name fuzz/regressions/$$name; \
	  build-fuzz/fuzz/fuzz_$$name -max_total_time=$(FUZZ_SECONDS) \
	    -artifact_prefix=fuzz/regressions/$$name/ build-fuzz/corpus/$$name fuzz/corpus/$$name \
	    || failed="$$failed $$name"; \
	done; \
	if [ -n "$$failed" ]; then echo "make fuzz: crashes found by:$$failed (see fuzz/regressions/)"; exit 1; fi

# The UI suites once more on the real X11 platform, each executable in its own Xvfb with openbox
# and a tray host, then the tests that need such a desktop (label xcb). Reuses the normal build.
.PHONY: test-xcb
test-xcb: build
	ctest --test-dir $(BUILD)/xcb-suites --output-on-failure -j $(JOBS) --timeout 600
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300 -L '^xcb$$'

# The picture tests once more, keeping their pictures (the editor, the widgets and the gallery
# in both themes) in $(BUILD)/screenshots for a look by eye. Not part of `make test`, where the
# same tests check the pictures without writing them.
SCREENSHOT_TESTS := Screenshot|WidgetsRender\.|GalleryRender\.|ColorPickerWindow\.|ThemeColors\.
.PHONY: screenshots
screenshots: build
	rm -rf $(BUILD)/screenshots
	cd $(BUILD) && QUENLARK_SCREENSHOTS_DIR=$(abspath $(BUILD))/screenshots \
		ctest --output-on-failure -j $(JOBS) --timeout 300 -R '$(SCREENSHOT_TESTS)'
	@echo "make screenshots: pictures in $(BUILD)/screenshots"

bench: build
	scripts/run-benchmarks $(BUILD)

clean:
	rm -rf $(BUILD) build-asan build-tsan build-libcxx build-fuzz

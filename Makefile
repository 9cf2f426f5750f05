# The two entry points of the README: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build run test test-tsan bench clean

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/quenlark $(ARGS)

# Runs the stress tests under ThreadSanitizer first, then every test of the normal build,
# so the last line is the whole suite's summary.
test: build
	$(MAKE) test-tsan
	$(MAKE) test-xcb
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The concurrency stress tests under ThreadSanitizer, in a build of their own.
test-tsan: deps
	cmake -S . -B build-tsan -G Ninja -DQUENLARK_TSAN=ON -DQUENLARK_UI=OFF -DQUENLARK_BENCH=OFF
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && ctest --output-on-failure -j $(JOBS) --timeout 600 -L tsan

# The UI suites once more on the real X11 platform, each executable in its own Xvfb with openbox
# and a tray host, then the tests that need such a desktop (label xcb). Reuses the normal build.
.PHONY: test-xcb
test-xcb: build
	ctest --test-dir $(BUILD)/xcb-suites --output-on-failure -j $(JOBS) --timeout 600
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300 -L '^xcb$$'

bench: build
	scripts/run-benchmarks $(BUILD)

clean:
	rm -rf $(BUILD) build-tsan

# Two commands for a new machine: `make test` and `make demo`.
# BUILD moves the build trees (several work trees can build side by side).
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps native native-asan win32 test test-native test-native-asan test-win32 demo fuzz bench clean

all: native

deps:
	@scripts/install-deps.sh

$(BUILD)/%/build.ninja: | deps
	cmake --preset $* -B $(BUILD)/$* $(CMAKE_ARGS)

native native-asan win32: %: $(BUILD)/%/build.ninja
	cmake --build $(BUILD)/$@ -j $(JOBS)

test-native test-native-asan test-win32: test-%: %
	ctest --test-dir $(BUILD)/$* --output-on-failure -j $(JOBS) --timeout 600
	@if [ "$*" = win32 ]; then WINEPREFIX=$(CURDIR)/$(BUILD)/win32/wineprefix wineserver -k 2>/dev/null || true; fi

# Every test of all three builds; later builds still run when one fails.
test: deps
	@rc=0; \
	for b in native native-asan win32; do \
	  $(MAKE) --no-print-directory test-$$b || rc=1; \
	done; \
	exit $$rc

clean:
	rm -rf $(BUILD)

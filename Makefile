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
	@if [ "$*" = win32 ]; then WINEPREFIX=$(abspath $(BUILD))/win32/wineprefix wineserver -k 2>/dev/null || true; fi

# Every test of all three builds; later builds still run when one fails.
test: deps
	@rc=0; \
	for b in native native-asan win32; do \
	  $(MAKE) --no-print-directory test-$$b || rc=1; \
	done; \
	exit $$rc

# The native kxdb tool (built when needed), a sample recording in
# $(BUILD)/demo and a short tour over it.
demo: $(BUILD)/native/build.ninja
	cmake --build $(BUILD)/native -j $(JOBS) --target kxdb
	@tools/kxdb/tour.sh $(BUILD)/native/bin/kxdb $(BUILD)/demo

# Every benchmark program: the native build's (Google Benchmark), then the
# win32 build's under wine (the project's own timing harness).
bench: native win32
	@for b in $(BUILD)/native/bin/kx_*_bench; do $$b || exit 1; done
	@rc=0; for b in $(BUILD)/win32/bin/kx_*_bench.exe; do \
	  [ -e "$$b" ] || continue; \
	  cmake/wine-run.sh $(abspath $(BUILD))/win32/wineprefix $$b || { rc=1; break; }; \
	done; \
	WINEPREFIX=$(abspath $(BUILD))/win32/wineprefix wineserver -k 2>/dev/null; exit $$rc

# libFuzzer runs (clang, ASan and UBSan) of the readers, the database session, the ini
# functions and the time texts, FUZZ_SECONDS
# each; new inputs go to $(BUILD)/fuzz/corpus, crashes to $(BUILD)/fuzz/artifacts.
FUZZ_SECONDS ?= 60
# The ini target's file lives under TMPDIR: memory-backed where the host has it.
FUZZ_TMPDIR ?= $(or $(TMPDIR),$(if $(wildcard /dev/shm/.),/dev/shm,/tmp))
FUZZ_TARGETS := avi_file wav_tags data_base profile system_time
fuzz: | deps
	cmake -S . -B $(BUILD)/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" $(CMAKE_ARGS)
	cmake --build $(BUILD)/fuzz -j $(JOBS) --target $(FUZZ_TARGETS:%=kx_fuzz_%)
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(BUILD)/fuzz/corpus/$$t $(BUILD)/fuzz/artifacts/$$t; \
	  TMPDIR=$(FUZZ_TMPDIR) $(BUILD)/fuzz/bin/kx_fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=$(BUILD)/fuzz/artifacts/$$t/ $(BUILD)/fuzz/corpus/$$t fuzz/corpus/$$t || exit 1; \
	done

clean:
	rm -rf $(BUILD)

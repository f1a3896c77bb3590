# Two commands for a new machine: `make test` and `make demo`; `make dist`,
# `make install` and `make deb` for what users get.
# BUILD moves the build trees (several work trees can build side by side).
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps native native-asan win32 test test-native test-native-asan test-win32 demo fuzz bench soak clean \
        dist install deb

all: native

deps:
	@scripts/install-deps.sh

$(BUILD)/%/build.ninja: | deps
	cmake --preset $* -B $(BUILD)/$* $(CMAKE_ARGS)

native native-asan win32: %: $(BUILD)/%/build.ninja
	cmake --build $(BUILD)/$@ -j $(JOBS)

# The library's settings folders (KXDBMAN_*), in $$s, stay out of ~/.kxdbman.
KX_SETTINGS = KXDBMAN_WINDIR=$$s/windows KXDBMAN_COMMON_APPDATA=$$s/ProgramData \
              KXDBMAN_APPDATA=$$s/AppData KXDBMAN_TEMP=$$s/temp
KX_MAKE_SETTINGS = mkdir -p $$s/windows $$s/ProgramData $$s/AppData $$s/temp

# A temporary settings folder per run; wine's daemons are stopped whatever the result.
test-native test-native-asan test-win32: test-%: %
	@s=$$(mktemp -d "$${TMPDIR:-/tmp}/kxdbman-settings.XXXXXX") && $(KX_MAKE_SETTINGS); \
	rc=0; env $(KX_SETTINGS) ctest --test-dir $(BUILD)/$* --output-on-failure -j $(JOBS) --timeout 600 || rc=$$?; \
	if [ "$*" = win32 ]; then WINEPREFIX=$(abspath $(BUILD))/win32/wineprefix wineserver -k 2>/dev/null || true; fi; \
	rm -rf "$$s"; exit $$rc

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
	@s=$(abspath $(BUILD))/demo-settings && $(KX_MAKE_SETTINGS) && \
	env $(KX_SETTINGS) tools/kxdb/tour.sh $(BUILD)/native/bin/kxdb $(BUILD)/demo

# dist/KxDBMan-<version>-win32.zip (with its .sha256): the DLL, its import
# libraries, .def, header, kxdb.exe, README and licence, and their checksums.
dist: win32
	@mkdir -p dist && rm -f dist/KxDBMan-*-win32.zip dist/KxDBMan-*-win32.zip.sha256
	cp $(BUILD)/win32/dist/KxDBMan-*-win32.zip $(BUILD)/win32/dist/KxDBMan-*-win32.zip.sha256 dist/
	@cd dist && sha256sum -c KxDBMan-*-win32.zip.sha256

# The native library, header, kxdbman.pc, kxdb with its manual page and bash
# completion under PREFIX (sudo for a system folder).
PREFIX ?= /usr/local
install: native
	cmake --install $(BUILD)/native --prefix $(PREFIX)

# dist/kxdbman_<version>_<arch>.deb: `sudo apt install ./dist/kxdbman_*.deb`.
deb: native
	@rm -rf $(BUILD)/native/package && mkdir -p dist
	cd $(BUILD)/native && cpack -G DEB -B $(abspath $(BUILD))/native/package
	cp $(BUILD)/native/package/kxdbman_*.deb dist/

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
FUZZ_TARGETS := avi_file wav_tags data_base profile system_time avi_repair dmipc_record net_reply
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

# The long pack soak on both builds: SOAK_PACKS packs while a recorder process
# appends SOAK_RECORDS records and a reader process queries (make test runs a
# short form of it).
SOAK_PACKS ?= 1000
SOAK_RECORDS ?= 100000
soak: native win32
	KX_SOAK_PACKS=$(SOAK_PACKS) KX_SOAK_RECORDS=$(SOAK_RECORDS) \
	  $(BUILD)/native/bin/kx_maintenance_tests --gtest_filter='PackSoak.*' 2>/dev/null | grep -E '^soak:|OK|FAILED'
	KX_SOAK_PACKS=$(SOAK_PACKS) KX_SOAK_RECORDS=$(SOAK_RECORDS) WINEDEBUG=-all \
	  cmake/wine-run.sh $(abspath $(BUILD))/win32/wineprefix $(BUILD)/win32/bin/kx_maintenance_tests.exe \
	  --gtest_filter='PackSoak.*' 2>/dev/null | grep -E '^soak:|OK|FAILED'; \
	rc=$$?; WINEPREFIX=$(abspath $(BUILD))/win32/wineprefix wineserver -k 2>/dev/null; exit $$rc

clean:
	rm -rf $(BUILD)

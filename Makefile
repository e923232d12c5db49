# Entry points for people and CI. Every target installs what it needs first.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

FUZZ_SECONDS ?= 60

# Where `make install` puts tessaro (PREFIX/bin), the VST plug-in (VSTDIR),
# the LV2 bundle (LV2DIR/Tessaro_v2.lv2), the CLAP plug-in
# (CLAPDIR/Tessaro_v2.clap) and the VST3 bundle (VST3DIR/Tessaro_v2.vst3);
# DESTDIR is prepended to all of them, for staging.
PREFIX ?= $(HOME)/.local
VSTDIR ?= $(HOME)/.vst
LV2DIR ?= $(HOME)/.lv2
CLAPDIR ?= $(HOME)/.clap
VST3DIR ?= $(HOME)/.vst3
DESTDIR ?=

# The Windows build: cross-compiled with mingw-w64, run under wine.
WINBUILD ?= $(BUILD)-win
WINE ?= /usr/lib/wine/wine64

.PHONY: setup configure build test check tsan fuzz demo bench install uninstall clean windows test-windows

setup:
	@./scripts/setup

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
# The leak checker does not take threads' TLS as roots (use_tls=0): walking
# it, its tracer dies (a fault of the sanitizer's run-time) at the exit of
# some command-line processes that load the plug-in; anything held only in
# TLS is then reported, never missed.
check: setup
	@cmake -S . -B $(BUILD)-check -G Ninja -DTESSARO_SANITIZE=ON -DTESSARO_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)-check -j $(JOBS)
	@cd $(BUILD)-check && LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:use_tls=0:print_suppressions=0 ctest --output-on-failure -j $(JOBS)

# The editor window opened and closed, automation and state loads (with a
# host thread reading the parameters and the latency meanwhile), and the
# display feed's rings, the CLAP build's state loads and reads beside its
# processing, and the VST3 build's controller changes and state loads beside
# its processing, each beside a processing thread under ThreadSanitizer:
# none may race the audio.
tsan: setup
	@cmake -S . -B $(BUILD)-tsan -G Ninja -DTESSARO_TSAN=ON -DTESSARO_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)-tsan -j $(JOBS) --target Tessaro_v2 Tessaro_v2_clap Tessaro_v2_vst3 x11_tests plugin_tests meters_tests metercontrols_tests clap_tests vst3_tests
	@cd $(BUILD)-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -j $(JOBS) \
	  -R '^(EditorWindow|EditorThreading|LatencyAnnouncementTest|StateLoadHoldTest|ReentrantHost|HostView[A-Za-z]*|FeedRing|FeedReplayTest|MeterFeed|ClapThreads|Vst3Threads)\.'

# The chunk reader under libFuzzer for FUZZ_SECONDS; findings land in fuzz-findings/.
fuzz: setup
	@cmake -S . -B $(BUILD)-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DTESSARO_FUZZ=ON -DTESSARO_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)-fuzz -j $(JOBS) --target chunk_fuzzer
	@mkdir -p $(BUILD)-fuzz/corpus fuzz-findings
	@$(BUILD)-fuzz/fuzz/chunk_fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=8192 -artifact_prefix=fuzz-findings/ \
	  $(BUILD)-fuzz/corpus fuzz/seeds

demo: build
	@$(BUILD)/tessaro demo demo-out.wav

bench: build
	@./scripts/setup --bench
	@for b in $(BUILD)/bench/*_bench; do "$$b" || exit 1; done

# SKIP_BUILD=1 installs what BUILD already holds (the install test does).
install: $(if $(SKIP_BUILD),,build)
	@BUILD="$(BUILD)" PREFIX="$(PREFIX)" VSTDIR="$(VSTDIR)" LV2DIR="$(LV2DIR)" CLAPDIR="$(CLAPDIR)" VST3DIR="$(VST3DIR)" DESTDIR="$(DESTDIR)" ./scripts/install install

uninstall:
	@PREFIX="$(PREFIX)" VSTDIR="$(VSTDIR)" LV2DIR="$(LV2DIR)" CLAPDIR="$(CLAPDIR)" VST3DIR="$(VST3DIR)" DESTDIR="$(DESTDIR)" ./scripts/install uninstall

# Tessaro_v2.dll and tessaro.exe for 64-bit Windows. The static libraries
# they link are cross-built once into $(WINBUILD)/deps; the editor's pictures
# come from the Linux build's artwork tool.
windows: configure
	@./scripts/setup --windows
	@DEPS=$(CURDIR)/$(WINBUILD)/deps JOBS=$(JOBS) ./scripts/build-windows-deps
	@cmake --build $(BUILD) -j $(JOBS) --target tessaro_artwork
	@cmake -S . -B $(WINBUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake \
	  -DTESSARO_DEPS=$(CURDIR)/$(WINBUILD)/deps/prefix -DTESSARO_ARTWORK_TOOL=$(CURDIR)/$(BUILD)/tools/tessaro_artwork \
	  -DTESSARO_WINE=$(WINE) -DTESSARO_REFERENCE_TOOL=$(CURDIR)/$(BUILD)/tests/windows_reference \
	  -DTESSARO_LINUX_PLUGIN=$(CURDIR)/$(BUILD)/Tessaro_v2.so -DTESSARO_LINUX_CLI=$(CURDIR)/$(BUILD)/tessaro \
	  $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(WINBUILD) -j $(JOBS)

# The host-level tests, the render comparison with the Linux build and the
# editor in a window, all under wine.
test-windows: windows
	@cmake --build $(BUILD) -j $(JOBS) --target Tessaro_v2 tessaro windows_reference
	@cd $(WINBUILD) && ctest --output-on-failure

clean:
	@rm -rf $(BUILD) $(BUILD)-check $(BUILD)-tsan $(BUILD)-fuzz $(WINBUILD)

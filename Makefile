# Korvane's two entry points: `make run` (the demo, or ROM=path/to/game.vb) and `make test`.
# Each does all set-up itself: packages, configure, build. `make run` and `make install` need
# only the player's packages and build only the program and the demo cartridge.

BUILD_DIR ?= build
ASAN_BUILD_DIR ?= build-asan
CORE_BUILD_DIR ?= build-core
TSAN_BUILD_DIR ?= build-tsan
CLANG ?= clang++-14
JOBS ?= $(shell nproc)
ROM ?= $(BUILD_DIR)/demo/korvane-demo.vb
ARGS ?=
FUZZ_SECONDS ?= 60
FUZZ_TEST_SECONDS ?= 45
SOAK_FRAMES ?= 90000
PREFIX ?= /usr/local

# A make value as one shell word, whatever spaces or quotes it holds.
shell_word = '$(subst ','\'',$(1))'

CMAKE_CONFIGURE = cmake -G Ninja -S . -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: setup setup-player build-player install build run test test-plain test-sanitize test-fuzz fuzz soak format format-check bench clean
.PHONY: test-core-only test-tsan

setup:
	@bash scripts/setup

setup-player:
	@bash scripts/setup player

build: setup
	@$(CMAKE_CONFIGURE) -B $(BUILD_DIR) -DKORVANE_WERROR=ON >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Only what playing needs: the program and the demo cartridge (with the assembler that
# makes it), not the tests, benchmarks or fuzzers.
build-player: setup-player
	@$(CMAKE_CONFIGURE) -B $(BUILD_DIR) -DKORVANE_WERROR=ON >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target korvane korvane_demo

run: build-player
	@$(BUILD_DIR)/cli/korvane $(call shell_word,$(ROM)) $(ARGS)

# The program, the demo cartridge, a desktop entry with its icon and the manual page under
# PREFIX (default /usr/local).
install: build-player
	@cmake --install $(BUILD_DIR) --prefix $(call shell_word,$(PREFIX))

# Everything CI (.ci/run) checks, cheapest first: the formatting and the source lists, the
# plain build and its tests, the core alone, the clang build with ThreadSanitizer, the
# sanitizer build, the soak run and the bounded fuzz run.
test: format-check test-plain test-core-only test-tsan test-sanitize soak test-fuzz

test-plain: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

test-sanitize: setup
	@$(CMAKE_CONFIGURE) -B $(ASAN_BUILD_DIR) -DKORVANE_WERROR=ON -DKORVANE_SANITIZE=ON -DKORVANE_BENCHMARKS=OFF >/dev/null
	@cmake --build $(ASAN_BUILD_DIR) -j $(JOBS)
	@cd $(ASAN_BUILD_DIR) && \
	  ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# The core alone, without SDL or any other library of the front end: it must build by itself
# (KORVANE_CORE_ONLY) and pass its tests there.
test-core-only: setup
	@$(CMAKE_CONFIGURE) -B $(CORE_BUILD_DIR) -DKORVANE_WERROR=ON -DKORVANE_CORE_ONLY=ON >/dev/null
	@cmake --build $(CORE_BUILD_DIR) -j $(JOBS)
	@cd $(CORE_BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# Everything built with clang (the code must build with both compilers) and
# ThreadSanitizer; the front end's tests run under it, for its threads: the console reader's
# lock-free channel, the audio ring buffer, the signal handling. The golden, demo, window and
# controller runs are left to the other builds: they test the single-threaded machine at
# length (and the controller run's X server is gone once it ends, while SDL's video stays
# connected to it in the one process these tests share), and so is the bound on how soon Ctrl-C ends a scripted debugging session (ThreadSanitizer holds a
# signal back until the program's next synchronising call, which takes longer than the bound).
test-tsan: setup
	@$(CMAKE_CONFIGURE) -B $(TSAN_BUILD_DIR) -DCMAKE_CXX_COMPILER=$(CLANG) -DKORVANE_WERROR=ON -DKORVANE_TSAN=ON -DKORVANE_BENCHMARKS=OFF >/dev/null
	@cmake --build $(TSAN_BUILD_DIR) -j $(JOBS)
	@cd $(TSAN_BUILD_DIR) && TSAN_OPTIONS=halt_on_error=1 \
	  ./cli/korvane_cli_tests --gtest_brief=1 --gtest_filter='-*Golden*:DemoTest.*:WindowRun.*:ControllerRun.*:ScriptedDebugging.StreamingLinesLongStepsAndBlockedOutputNeverDeafenCtrlC'

# Every fuzz target at once, one process each, for FUZZ_SECONDS; a finding fails the run.
fuzz: setup
	@bash fuzz/run $(FUZZ_SECONDS)

# The bounded fuzz step of `make test`, its last.
test-fuzz: setup
	@bash fuzz/run $(FUZZ_TEST_SECONDS)

# Thirty emulated minutes of one cartridge (about three minutes of wall time), its resident
# memory sampled for growth; a step of `make test`, before the bounded fuzz run.
soak: build
	@KORVANE=$(BUILD_DIR)/cli/korvane bash scripts/soak $(SOAK_FRAMES)

bench: build
	@bash bench/run

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

# The code must be formatted as .clang-format says (`make format` fixes it), and every source
# file must be listed in CMake.
format-check: setup
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
	@bash scripts/check-sources

clean:
	@rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR) $(CORE_BUILD_DIR) $(TSAN_BUILD_DIR)

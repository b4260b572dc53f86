# Convenience front end over CMake.
BUILD     ?= build
ASAN      ?= build-asan
FUZZ      ?= build-fuzz
FUZZ_SECONDS ?= 60
DEMO      ?= build-demo
DEB       ?= build-deb
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=

.PHONY: all configure test test-asan fuzz demo demo-call bench install deb format clean

all: $(BUILD)/wardex

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)

configure: $(BUILD)/CMakeCache.txt

$(BUILD)/wardex: configure FORCE
	cmake --build $(BUILD) -j $(JOBS)

FORCE:

# Build everything and run every test.
test: configure
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan:
	cmake -S . -B $(ASAN) -DWARDEX_SANITIZE=ON -DWARDEX_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(ASAN) -j $(JOBS)
	ctest --test-dir $(ASAN) --output-on-failure -j $(JOBS)

# The libFuzzer targets (clang), each run for FUZZ_SECONDS; fails on any
# crash, broken invariant or hang.
fuzz:
	cmake -S . -B $(FUZZ) -DCMAKE_CXX_COMPILER=clang++ -DWARDEX_FUZZ=ON -DWARDEX_TESTS=OFF \
	  -DWARDEX_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(FUZZ) -j $(JOBS)
	sh fuzz/run.sh $(FUZZ) $(FUZZ_SECONDS)

# Run the door on the bundled example in local mode (COM4 carries no call
# here). The door alone is built, in a folder of its own with the tests and
# the benchmarks left out, so the demo needs neither GoogleTest nor Google
# Benchmark.
demo:
	cmake -S . -B $(DEMO) -DWARDEX_TESTS=OFF -DWARDEX_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(DEMO) -j $(JOBS) --target wardex
	cd examples && $(abspath $(DEMO))/wardex 4; echo "wardex exit code: $$?"

# A whole call without a modem: the door and the caller's terminal side by
# side in tmux, the caller bridged to COM2 by socat over loopback TCP.
# Needs root (the caller's pty stands at /dev/ttyS1 in a private /dev),
# tmux, socat and unshare.
demo-call: all
	sh scripts/demo-call.sh $(BUILD)/wardex

# The emulator's and the password check's figures in-process, then the
# built door's on ptys, then many telnet callers at once on loopback.
bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target wardex_bench wardex_process_bench wardex_callers_bench
	$(BUILD)/wardex_bench
	$(BUILD)/wardex_process_bench
	$(BUILD)/wardex_callers_bench

install: all
	cmake --install $(BUILD)

# The Debian package, built hardened in a folder of its own without the
# tests, then checked as a sysop would find it (scripts/check-package.sh).
deb:
	cmake -S . -B $(DEB) -DWARDEX_TESTS=OFF -DWARDEX_BENCH=OFF -DWARDEX_HARDEN=ON $(CMAKE_ARGS)
	cmake --build $(DEB) -j $(JOBS)
	rm -f $(DEB)/wardex_*.deb
	cd $(DEB) && cpack -G DEB
	sh scripts/check-package.sh $(DEB)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ) $(DEMO) $(DEB)

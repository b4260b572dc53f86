# Convenience front end over CMake. Each target first installs what it
# needs from Debian (scripts/install-deps.sh), or says which apt-get line
# to run; a build folder counts as configured once CMake has written its
# Makefile, so a configure that failed runs again on the next make.
BUILD     ?= build
ASAN      ?= build-asan
FUZZ      ?= build-fuzz
FUZZ_SECONDS ?= 60
DEMO      ?= build-demo
DEB       ?= build-deb
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=

DEPS      = sh scripts/install-deps.sh
# SKIPS=fail makes a skipped test fail the run (CI, where all is installed).
SKIPS     ?= report

.PHONY: all configure test test-asan fuzz demo demo-call bench install deb format clean FORCE

all: $(BUILD)/wardex

# The main build folder holds the tests: configuring it needs GoogleTest,
# not the programs the tests run.
$(BUILD)/Makefile:
	$(DEPS) all
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)

configure: $(BUILD)/Makefile

$(BUILD)/wardex: configure FORCE
	cmake --build $(BUILD) -j $(JOBS)

FORCE:

# Build everything and run every test; the last line counts the tests
# skipped here and says what each one lacked.
test:
	$(DEPS) test
	$(MAKE) --no-print-directory configure
	cmake --build $(BUILD) -j $(JOBS)
	sh scripts/run-tests.sh $(BUILD) $(JOBS) $(SKIPS)

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
$(ASAN)/Makefile:
	cmake -S . -B $(ASAN) -DWARDEX_SANITIZE=ON -DWARDEX_BENCH=OFF $(CMAKE_ARGS)

test-asan:
	$(DEPS) test
	$(MAKE) --no-print-directory $(ASAN)/Makefile
	cmake --build $(ASAN) -j $(JOBS)
	sh scripts/run-tests.sh $(ASAN) $(JOBS) $(SKIPS)

# The libFuzzer targets (clang), each run for FUZZ_SECONDS; fails on any
# crash, broken invariant or hang.
$(FUZZ)/Makefile:
	cmake -S . -B $(FUZZ) -DCMAKE_CXX_COMPILER=clang++ -DWARDEX_FUZZ=ON -DWARDEX_TESTS=OFF \
	  -DWARDEX_BENCH=OFF $(CMAKE_ARGS)

fuzz:
	$(DEPS) fuzz
	$(MAKE) --no-print-directory $(FUZZ)/Makefile
	cmake --build $(FUZZ) -j $(JOBS)
	sh fuzz/run.sh $(FUZZ) $(FUZZ_SECONDS)

# Run the door on the bundled example in local mode (COM4 carries no call
# here). The door alone is built, in a folder of its own with the tests and
# the benchmarks left out, so the demo needs neither GoogleTest nor Google
# Benchmark.
$(DEMO)/Makefile:
	cmake -S . -B $(DEMO) -DWARDEX_TESTS=OFF -DWARDEX_BENCH=OFF $(CMAKE_ARGS)

$(DEMO)/wardex: FORCE
	$(DEPS) demo
	$(MAKE) --no-print-directory $(DEMO)/Makefile
	cmake --build $(DEMO) -j $(JOBS) --target wardex

demo: $(DEMO)/wardex
	cd examples && $(abspath $(DEMO))/wardex 4; echo "wardex exit code: $$?"

# A whole call without a modem: the door and the caller's terminal side by
# side in tmux, the caller bridged to COM2 by socat over loopback TCP.
# Needs root (the caller's pty stands at /dev/ttyS1 in a private /dev),
# tmux, socat and unshare; the door is the demo's.
demo-call: $(DEMO)/wardex
	$(DEPS) demo-call
	sh scripts/demo-call.sh $(DEMO)/wardex

# The emulator's and the password check's figures in-process, then the
# built door's on ptys, then many telnet callers at once on loopback, then
# calls through HAProxy beside calls straight to a node, an Enter beside a
# key on raw and telnet lines, then callers who
# connect and leave with and without a hash file. They are built
# in the tests' folder, configured again so that a folder made before
# Google Benchmark was installed takes it now. Each program runs whatever
# the one before it gave; the run fails when any of them had a figure it
# could not measure, and names those programs last.
BENCH_PROGRAMS = wardex_bench wardex_process_bench wardex_callers_bench wardex_balancer_bench \
  wardex_enter_bench wardex_leave_bench

bench:
	$(DEPS) bench
	cmake -S . -B $(BUILD) -DWARDEX_BENCH=ON $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS) --target $(BENCH_PROGRAMS)
	@failed=; for p in $(BENCH_PROGRAMS); do \
	  echo "== $(BUILD)/$$p"; $(BUILD)/$$p || failed="$$failed $$p"; done; \
	if [ -n "$$failed" ]; then echo "make bench: not all measured:$$failed (see NOT MEASURED above)"; \
	  exit 1; fi

install: all
	cmake --install $(BUILD)

# The Debian package, built hardened in a folder of its own without the
# tests, then checked as a sysop would find it (scripts/check-package.sh).
$(DEB)/Makefile:
	cmake -S . -B $(DEB) -DWARDEX_TESTS=OFF -DWARDEX_BENCH=OFF -DWARDEX_HARDEN=ON $(CMAKE_ARGS)

deb:
	$(DEPS) deb
	$(MAKE) --no-print-directory $(DEB)/Makefile
	cmake --build $(DEB) -j $(JOBS)
	rm -f $(DEB)/wardex_*.deb
	cd $(DEB) && cpack -G DEB
	sh scripts/check-package.sh $(DEB)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ) $(DEMO) $(DEB)

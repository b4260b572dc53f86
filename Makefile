# Convenience front end over CMake.
BUILD     ?= build
ASAN      ?= build-asan
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=

.PHONY: all configure test test-asan demo bench install format clean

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

# Run the door on the bundled example in local mode (COM4 carries no call here).
demo: all
	cd examples && ../$(BUILD)/wardex 4; echo "wardex exit code: $$?"

bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target wardex_bench
	$(BUILD)/wardex_bench

install: all
	cmake --install $(BUILD)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(ASAN)

# The README's commands: `make run` shows the clock, `make test` installs, builds and tests.
SANITIZE ?= 0
JOBS ?= $(shell nproc)
ifeq ($(SANITIZE),1)
BUILD_DIR ?= build-asan
CMAKE_FLAGS = -DSANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
else
BUILD_DIR ?= build
CMAKE_FLAGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo
endif

.PHONY: all deps configure build run test bench fuzz clean

all: build

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/sorvel $(ARGS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: build
	@set -e; for b in $$(cat $(BUILD_DIR)/bench-list.txt); do echo "== $$b"; $(BUILD_DIR)/$$b; done

# libFuzzer with ASan and UBSan (clang 16, installed here, not by `make test`): builds every
# target of tests/fuzz and runs each FUZZ_SECONDS on a copy of its corpus (FUZZ_TARGETS picks some).
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
FUZZ_DIR ?= build-fuzz
fuzz:
	scripts/install-deps --fuzz
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DFUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets
	scripts/fuzz $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf build build-asan build-fuzz

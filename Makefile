# Thin wrappers over scripts/, CMake and CTest. Every target installs what is
# missing first, so a fresh Debian 12 machine needs nothing else.
BUILD_DIR ?= build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test bench fuzz clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS); fi

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/bin/wanderkin-backend

test: build
	bash scripts/run-tests.sh $(BUILD_DIR)

bench: build
	bash bench/run.sh $(BUILD_DIR)

fuzz: deps
	bash scripts/fuzz.sh

clean:
	rm -rf $(BUILD_DIR)

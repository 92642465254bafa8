# Thin wrapper over CMake. `make demo` builds (Release) and imports the bundled
# examples into a scratch book; `make test` builds (Debug) and runs every test.
JOBS ?= $(shell nproc)
CXX_COMPILER ?= g++
WERROR ?= OFF
CMAKE_EXTRA ?=
DEMO_DIR ?= build/demo

.PHONY: all deps release debug demo test test-asan clean

all: release

deps:
	@tools/install-deps.sh

release: deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
	    -DCMAKE_CXX_COMPILER=$(CXX_COMPILER) -DMOXBOOK_WERROR=$(WERROR) $(CMAKE_EXTRA)
	cmake --build build/release -j $(JOBS)

debug: deps
	cmake -S . -B build/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	    -DCMAKE_CXX_COMPILER=$(CXX_COMPILER) -DMOXBOOK_WERROR=$(WERROR) $(CMAKE_EXTRA)
	cmake --build build/debug -j $(JOBS)

demo: release
	rm -rf $(DEMO_DIR) && mkdir -p $(DEMO_DIR)
	build/release/app/moxbook $(DEMO_DIR)/opening.book $(wildcard examples/*.pgn)

test: debug
	ctest --test-dir build/debug --output-on-failure -j $(JOBS)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	    -DCMAKE_CXX_COMPILER=$(CXX_COMPILER) -DMOXBOOK_WERROR=$(WERROR) \
	    -DMOXBOOK_SANITIZE=ON -DMOXBOOK_BENCH=OFF $(CMAKE_EXTRA)
	cmake --build build/asan -j $(JOBS)
	ctest --test-dir build/asan --output-on-failure -j $(JOBS)

clean:
	rm -rf build

# Thin wrapper over CMake. `make demo` builds the tools (Release, without
# tests and benchmarks) and imports the bundled examples into a scratch book;
# `make test` builds (Debug) and runs every test.
JOBS ?= $(shell nproc)
CXX_COMPILER ?= g++
WERROR ?= OFF
CMAKE_EXTRA ?=
DEMO_DIR ?= build/demo
PREFIX ?= /usr/local

# The Debian packages each build needs (tools/install-deps.sh); clang only
# where it compiles.
DEPS_COMPILER := $(if $(findstring clang,$(CXX_COMPILER)),clang)
CONFIGURE = cmake -G Ninja -DCMAKE_CXX_COMPILER=$(CXX_COMPILER) -DMOXBOOK_WERROR=$(WERROR)

.PHONY: all release debug demo test test-asan bench bench-big perft-full install package clean

all: release

# The tools alone: no test or benchmark is built, and their packages are not
# even looked for.
release:
	@tools/install-deps.sh build $(DEPS_COMPILER)
	$(CONFIGURE) -S . -B build/release -DCMAKE_BUILD_TYPE=Release \
	    -DMOXBOOK_TESTS=OFF -DMOXBOOK_BENCH=OFF \
	    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON $(CMAKE_EXTRA)
	cmake --build build/release -j $(JOBS)

debug:
	@tools/install-deps.sh test $(DEPS_COMPILER)
	$(CONFIGURE) -S . -B build/debug -DCMAKE_BUILD_TYPE=Debug $(CMAKE_EXTRA)
	cmake --build build/debug -j $(JOBS)

demo: release
	rm -rf $(DEMO_DIR) && mkdir -p $(DEMO_DIR)
	build/release/bin/moxbook $(DEMO_DIR)/opening.book $(wildcard examples/*.pgn)
	@echo
	@echo "Look into the book it made: the moves it has after 1. e4 e5"
	@echo "build/release/bin/moxbook-info $(DEMO_DIR)/opening.book e4 e5"
	@echo "or on a board in a web browser, at the address it prints:"
	@echo "build/release/bin/moxbook-info --serve $(DEMO_DIR)/opening.book"

# Every test; then why each skipped test skipped.
test: debug
	@status=0; ctest --test-dir build/debug --output-on-failure -j $(JOBS) || status=$$?; \
	    tools/skip_reasons.sh build/debug; exit $$status

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan:
	@tools/install-deps.sh test $(DEPS_COMPILER)
	$(CONFIGURE) -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug \
	    -DMOXBOOK_SANITIZE=ON -DMOXBOOK_BENCH=OFF $(CMAKE_EXTRA)
	cmake --build build/asan -j $(JOBS)
	@status=0; ctest --test-dir build/asan --output-on-failure -j $(JOBS) || status=$$?; \
	    tools/skip_reasons.sh build/asan; exit $$status

# The micro-benchmarks (Release): build/bench/bench/*_bench.
bench:
	@tools/install-deps.sh test $(DEPS_COMPILER)
	$(CONFIGURE) -S . -B build/bench -DCMAKE_BUILD_TYPE=Release \
	    -DMOXBOOK_TESTS=OFF -DMOXBOOK_BENCH=ON $(CMAKE_EXTRA)
	cmake --build build/bench -j $(JOBS)

# Big books built and timed against cat (tools/bench_big.sh; BENCH_BIG_ARGS
# for its options, "-q" say).
bench-big:
	@tools/install-deps.sh test $(DEPS_COMPILER)
	JOBS=$(JOBS) tools/bench_big.sh $(BENCH_BIG_ARGS)

# Every position of the shared perft tables to depth 5 (Release; long).
perft-full:
	@tools/install-deps.sh test $(DEPS_COMPILER)
	$(CONFIGURE) -S . -B build/perft -DCMAKE_BUILD_TYPE=Release -DMOXBOOK_BENCH=OFF $(CMAKE_EXTRA)
	cmake --build build/perft -j $(JOBS) --target chess_perft_full
	MOXBOOK_PERFT_FULL=1 build/perft/chess/chess_perft_full

# The tools, man pages and completions under $(DESTDIR)$(PREFIX).
install: release
	DESTDIR="$(DESTDIR)" cmake --install build/release --prefix "$(PREFIX)"

# A Debian package of the release build, written to build/package/.
package: release
	@tools/install-deps.sh package
	rm -f build/package/*.deb
	cpack --config build/release/CPackConfig.cmake -B build/package

clean:
	rm -rf build

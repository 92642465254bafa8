#!/usr/bin/env bash
# Runs every example of the README, the other documents and the man pages as
# the shell session it shows, and checks each --help against its man page:
# builds the programs and the docs test in BUILD (build/debug by default) and
# runs `ctest -L docs` there. Fails naming the file and line of the first
# difference in each document.
#
#   tools/check_docs.sh [BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/debug}
tools/install-deps.sh test
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug
fi
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target docs_tests moxbook moxbook-info moxbook-polyglot
ctest --test-dir "$build" -L docs --output-on-failure

#!/usr/bin/env bash
# Installs the Debian packages that one or more purposes need, when missing.
#
#   tools/install-deps.sh [PURPOSE ...]        (no purpose: build)
#
#   build    the compiler, CMake, Ninja, the compression libraries, and the
#            JSON library and web server library of moxbook-info (--json,
#            --serve): enough to build the tools (make demo)
#   test     build, and GoogleTest, Google Benchmark (make test builds the
#            benchmarks too), the programs the tests run: the compressors,
#            man with groff for the check of the man pages, polyglot, the
#            second opinion on the polyglot book export and import, strace,
#            which shows the book synced, pgn-extract, which the README's
#            and man pages' examples pipe games from (the docs test), and
#            python3-jsonschema, which checks moxbook-info's JSON against its
#            schema
#   clang    the clang compiler with its sanitizer and fuzzer run-times
#            (a build with CXX_COMPILER=clang++, make test-asan), and
#            clang-format (tools/check_format.sh)
#   fuzz     build and clang: the libFuzzer targets (tools/run_fuzzers.sh)
#   browser  Chromium, for the explorer's test in a real browser (its npm
#            packages are installed by tests/browser/install.sh)
#   package  build, and what CPack needs for the .deb and its Depends line
#            (dpkg-shlibdeps from dpkg-dev, file)
set -euo pipefail

build=(cmake ninja-build g++ pkg-config zlib1g-dev libbz2-dev liblzma-dev libzstd-dev
    nlohmann-json3-dev libcpp-httplib-dev)
test=(libgtest-dev libgmock-dev libbenchmark-dev gzip bzip2 xz-utils zstd man-db groff-base polyglot strace
    pgn-extract python3 python3-jsonschema)
clang=(clang libclang-rt-dev clang-format)
package=(dpkg-dev file gzip)
# Node.js's own builds bring npm along; Debian's come as two packages.
browser=(chromium nodejs)
command -v npm >/dev/null || browser+=(npm)

purposes=("$@")
[ ${#purposes[@]} -gt 0 ] || purposes=(build)
packages=()
for purpose in "${purposes[@]}"; do
    case $purpose in
        build) packages+=("${build[@]}") ;;
        test) packages+=("${build[@]}" "${test[@]}") ;;
        clang) packages+=("${clang[@]}") ;;
        fuzz) packages+=("${build[@]}" "${clang[@]}") ;;
        package) packages+=("${build[@]}" "${package[@]}") ;;
        browser) packages+=("${browser[@]}") ;;
        *)
            echo "install-deps.sh: unknown purpose \"$purpose\" (build, test, clang, fuzz, package, browser)" >&2
            exit 2
            ;;
    esac
done

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"

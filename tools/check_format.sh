#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from what .clang-format makes of
# it, naming each such file. With --fix, formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=(--dry-run -Werror)
[ "${1:-}" = --fix ] && mode=(-i)
command -v clang-format >/dev/null || {
    echo "check_format.sh: clang-format is missing (tools/install-deps.sh clang)" >&2
    exit 2
}
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.cc' '*.hpp')
[ ${#files[@]} -gt 0 ] || exit 0
clang-format "${mode[@]}" "${files[@]}"

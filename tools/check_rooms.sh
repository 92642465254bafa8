#!/usr/bin/env bash
# Fails when a room includes a room it may not use, another room's internal/
# headers, or a system header outside platform/.
#
# The rooms and their arrows (a room may use the rooms after its arrow, only
# through the headers at their top; ARCHITECTURE.md draws the map):
#
#   platform/                  the standard library and the system, nothing of ours
#   chess/     -> platform
#   pgn/       -> chess, platform
#   book/      -> chess, platform
#   polyglot/  -> chess, platform
#   cli/       -> book, chess, platform            what the three programs share
#   import/    -> cli, book, pgn, chess, platform  moxbook
#   info/      -> cli, book, polyglot, chess, platform      moxbook-info
#   polyglot_tool/ -> cli, book, polyglot, chess, platform  moxbook-polyglot
#
# tests/, bench/ and fuzz/ may use every room. The tests of a program's room
# may also use import/, whose importer makes their fixture books.
#
# System headers (<unistd.h>, <fcntl.h>, <poll.h>, <dirent.h>, <signal.h>,
# <csignal>, <sys/...>) stand in platform/ only. Test code is exempt: tests/,
# bench/, fuzz/, *_test.cpp and the test helpers beside them (*test_util*,
# *test_support*), which make the hostile worlds a test needs (closed
# streams, FIFOs, limits, child processes, signals) and are no part of a
# program.
set -u
cd "$(dirname "$0")/.."
rooms="platform chess pgn book polyglot cli import info polyglot_tool"
programs="cli|import|info|polyglot_tool"
fail=0

is_test_file() {
    case "$1" in
        tests/* | bench/* | fuzz/* | *_test.cpp | *test_util* | *test_support*) return 0 ;;
    esac
    return 1
}

# The C++ files of room $1: production code only with $2 = production.
room_files() {
    local f
    for f in $(find "$1" -name '*.h' -o -name '*.cpp' -o -name '*.h.in' | sort); do
        if [ "${2:-all}" = production ] && is_test_file "$f"; then continue; fi
        echo "$f"
    done
}

# Fails when a file of room $1 includes a header of a room in $2.
deny() {
    local files
    files=$(room_files "$1" "${3:-all}")
    [ -n "$files" ] || return 0
    # shellcheck disable=SC2086
    grep -nHE "^\s*#\s*include\s*\"($2)/" $files && fail=1
    return 0
}

deny platform "chess|pgn|book|polyglot|$programs"
deny chess "pgn|book|polyglot|$programs"
deny pgn "book|polyglot|$programs"
deny book "pgn|polyglot|$programs"
deny polyglot "pgn|book|$programs"
deny cli "pgn|polyglot|import|info|polyglot_tool"
deny import "polyglot|info|polyglot_tool"
deny info "pgn|polyglot_tool"
deny info "import" production
deny polyglot_tool "pgn|info"
deny polyglot_tool "import" production
for r in $rooms; do
    others=$(printf '%s\n' $rooms | grep -vx "$r" | paste -sd'|')
    grep -rnE "#include \"($others)/internal/" "$r" && fail=1
done

# System headers in production code outside platform/.
system_headers='unistd\.h|fcntl\.h|poll\.h|dirent\.h|signal\.h|csignal|sys/[^>]*'
for r in $rooms; do
    [ "$r" = platform ] && continue
    for f in $(room_files "$r" production); do
        grep -nHE "^\s*#\s*include\s*<($system_headers)>" "$f" && fail=1
    done
done
exit $fail

#!/usr/bin/env bash
# Times moxbook and moxbook-info on big books, each figure as a ratio to
# `cat BOOK >/dev/null` timed in the same run (the page cache warm), so that
# the load of the machine reaches both alike.
#
#   tools/bench_big.sh [-n RUNS] [-s SIZES] [-o OLD_BIN_DIR] [-d DIR] [-q]
#
# Builds the tools and the game generator (bench/big_book_games.cpp) in
# build/bench-big (Release), then for each size (MB; default "583 1750
# full", "full" being a book grown until it meets its size limit of
# 2147483647 bytes) a book from seeded random games behind knight-move
# prefixes, imported with -DEPTH 300 (each copy a subtree of its own), and
# times on it:
#   - append: 100 new games (-DEPTH 300) into a copy of the book, beside
#     the same games into an empty book (not on the full book, which takes
#     no more);
#   - open: `moxbook BOOK` alone (opens, checks, closes);
#   - moxbook-info BOOK e4, --fen (after 1. e4), BOOK (statistics) and
#     --check; -q leaves out --fen and --check, the longest (and, on an
#     older build given with -o, perhaps very long).
# With -o, the same is timed for the moxbook and moxbook-info in
# OLD_BIN_DIR (today's build, say), in alternation with the new ones.
# Each command runs RUNS times (default 3); the table has the medians.
# The books go to DIR (default build/bench-big/books) and are deleted at
# the end; they need about twice the largest size of free disk.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=3
sizes="583 1750 full"
old=
dir=build/bench-big/books
quick=0
while getopts "n:s:o:d:q" opt; do
    case $opt in
        n) runs=$OPTARG ;;
        s) sizes=$OPTARG ;;
        o) old=$OPTARG ;;
        d) dir=$OPTARG ;;
        q) quick=1 ;;
        *) echo "usage: tools/bench_big.sh [-n RUNS] [-s SIZES] [-o OLD_BIN_DIR] [-d DIR] [-q]" >&2
           exit 2 ;;
    esac
done

cmake -G Ninja -S . -B build/bench-big -DCMAKE_BUILD_TYPE=Release -DMOXBOOK_TESTS=OFF \
    -DMOXBOOK_BENCH=ON >/dev/null
cmake --build build/bench-big -j "${JOBS:-4}" --target moxbook moxbook-info big_book_games >/dev/null
gen=build/bench-big/bench/big_book_games
new=build/bench-big/bin
mkdir -p "$dir"
trap 'rm -f "$dir"/*.book "$dir"/*.pgn' EXIT
trap 'exit 130' INT TERM

# Wall milliseconds of one run of a command, its output dropped.
millis() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}
median() { tr ' ' '\n' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf (b > 0 ? "%.2f" : "-"), a / (b > 0 ? b : 1)}'; }

# 100 games the books do not have, and an empty book's append of them.
"$gen" --seed 7001 --games 100 --plies 200 > "$dir/append.pgn"
fen_after_e4='rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1'
# Bytes of book per copy of a game at -DEPTH 300, from a small book.
"$gen" --seed 1 --games 1000 --copies 4000 | "$new/moxbook" "$dir/probe.book" -DEPTH 300 - >/dev/null
per_copy=$(($(stat -c %s "$dir/probe.book") / 4000))
rm -f "$dir/probe.book"

tools="new"
[ -n "$old" ] && tools="old new"
bin_of() { if [ "$1" = old ]; then echo "$old"; else echo "$new"; fi; }

printf '%-8s %-7s %-34s %9s %9s %8s\n' size tool case "ms" "cat ms" "× cat"
for size in $sizes; do
    book="$dir/big.book"
    rm -f "$book"
    if [ "$size" = full ]; then
        copies=$((2147483647 / per_copy + 40000))
    else
        copies=$((size * 1000000 / per_copy))
    fi
    "$gen" --seed 1 --games 1000 --copies "$copies" |
        "$new/moxbook" "$book" -DEPTH 300 - >/dev/null 2>&1 || true
    bytes=$(stat -c %s "$book")
    label="$((bytes / 1000000))MB"
    declare -A took=()
    cases="append empty open line stats"
    [ "$quick" = 1 ] || cases="$cases fen check"
    for ((r = 0; r < runs; r++)); do
        cat "$book" >/dev/null
        took[cat]+="$(millis cat "$book") "
        for tool in $tools; do
            bin=$(bin_of "$tool")
            for c in $cases; do
                case $c in
                    append)
                        [ "$size" = full ] && continue
                        # The copy on the disk first: else the run's sync
                        # would write the copy's pages, not the append's.
                        cp "$book" "$dir/copy.book"
                        sync "$dir/copy.book"
                        cat "$dir/copy.book" >/dev/null
                        took[$tool.$c]+="$(millis "$bin/moxbook" "$dir/copy.book" -DEPTH 300 "$dir/append.pgn") "
                        rm -f "$dir/copy.book" ;;
                    empty)
                        [ "$size" = full ] && continue
                        rm -f "$dir/empty.book"
                        took[$tool.$c]+="$(millis "$bin/moxbook" "$dir/empty.book" -DEPTH 300 "$dir/append.pgn") "
                        rm -f "$dir/empty.book" ;;
                    open) took[$tool.$c]+="$(millis "$bin/moxbook" "$book") " ;;
                    line) took[$tool.$c]+="$(millis "$bin/moxbook-info" "$book" e4) " ;;
                    stats) took[$tool.$c]+="$(millis "$bin/moxbook-info" "$book") " ;;
                    fen) took[$tool.$c]+="$(millis "$bin/moxbook-info" --fen "$fen_after_e4" "$book") " ;;
                    check) took[$tool.$c]+="$(millis "$bin/moxbook-info" --check "$book") " ;;
                esac
            done
        done
    done
    cat_ms=$(echo ${took[cat]} | median)
    for tool in $tools; do
        for c in $cases; do
            [ -n "${took[$tool.$c]:-}" ] || continue
            ms=$(echo ${took[$tool.$c]} | median)
            case $c in
                append) what="append 100 games (-DEPTH 300)" ;;
                empty) what="the same into an empty book" ;;
                open) what="open only (moxbook BOOK)" ;;
                line) what="moxbook-info BOOK e4" ;;
                stats) what="moxbook-info BOOK (statistics)" ;;
                fen) what="moxbook-info --fen (after 1. e4)" ;;
                check) what="moxbook-info --check" ;;
            esac
            extra=
            if [ "$c" = append ] && [ -n "${took[$tool.empty]:-}" ]; then
                extra="  ($(ratio "$ms" "$(echo ${took[$tool.empty]} | median)")× empty)"
            fi
            printf '%-8s %-7s %-34s %9s %9s %8s%s\n' "$label" "$tool" "$what" "$ms" "$cat_ms" \
                "$(ratio "$ms" "$cat_ms")" "$extra"
        done
    done
    unset took
    rm -f "$book"
done

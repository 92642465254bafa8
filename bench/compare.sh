#!/usr/bin/env bash
# Times moxbook against two common tools on the same PGN input, side by side:
# a book maker (polyglot make-book) and a validating PGN reader (pgn-extract).
#
#   bench/compare.sh [-n RUNS] [-b MOXBOOK] [PGN ...]
#
# Without PGN arguments it uses the opening-lines collection and the
# master-game files (concatenated 20 times) from ../shared/data. Each command
# runs RUNS times (default 5) in alternation; the table shows median wall
# seconds and the ratio of each peer's median to moxbook's. Every moxbook run
# builds a fresh book at the default depth of 15 plies; a second row times a
# repeated import into the book the first run left. Peak resident memory is
# measured with /usr/bin/time on the first input and on it repeated ten
# times, and split into anonymous and file-backed (mapped book) pages.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5
moxbook=build/release/app/moxbook
while getopts "n:b:" opt; do
    case $opt in
        n) runs=$OPTARG ;;
        b) moxbook=$OPTARG ;;
        *) echo "usage: $0 [-n RUNS] [-b MOXBOOK] [PGN ...]" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))

export PATH="$PATH:/usr/games"
need=()
command -v polyglot >/dev/null || need+=(polyglot)
command -v pgn-extract >/dev/null || need+=(pgn-extract)
[ -x /usr/bin/time ] || need+=(time)
command -v xz >/dev/null || need+=(xz-utils)
command -v bc >/dev/null || need+=(bc)
if [ ${#need[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${need[@]}"
fi
if [ ! -x "$moxbook" ]; then
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMOXBOOK_TESTS=OFF \
        -DMOXBOOK_BENCH=OFF >/dev/null
    cmake --build build/release --target moxbook >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

inputs=("$@")
if [ ${#inputs[@]} -eq 0 ]; then
    data=../shared/data/pgn
    if [ ! -d "$data" ]; then
        echo "no PGN given and $data is absent" >&2
        exit 2
    fi
    xz -dc "$data/openings/bjbraams_chessdb_198350_lines.pgn.xz" >"$work/opening-lines.pgn"
    cat "$data"/games/*.pgn >"$work/games1.pgn"
    for _ in $(seq 20); do cat "$work/games1.pgn"; done >"$work/master-games-x20.pgn"
    rm "$work/games1.pgn"
    inputs=("$work/opening-lines.pgn" "$work/master-games-x20.pgn")
fi

# The tool reads an argument that starts with "/" as an option, so every
# command runs inside the scratch folder on relative names.
moxbook=$(realpath "$moxbook")
names=()
for pgn in "${inputs[@]}"; do
    name=$(basename "$pgn")
    [ -e "$work/$name" ] || ln -s "$(realpath "$pgn")" "$work/$name"
    names+=("$name")
done
cd "$work"

# Wall seconds of one run of "$@", its output thrown away.
wall() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

median() { sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.3f", m}'; }

# Peak resident set in KiB of one run.
peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }

# Peak anonymous and file-backed resident KiB of one run, sampled from
# /proc every 20 ms: the file-backed part holds the book's mapped pages
# (and the program's own), the anonymous part everything the run allocates.
peak_split() {
    "$@" >/dev/null 2>&1 &
    local pid=$! anon=0 file=0 a f
    while kill -0 "$pid" 2>/dev/null; do
        a=$(awk '/^RssAnon:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
        f=$(awk '/^RssFile:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
        [ -n "$a" ] && [ "$a" -gt "$anon" ] && anon=$a
        [ -n "$f" ] && [ "$f" -gt "$file" ] && file=$f
        sleep 0.02
    done
    wait "$pid" || true
    echo "$anon $file"
}

ratio() { echo "$1 / $2" | bc -l; }

printf 'machine: %s cores, %s; medians of %s runs, wall seconds\n' "$(nproc)" "$(uname -sr)" "$runs"
printf '%-24s %8s %8s %9s %11s %10s %10s\n' input moxbook again polyglot pgn-extract \
    "poly/mox" "pgnx/mox"
for name in "${names[@]}"; do
    pgn=$name
    : >"$work/t.mox"; : >"$work/t.again"; : >"$work/t.poly"; : >"$work/t.pgnx"
    for _ in $(seq "$runs"); do
        rm -f book
        wall "$moxbook" book "$pgn" >>"$work/t.mox"
        if [ "$(stat -c %s book)" -le 1088 ]; then
            echo "moxbook added nothing from $pgn: no timing" >&2
            exit 1
        fi
        wall "$moxbook" book "$pgn" >>"$work/t.again"
        rm -f poly.bin
        wall polyglot make-book -pgn "$pgn" -bin poly.bin -max-ply 15 >>"$work/t.poly"
        wall pgn-extract -s -o /dev/null "$pgn" >>"$work/t.pgnx"
    done
    mox=$(median <"$work/t.mox")
    again=$(median <"$work/t.again")
    poly=$(median <"$work/t.poly")
    pgnx=$(median <"$work/t.pgnx")
    printf '%-24s %8s %8s %9s %11s %10.1f %10.1f\n' "$name" "$mox" "$again" "$poly" "$pgnx" \
        "$(ratio "$poly" "$mox")" "$(ratio "$pgnx" "$mox")"
done

# Memory: the first input once and ten times over, each into a fresh book.
pgn=${names[0]}
for _ in $(seq 10); do cat "$pgn"; done >"x10-$pgn"
printf '\n%-24s %10s %10s %10s %10s\n' "memory, fresh book" "PGN MB" "peak KiB" "anon KiB" \
    "file KiB"
for input in "$pgn" "x10-$pgn"; do
    rm -f book
    peak=$(peak_kib "$moxbook" book "$input")
    rm -f book
    read -r anon file < <(peak_split "$moxbook" book "$input")
    printf '%-24s %10s %10s %10s %10s\n' "$(basename "$input")" \
        "$(($(stat -L -c %s "$input") / 1000000))" "$peak" "$anon" "$file"
done
echo "book of the last run: $(($(stat -c %s book) / 1024)) KiB (file KiB above: its mapped pages and the program's)"

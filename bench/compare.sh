#!/usr/bin/env bash
# Times moxbook against two common tools on the same PGN input, side by side:
# a book maker (polyglot make-book) and a validating PGN reader (pgn-extract).
#
#   bench/compare.sh [-n RUNS] [-b MOXBOOK] [-c CORE] [PGN ...]
#
# Without PGN arguments it takes from ../shared/data the opening-lines
# collection and the master games, concatenated to about 21 MB ("full games",
# the stand-in for 20,000 engine games) and to about 5 MB (the stand-in for
# 5,000). The cases:
#   - every input on all processors;
#   - the opening lines and the 5 MB games on one processor: every tool is
#     pinned with taskset to the same one (CORE, default the last one this
#     shell may use);
#   - "again": moxbook imports the same file once more into the book its
#     fresh run left (every move already there), as a share of the fresh run;
#   - memory: the first input once and ten times over, each into a fresh book.
# Each command of a case runs RUNS times (default 5) in alternation with the
# others, so that a change in the machine's load reaches them alike; the
# tables show median wall seconds and the ratio of each peer's median to
# moxbook's. Every moxbook run builds a fresh book at the default depth of
# 15 plies, as polyglot does with -max-ply 15.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5
moxbook=build/release/bin/moxbook
core=
while getopts "n:b:c:" opt; do
    case $opt in
        n) runs=$OPTARG ;;
        b) moxbook=$OPTARG ;;
        c) core=$OPTARG ;;
        *) echo "usage: $0 [-n RUNS] [-b MOXBOOK] [-c CORE] [PGN ...]" >&2; exit 2 ;;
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
command -v taskset >/dev/null || need+=(util-linux)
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
if [ -z "$core" ]; then
    # The last processor of this shell's affinity list, e.g. "0-14" or "0,2,5-7".
    core=$(taskset -pc $$ | sed 's/.*: *//' | tr ',' '\n' | tail -n 1 | sed 's/.*-//')
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

inputs=("$@")
one_core=()
if [ ${#inputs[@]} -eq 0 ]; then
    data=../shared/data/pgn
    if [ ! -d "$data" ]; then
        echo "no PGN given and $data is absent" >&2
        exit 2
    fi
    xz -dc "$data/openings/bjbraams_chessdb_198350_lines.pgn.xz" >"$work/opening-lines.pgn"
    cat "$data"/games/*.pgn >"$work/games1.pgn"
    # Copies of the master games to about 21 MB and to about 5 MB.
    copies=$(((21000000 + $(stat -c %s "$work/games1.pgn") / 2) / $(stat -c %s "$work/games1.pgn")))
    for _ in $(seq "$copies"); do cat "$work/games1.pgn"; done >"$work/full-games-21MB.pgn"
    for _ in $(seq $(((copies + 2) / 4))); do cat "$work/games1.pgn"; done >"$work/full-games-5MB.pgn"
    rm "$work/games1.pgn"
    inputs=("$work/opening-lines.pgn" "$work/full-games-21MB.pgn")
    one_core=(opening-lines.pgn full-games-5MB.pgn)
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
if [ ${#one_core[@]} -eq 0 ]; then one_core=("${names[0]}"); fi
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

# One row: the four commands on one input, RUNS times in alternation, each
# prefixed by "$@" (nothing, or taskset on one processor). Prints the row and
# leaves the medians in mox, again, poly and pgnx.
row() {
    local label=$1 pgn=$2
    shift 2
    : >t.mox; : >t.again; : >t.poly; : >t.pgnx
    for _ in $(seq "$runs"); do
        rm -f book
        wall "$@" "$moxbook" book "$pgn" >>t.mox
        if [ "$(stat -c %s book)" -le 1088 ]; then
            echo "moxbook added nothing from $pgn: no timing" >&2
            exit 1
        fi
        wall "$@" "$moxbook" book "$pgn" >>t.again
        rm -f poly.bin
        wall "$@" polyglot make-book -pgn "$pgn" -bin poly.bin -max-ply 15 >>t.poly
        wall "$@" pgn-extract -s -o /dev/null "$pgn" >>t.pgnx
    done
    mox=$(median <t.mox)
    again=$(median <t.again)
    poly=$(median <t.poly)
    pgnx=$(median <t.pgnx)
    printf '%-30s %8s %8s %9s %11s %9.1f %9.1f %8.2f\n' "$label" "$mox" "$again" "$poly" \
        "$pgnx" "$(ratio "$poly" "$mox")" "$(ratio "$pgnx" "$mox")" "$(ratio "$again" "$mox")"
}

printf 'machine: %s cores, %s, load average %s; medians of %s runs, wall seconds\n' \
    "$(nproc)" "$(uname -sr)" "$(cut -d' ' -f1-3 /proc/loadavg)" "$runs"
printf '%-30s %8s %8s %9s %11s %9s %9s %8s\n' input moxbook again polyglot pgn-extract \
    "poly/mox" "pgnx/mox" "again/mox"
for name in "${names[@]}"; do
    row "$name" "$name"
done
for name in "${one_core[@]}"; do
    row "$name, core $core" "$name" taskset -c "$core"
done

# Memory: the first input once and ten times over, each into a fresh book.
pgn=${names[0]}
for _ in $(seq 10); do cat "$pgn"; done >"x10-$pgn"
printf '\n%-24s %10s %10s %10s %10s\n' "memory, fresh book" "PGN MB" "peak KiB" "anon KiB" \
    "file KiB"
peaks=()
for input in "$pgn" "x10-$pgn"; do
    rm -f book
    peak=$(peak_kib "$moxbook" book "$input")
    peaks+=("$peak")
    rm -f book
    read -r anon file < <(peak_split "$moxbook" book "$input")
    printf '%-24s %10s %10s %10s %10s\n' "$(basename "$input")" \
        "$(($(stat -L -c %s "$input") / 1000000))" "$peak" "$anon" "$file"
done
printf 'peak ten times over / once: %.2f\n' "$(ratio "${peaks[1]}" "${peaks[0]}")"
echo "book of the last run: $(($(stat -c %s book) / 1024)) KiB (file KiB above: its mapped pages and the program's)"
printf 'load average at the end: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"

#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs each one for
# SECONDS (default 60), all at once, one process each. Every library is
# built with coverage instrumentation and ASan + UBSan, so the fuzzers see
# and check the code under test, not only the harness.
#
#   tools/run_fuzzers.sh [SECONDS] [TARGET ...]
#
# Each target starts from its seeds in fuzz/corpus/<name>/ and grows a
# working corpus in build/fuzz/corpus/<name>/ (kept between runs); a crash
# leaves its input in build/fuzz/artifacts/ and makes the script fail.
# FUZZ_JOBS=n runs n processes per target instead of one.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh fuzz
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_fen fuzz_san fuzz_pgn_reader fuzz_byte_stream fuzz_book_open fuzz_import_cuts fuzz_book_merge
    fuzz_polyglot_import)
jobs=${FUZZ_JOBS:-1}
root=$PWD
out="$root/build/fuzz"

cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DMOXBOOK_SANITIZE=ON -DMOXBOOK_FUZZ=ON \
    -DMOXBOOK_TESTS=OFF -DMOXBOOK_BENCH=OFF >/dev/null
cmake --build "$out" -j 8 --target "${targets[@]}"

mkdir -p "$out/artifacts" "$out/logs"
pids=()
for target in "${targets[@]}"; do
    name=${target#fuzz_}
    corpus="$out/corpus/$name"
    mkdir -p "$corpus"
    extra=()
    # Seeds, when the target has any (libFuzzer refuses a missing folder).
    seeds=()
    [ -d "$root/fuzz/corpus/$name" ] && seeds=("$root/fuzz/corpus/$name")
    [ "$jobs" -gt 1 ] && extra=(-jobs="$jobs" -workers="$jobs")
    # A small book image is enough to reach every path of the store.
    maxLen=4096
    case "$name" in book_open | book_merge) maxLen=20000 ;; esac
    echo "== $target for ${seconds}s"
    # In its own folder: with several jobs, libFuzzer writes a log per job
    # into the current one.
    mkdir -p "$out/logs/$name"
    rm -f "$out/logs/$name"/fuzz-*.log
    touch "$out/logs/$target.log.start"
    (cd "$out/logs/$name" &&
        exec "$out/fuzz/$target" "$corpus" "${seeds[@]}" \
            -max_total_time="$seconds" -max_len="$maxLen" -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=1 -artifact_prefix="$out/artifacts/$target-" "${extra[@]}") \
        >"$out/logs/$target.log" 2>&1 &
    pids+=($!)
done

fail=0
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    name=${target#fuzz_}
    status=0
    wait "${pids[$i]}" || status=$?
    runs=$(cat "$out/logs/$target.log" "$out/logs/$name"/fuzz-*.log 2>/dev/null |
        grep -E '^stat::number_of_executed_units' | awk '{s += $2} END {print s + 0}' || true)
    # With several jobs a crash shows in the artifacts more surely than in
    # the exit code.
    found=$(find "$out/artifacts" -name "$target-*" -newer "$out/logs/$target.log.start" | wc -l)
    if [ "$status" -eq 0 ] && [ "$found" -eq 0 ]; then
        echo "$target: $runs runs, no fault"
    else
        echo "$target: FAULT; see $out/logs/$target.log and $out/artifacts/"
        tail -40 "$out/logs/$target.log"
        fail=1
    fi
done
exit $fail

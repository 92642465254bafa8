#!/usr/bin/env bash
# Prints why each test of the last ctest run in BUILD skipped: the message
# the test gave with GTEST_SKIP, or the "skipped: ..." line of a test script,
# one line per test. Nothing when none skipped.
#
#   tools/skip_reasons.sh BUILD
set -euo pipefail
log=${1:?usage: tools/skip_reasons.sh BUILD}/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
awk '
    /^[0-9]+\/[0-9]+ Testing: / { script = $3; next }
    /^skipped: / { skipped[++count] = script ": " substr($0, 10); next }
    /^\[ RUN      \] / { test = $4; reason = ""; inReason = 0; next }
    /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ {
        if (test != "") skipped[++count] = test ": " (reason == "" ? "(no reason given)" : reason)
        test = ""; inReason = 0; next
    }
    /^\[/ { inReason = 0; next }
    test != "" && /:[0-9]+: Skipped$/ { inReason = 1; next }
    inReason && NF > 0 { reason = reason == "" ? $0 : reason " " $0 }
    END {
        if (count == 0) exit
        printf "Skipped tests and why (%d):\n", count
        for (i = 1; i <= count; ++i) print "  " skipped[i]
    }
' "$log"

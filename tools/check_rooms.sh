#!/usr/bin/env bash
# Fails when a room includes a room above it or another room's internal/ headers.
set -u
cd "$(dirname "$0")/.."
rooms="platform chess pgn book polyglot app"
fail=0
deny() { grep -rnE "#include \"($2)/" "$1" && fail=1; }
deny platform 'chess|pgn|book|polyglot|app'
deny chess 'pgn|book|polyglot|app'
deny book 'pgn|polyglot|app'
deny pgn 'book|polyglot|app'
deny polyglot 'pgn|book|app'
for r in $rooms; do
    others=$(printf '%s\n' $rooms | grep -vx "$r" | paste -sd'|')
    grep -rnE "#include \"($others)/internal/" "$r" && fail=1
done
exit $fail

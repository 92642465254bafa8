#!/usr/bin/env bash
# Fails when a room includes a room above it or another room's internal/ headers.
set -u
cd "$(dirname "$0")/.."
rooms="platform chess pgn book polyglot cli import info polyglot_tool"
fail=0
deny() { grep -rnE "#include \"($2)/" "$1" && fail=1; }
deny platform 'chess|pgn|book|polyglot|cli|import|info|polyglot_tool'
deny chess 'pgn|book|polyglot|cli|import|info|polyglot_tool'
deny book 'pgn|polyglot|cli|import|info|polyglot_tool'
deny pgn 'book|polyglot|cli|import|info|polyglot_tool'
deny polyglot 'pgn|book|cli|import|info|polyglot_tool'
for r in $rooms; do
    others=$(printf '%s\n' $rooms | grep -vx "$r" | paste -sd'|')
    grep -rnE "#include \"($others)/internal/" "$r" && fail=1
done
exit $fail

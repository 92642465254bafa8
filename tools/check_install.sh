#!/usr/bin/env bash
# Checks an installation of the tools: every program that has a man page in
# man/ is installed with its man page and bash completion, README, licence
# and docs are there, the installed moxbook makes a book that the installed
# moxbook-info reads, the man pages render with no warning from man, and the
# completions offer options and file names.
#
#   tools/check_install.sh PREFIX            files installed below PREFIX
#                                            (man pages as cmake --install
#                                            puts them: not compressed)
#   tools/check_install.sh --packaged PREFIX the same for the Debian package
#                                            (man pages gzipped, copyright)
#   tools/check_install.sh --build BUILD     installs BUILD into a scratch
#                                            prefix, with and without DESTDIR,
#                                            and checks both
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
packaged=
case ${1-} in
    --packaged) packaged=1; shift ;;
    --build)
        build=${2:?usage: tools/check_install.sh --build BUILD}
        # As a test of the build (ctest): exit code 77 is a skip.
        command -v man >/dev/null || { echo "skipped: man is not installed (tools/install-deps.sh test)"; exit 77; }
        scratch=$(mktemp -d)
        trap 'rm -rf "$scratch"' EXIT
        cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
        "$0" "$scratch/prefix"
        DESTDIR="$scratch/stage" cmake --install "$build" --prefix /opt/moxbook >/dev/null
        [ -d "$scratch/stage/opt/moxbook" ] || { echo "FAIL: DESTDIR not honoured"; exit 1; }
        "$0" "$scratch/stage/opt/moxbook"
        exit 0
        ;;
esac
prefix=${1:?usage: tools/check_install.sh [--packaged] PREFIX | --build BUILD}
prefix=$(cd "$prefix" && pwd)
fail=0
problem() { echo "FAIL: $*"; fail=1; }

programs=()
for page in "$source_dir"/man/*.1.in; do
    name=$(basename "$page" .1.in)
    programs+=("$name")
done

# The files.
man1=$prefix/share/man/man1
doc=$prefix/share/doc/moxbook
for program in "${programs[@]}"; do
    [ -x "$prefix/bin/$program" ] || problem "bin/$program is missing"
    [ -f "$prefix/share/bash-completion/completions/$program" ] ||
        problem "share/bash-completion/completions/$program is missing"
    if [ -n "$packaged" ]; then
        [ -f "$man1/$program.1.gz" ] || problem "share/man/man1/$program.1.gz is missing"
        [ ! -e "$man1/$program.1" ] || problem "share/man/man1/$program.1 is not compressed"
    else
        [ -f "$man1/$program.1" ] || problem "share/man/man1/$program.1 is missing"
    fi
done
licence=LICENSE
[ -n "$packaged" ] && licence=copyright
for file in README.md "$licence" book_format.md; do
    [ -f "$doc/$file" ] || problem "share/doc/moxbook/$file is missing"
done
[ $fail -eq 0 ] || exit 1

# The man pages: no warning, and the version the tools show.
page() { [ -n "$packaged" ] && echo "$man1/$1.1.gz" || echo "$man1/$1.1"; }
for program in "${programs[@]}"; do
    warnings=$(MANWIDTH=80 man --warnings -l "$(page "$program")" 2>&1 >/dev/null) ||
        problem "man cannot render $program.1"
    [ -z "$warnings" ] || problem "man warns about $program.1: $warnings"
    MANWIDTH=80 man -l "$(page "$program")" 2>/dev/null | grep -q "^NAME" ||
        problem "$program.1 renders without a NAME section"
done
version=$(MANWIDTH=80 man -l "$(page moxbook)" 2>/dev/null | tail -1 | awk '{print $2}')
[ -n "$version" ] || problem "no version in the footer of moxbook.1"

# The installed tools at work, in a scratch folder.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '[Event "t"]\n\n1. e4 e5 2. Nf3 *\n' >"$work/t.pgn"
expected="
MoxBook v$version - Manipulates opening book files for Ostrel Chess.
Copyright (c) 2026 the MoxBook developers. Free software under the MIT licence.

Book \"t.book\" contains 1 nodes
Book file version: 2

Importing t.pgn as white and black.
Book now contains 3 nodes"
status=0
output=$(cd "$work" && "$prefix/bin/moxbook" t.book t.pgn 2>"$work/err") || status=$?
[ $status -eq 0 ] || problem "the installed moxbook ended with exit code $status"
[ "$output" = "$expected" ] || problem "the installed moxbook wrote:
$output
instead of:
$expected"
[ ! -s "$work/err" ] || problem "the installed moxbook wrote to standard error: $(cat "$work/err")"
expected="After 1. e4: node 1, black to move, 1 move
Move     Sides  Count  Child
e5       both       1      2"
output=$("$prefix/bin/moxbook-info" "$work/t.book" e4 2>&1) || problem "the installed moxbook-info failed"
[ "$output" = "$expected" ] || problem "the installed moxbook-info wrote:
$output"

for program in moxbook moxbook-info; do
    output=$("$prefix/bin/$program" --version 2>&1) || problem "$program --version failed"
    [ "$output" = "$program $version" ] || problem "$program --version wrote \"$output\", not \"$program $version\""
done

# The completions: options, and file names (compressed PGN files too).
mkdir "$work/files" "$work/files/sub"
touch "$work/files/"{a.pgn,b.PGN.gz,c.pgn.zst,d.book,notes.txt,a.bin}
complete_words() {  # PROGRAM WORD... (the last is the one completed)
    (cd "$work/files" && bash --norc --noprofile -c '
        source "$1"; shift
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
        function=$(complete -p "$1" | sed -E "s/.*-F ([^ ]+) .*/\1/")
        "$function"
        printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd " "
    ' completion "$prefix/share/bash-completion/completions/$1" "$@")
}
check_completion() {  # EXPECTED PROGRAM WORD...
    local expected=$1 got
    shift
    got=$(complete_words "$@") || true
    [ "$got" = "$expected" ] || problem "completing \"$*\" gave \"$got\", not \"$expected\""
}
check_completion "-DEPTH" moxbook x.book -DE
check_completion "-B -BW" moxbook x.book -B
check_completion "--help" moxbook --he
check_completion "a.pgn b.PGN.gz c.pgn.zst d.book sub" moxbook x.book -W ""
check_completion "notes.txt" moxbook x.book n
check_completion "a.bin a.pgn b.PGN.gz c.pgn.zst d.book notes.txt sub" moxbook ""
check_completion "" moxbook x.book -DEPTH ""
check_completion "" moxbook x.book --depth ""
check_completion "--black --both" moxbook x.book --b
check_completion "--depth" moxbook x.book --d
check_completion "--nocount" moxbook x.book --n
check_completion "--tree" moxbook-info --t
check_completion "a.bin a.pgn b.PGN.gz c.pgn.zst d.book notes.txt sub" moxbook-info --tree ""
check_completion "" moxbook-info x.book ""
check_completion "--fen" moxbook-info --f
check_completion "" moxbook-info --fen ""
check_completion "a.bin a.pgn b.PGN.gz c.pgn.zst d.book notes.txt sub" moxbook-info --fen FEN ""
check_completion "export import" moxbook-polyglot ""
check_completion "--depth" moxbook-polyglot import in.bin --d
check_completion "black both white" moxbook-polyglot import in.bin x.book --sides ""
check_completion "black white" moxbook-polyglot export x.book --sides ""
check_completion "a.bin sub" moxbook-polyglot import ""
check_completion "a.bin a.pgn b.PGN.gz c.pgn.zst d.book notes.txt sub" moxbook-polyglot import a.bin ""

[ $fail -eq 0 ] && echo "install below $prefix: ${programs[*]}, man pages, completions, docs: fine"
exit $fail

#!/usr/bin/env bash
# Inspects the Debian package that `make package` wrote (its files, Depends,
# the gzipped man pages) and checks its unpacked files as an install; with
# --install (as root) it installs it with dpkg -i, runs the installed moxbook
# once and checks what dpkg installed, then removes the package again (unless
# it was installed before).
#
#   tools/check_package.sh [--install] DEB
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
install=
[ "${1-}" = --install ] && { install=1; shift; }
deb=${1:?usage: tools/check_package.sh [--install] DEB}
fail=0
problem() { echo "FAIL: $*"; fail=1; }

echo "== dpkg-deb -I $deb"
dpkg-deb -I "$deb"
echo "== dpkg-deb -c $deb"
contents=$(dpkg-deb -c "$deb")
echo "$contents"
has() { grep -qE "^[-l]\S+ \S+ +[0-9]+ \S+ \S+ \./$1\$" <<<"$contents" || problem "the package has no /$1"; }

for page in "$source_dir"/man/*.1.in; do
    program=$(basename "$page" .1.in)
    has "usr/bin/$program"
    has "usr/share/man/man1/$program\.1\.gz"
    has "usr/share/bash-completion/completions/$program"
done
for file in README.md copyright book_format.md; do has "usr/share/doc/moxbook/$file"; done
! grep -qE '\.1$' <<<"$contents" || problem "a man page in the package is not gzipped"
[ "$(dpkg-deb -f "$deb" Package)" = moxbook ] || problem "the package is not named moxbook"
depends=$(dpkg-deb -f "$deb" Depends)
names=$(sed -E 's/ \([^)]*\)//g; s/, /\n/g' <<<"$depends")
for library in zlib1g libbz2-1.0 liblzma5 libzstd1 libcpp-httplib0.11 libc6 libstdc++6; do
    grep -qxF "$library" <<<"$names" || problem "Depends lacks $library: $depends"
done

# Man pages as Debian wants them: gzip -9 with no name or time stamp.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
for page in "$unpacked"/usr/share/man/man1/*.gz; do
    gzip -t "$page" || problem "$(basename "$page") is no sound gzip file"
    # Bytes 3 to 7: the flags (no file name) and the time stamp, all zero.
    header=$(od -An -tx1 -j3 -N5 "$page" | tr -d ' \n')
    [ "$header" = 0000000000 ] || problem "$(basename "$page") keeps a name or time stamp (gzip -n)"
done
[ $fail -eq 0 ] || exit 1
# The package's files at work where dpkg-deb unpacked them.
"$source_dir/tools/check_install.sh" --packaged "$unpacked/usr" || exit 1
[ -n "$install" ] || exit 0

echo "== dpkg -i $deb"
was_installed=
dpkg-query -W -f='${Status}' moxbook 2>/dev/null | grep -q "install ok installed" && was_installed=1
dpkg -i "$deb"
[ -n "$was_installed" ] || trap 'rm -rf "$unpacked"; dpkg -r moxbook >/dev/null' EXIT
echo "== the installed moxbook, once"
(cd "$unpacked" && printf '[Event "t"]\n\n1. d4 d5 *\n' >t.pgn && /usr/bin/moxbook t.book t.pgn) ||
    problem "the installed /usr/bin/moxbook failed"
# A minimal system may tell dpkg to leave out man pages and docs.
if grep -qsE '^path-exclude[= ]+/usr/share/(man|doc)' /etc/dpkg/dpkg.cfg.d/*; then
    echo "dpkg is told to leave out man pages or docs here: only the programs are checked"
    for page in "$source_dir"/man/*.1.in; do
        program=$(basename "$page" .1.in)
        [ -x "/usr/bin/$program" ] || problem "dpkg -i installed no /usr/bin/$program"
    done
else
    man -w moxbook >/dev/null || problem "man finds no page for moxbook"
    "$source_dir/tools/check_install.sh" --packaged /usr || fail=1
fi
[ $fail -eq 0 ] && echo "package $deb: fine"
exit $fail

#!/usr/bin/env bash
# package_test.sh CPACK RELEASE_TREE SOURCE_DIR VERSION: cpack -G DEB over the release build
# tree makes the Debian package users get: exactly the program, its gzip-compressed manual
# page, the bash completion, the copyright file, the changelog, the documents and the
# examples, the usual control fields, and nothing lintian calls an error or a warning.
# Without dpkg-deb, lintian or the release tree it skips (77); under CI=true it fails.
set -euo pipefail
cpack_command=$1
build_dir=$2
source_dir=$3
version=$4

skip() {
  echo "SKIPPED: $1"
  [ "${CI:-}" = true ] && exit 1
  exit 77
}
command -v dpkg-deb >/dev/null || skip "dpkg-deb not found (Debian package dpkg)"
command -v lintian >/dev/null || skip "lintian not found (Debian package lintian)"
[ -f "$build_dir/CPackConfig.cmake" ] ||
  skip "no release build in $build_dir (cmake --preset release && cmake --build --preset release)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

if ! "$cpack_command" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$scratch" \
    >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  echo "FAIL: cpack -G DEB failed"
  exit 1
fi

architecture=$(dpkg --print-architecture)
package="$scratch/vorlenka_${version}_${architecture}.deb"
if [ ! -f "$package" ]; then
  echo "FAIL: $package not made; cpack made: $(cd "$scratch" && ls ./*.deb 2>/dev/null)"
  exit 1
fi

status=0
fail() { echo "FAIL: $*"; status=1; }

# The file list: the program, the compressed page, the examples and their directories, all root's.
listing=$(dpkg-deb -c "$package" | awk '{print $1, $2, $6}')
expected="drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/vorlenka
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/vorlenka.1.gz
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/vorlenka/
-rw-r--r-- root/root ./usr/share/doc/vorlenka/copyright
-rw-r--r-- root/root ./usr/share/doc/vorlenka/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/vorlenka/writing.md
-rw-r--r-- root/root ./usr/share/doc/vorlenka/addresses.md
-rw-r--r-- root/root ./usr/share/doc/vorlenka/tape-format.md
-rw-r--r-- root/root ./usr/share/doc/vorlenka/windows.md
-rw-r--r-- root/root ./usr/share/doc/vorlenka/dos-differences.md
-rw-r--r-- root/root ./usr/share/doc/vorlenka/examples.md
drwxr-xr-x root/root ./usr/share/bash-completion/
drwxr-xr-x root/root ./usr/share/bash-completion/completions/
-rw-r--r-- root/root ./usr/share/bash-completion/completions/vorlenka
drwxr-xr-x root/root ./usr/share/lintian/
drwxr-xr-x root/root ./usr/share/lintian/overrides/
-rw-r--r-- root/root ./usr/share/lintian/overrides/vorlenka
drwxr-xr-x root/root ./usr/share/doc/vorlenka/examples/
-rwxr-xr-x root/root ./usr/share/doc/vorlenka/examples/make_loader.py
-rw-r--r-- root/root ./usr/share/doc/vorlenka/examples/loader.tap
-rw-r--r-- root/root ./usr/share/doc/vorlenka/examples/border.asm
-rw-r--r-- root/root ./usr/share/doc/vorlenka/examples/border.bin
-rw-r--r-- root/root ./usr/share/doc/vorlenka/examples/Makefile
-rw-r--r-- root/root ./usr/share/doc/vorlenka/examples/game48.txt
-rw-r--r-- root/root ./usr/share/doc/vorlenka/examples/title.scr
-rw-r--r-- root/root ./usr/share/doc/vorlenka/examples/level.bin
-rw-r--r-- root/root ./usr/share/doc/vorlenka/examples/game128.txt
-rw-r--r-- root/root ./usr/share/doc/vorlenka/examples/bank1.bin
-rw-r--r-- root/root ./usr/share/doc/vorlenka/examples/bank3.bin"
[ "$(sort <<<"$listing")" = "$(sort <<<"$expected")" ] ||
  fail "file list differs:
$listing
expected:
$expected"

field() { dpkg-deb -f "$package" "$1"; }
expect_field() {
  local got
  got=$(field "$1")
  [ "$got" = "$2" ] || fail "control field $1 is '$got', not '$2'"
}
expect_field Package vorlenka
expect_field Version "$version"
expect_field Architecture "$architecture"
expect_field Section utils
expect_field Priority optional
expect_field Depends ""
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] ||
  fail "Maintainer '$(field Maintainer)' is not 'Name <address>'"
description=$(field Description)
[ "$(head -n 1 <<<"$description")" = \
  "wrap a file as one CODE item in a ZX Spectrum TAP tape image" ] ||
  fail "Description begins '$(head -n 1 <<<"$description")'"
[ "$(wc -l <<<"$description")" -gt 1 ] || fail "Description has no long text"
awk 'length > 80 { exit 1 }' <<<"$description" || fail "a Description line is over 80 characters"

# lintian, as a user or a distribution checks a package: no error, no warning.
findings=$(lintian --no-tag-display-limit "$package" 2>&1 | grep -v '^running with root privileges' || true)
grep -E '^[EW]: ' <<<"$findings" && fail "lintian reports errors or warnings"

# The contents: the page is the source page, compressed without name or time
# stamp; the program runs and shows its usage text.
dpkg-deb -x "$package" "$scratch/root"
page="$scratch/root/usr/share/man/man1/vorlenka.1.gz"
if [ -f "$page" ]; then
  gzip -dc "$page" | cmp -s - "$source_dir/doc/vorlenka.1" ||
    fail "the packaged manual page differs from doc/vorlenka.1"
  header=$(head -c 8 "$page" | od -An -tx1 | tr -d ' \n')
  [ "${header:0:6}" = 1f8b08 ] || fail "the manual page is not gzip data: $header"
  [ "${header:6:10}" = 0000000000 ] || fail "the gzip header holds a name or time stamp: $header"
fi
cmp -s "$scratch/root/usr/share/bash-completion/completions/vorlenka" \
  "$source_dir/completion/vorlenka.bash" || fail "the packaged completion is not completion/vorlenka.bash"
copyright="$scratch/root/usr/share/doc/vorlenka/copyright"
[ "$(head -n 1 "$copyright")" = \
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "the copyright file is not in Debian's format"
grep -qx 'Copyright: 2026 The VORLENKA authors' "$copyright" || fail "the copyright file names no holder"
newest=$(gzip -dc "$scratch/root/usr/share/doc/vorlenka/changelog.gz" | head -n 1)
[[ $newest == "vorlenka ($version) "* ]] || fail "the changelog's newest entry is '$newest'"
program="$scratch/root/usr/bin/vorlenka"
if [ -x "$program" ]; then
  output=$(cd "$scratch" && "$program") || fail "the packaged vorlenka exited $?"
  grep -q '^Usage: VORLENKA <infile> <outfile> \[options\]' <<<"${output//$'\r'/}" ||
    fail "the packaged vorlenka shows no usage text"
fi

[ "$status" -eq 0 ] && echo "package: $(basename "$package"), $(dpkg-deb -c "$package" | wc -l) entries"
exit "$status"

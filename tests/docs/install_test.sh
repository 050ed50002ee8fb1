#!/usr/bin/env bash
# cmake --install of the build tree into a scratch prefix installs the program
# and its manual page where users and man(1) look for them, and the documents
# and the examples where Debian keeps them.
set -euo pipefail
cmake_command=$1
build_dir=$2
source_dir=$3

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

"$cmake_command" --install "$build_dir" --prefix "$prefix"

status=0
fail() { echo "FAIL: $*"; status=1; }

[ -x "$prefix/bin/vorlenka" ] || fail "bin/vorlenka missing or not executable"
[ -f "$prefix/share/man/man1/vorlenka.1" ] || fail "share/man/man1/vorlenka.1 missing"
cmp -s "$prefix/share/man/man1/vorlenka.1" "$source_dir/doc/vorlenka.1" ||
  fail "installed manual page differs from doc/vorlenka.1"

cmp -s "$prefix/share/bash-completion/completions/vorlenka" "$source_dir/completion/vorlenka.bash" ||
  fail "share/bash-completion/completions/vorlenka missing or not completion/vorlenka.bash"
for doc in LICENSE CHANGELOG.md; do
  cmp -s "$prefix/share/doc/vorlenka/$doc" "$source_dir/$doc" || fail "share/doc/vorlenka/$doc missing"
done

# The documents the manual page names, beside the examples.
for document in writing.md addresses.md tape-format.md windows.md dos-differences.md examples.md; do
  cmp -s "$prefix/share/doc/vorlenka/$document" "$source_dir/doc/$document" ||
    fail "share/doc/vorlenka/$document missing or not doc/$document"
done

for example in make_loader.py loader.tap border.asm border.bin Makefile game48.txt title.scr \
  level.bin game128.txt bank1.bin bank3.bin; do
  cmp -s "$prefix/share/doc/vorlenka/examples/$example" "$source_dir/examples/$example" ||
    fail "share/doc/vorlenka/examples/$example missing or not the source tree's"
done
[ -x "$prefix/share/doc/vorlenka/examples/make_loader.py" ] ||
  fail "the installed make_loader.py is not executable"

if [ -x "$prefix/bin/vorlenka" ]; then
  # Without arguments the installed program shows its banner and usage text.
  output=$(cd "$prefix" && "$prefix/bin/vorlenka") || fail "installed vorlenka exited $?"
  grep -q '^Usage: VORLENKA <infile> <outfile> \[options\]' <<<"${output//$'\r'/}" ||
    fail "installed vorlenka shows no usage text"
fi

if command -v man >/dev/null && [ -f "$prefix/share/man/man1/vorlenka.1" ]; then
  found=$(MANPATH="$prefix/share/man" man -w vorlenka 2>/dev/null) || true
  [ "$found" = "$prefix/share/man/man1/vorlenka.1" ] ||
    fail "man -w vorlenka with MANPATH=$prefix/share/man found '$found'"
fi

[ "$status" -eq 0 ] && echo "installed: $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"
exit "$status"

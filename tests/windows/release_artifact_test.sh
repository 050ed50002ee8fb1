#!/usr/bin/env bash
# release_artifact_test.sh OBJDUMP BUILD_DIR SOURCE_DIR VERSION: vorlenka.exe as
# released (no symbols or debug data, no path of the machine that built it, a
# PE header naming Windows Vista, 6.0, as the oldest system, a manifest that
# makes it long-path aware) and the zip that
# cpack -G ZIP makes of it, by its file list and its texts' line ends.
set -euo pipefail
objdump=$1 build_dir=$2 source_dir=$3 version=$4
exe=$build_dir/vorlenka.exe
status=0
fail() {
  echo "FAILED: $1"
  status=1
}

sections=$("$objdump" -h "$exe" | awk '$1 ~ /^[0-9]+$/ { print $2 }' | tr '\n' ' ')
echo "sections: $sections"
case " $sections" in *" .debug"*) fail "debug sections in the .exe" ;; esac
"$objdump" -t "$exe" | grep -q '^\[' && fail "a symbol table in the .exe"
for dir in "$source_dir" "$build_dir"; do
  grep -qaF "$dir" "$exe" && fail "the .exe holds the build path $dir"
done
header=$("$objdump" -p "$exe")
for field in MajorSubsystemVersion MajorOSystemVersion; do
  grep -qE "^$field[[:space:]]+6$" <<<"$header" || fail "$field is not 6"
done
grep -qaF '<ws2:longPathAware>true</ws2:longPathAware>' "$exe" ||
  fail "no manifest that makes the .exe long-path aware"
for field in MinorSubsystemVersion MinorOSystemVersion; do
  grep -qE "^$field[[:space:]]+0$" <<<"$header" || fail "$field is not 0"
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$build_dir" && cpack -G ZIP -B "$scratch" > "$scratch/cpack.log") ||
  { cat "$scratch/cpack.log"; fail "cpack -G ZIP"; exit 1; }
zip=$scratch/vorlenka-$version-win64.zip
[ -f "$zip" ] || { fail "no vorlenka-$version-win64.zip"; exit 1; }
listed=$(cd "$scratch" && cmake -E tar tf "$zip" | sort | tr '\n' ' ')
echo "zip: $listed"
top=vorlenka-$version-win64
expected="$top/README.txt $top/examples/ $top/examples/Makefile $top/examples/border.asm \
$top/examples/border.bin $top/examples/loader.tap $top/examples/make_loader.py \
$top/vorlenka.exe $top/vorlenka.html $top/vorlenka.txt "
[ "$listed" = "$expected" ] || fail "the zip holds $listed, not $expected"
(cd "$scratch" && cmake -E tar xf "$zip")
cmp -s "$scratch/$top/vorlenka.exe" "$exe" || fail "the zip's vorlenka.exe is not the one built"
for text in README.txt vorlenka.txt vorlenka.html; do
  file=$scratch/$top/$text
  [ -s "$file" ] || { fail "$text is empty"; continue; }
  # Every line ends in CR LF, and the manual has no overstrikes or escape sequences.
  bare=$(LC_ALL=C tr -d '\r' < "$file" | wc -l)
  crlf=$(LC_ALL=C grep -c $'\r$' "$file" || true)
  [ "$bare" = "$crlf" ] || fail "$text: $crlf of $bare lines end in CR LF"
  LC_ALL=C grep -qa $'[\b\e]' "$file" && fail "$text holds backspaces or escapes"
done
grep -qa 'NAME' "$scratch/$top/vorlenka.txt" || fail "vorlenka.txt is no rendered manual"
exit "$status"

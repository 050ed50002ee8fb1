#!/usr/bin/env bash
# release_artifact_test.sh OBJDUMP BUILD_DIR SOURCE_DIR VERSION: vorlenka.exe as
# released (no symbols or debug data, no path of the machine that built it, a
# PE header naming Windows Vista, 6.0, as the oldest system, a manifest that
# makes it long-path aware, a version resource with the project's version) and
# the zip that cpack -G ZIP makes of it: its file list, a README.txt of its own for
# Windows users, the texts and the manual in ASCII, and CR LF line ends in every text.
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

# The version resource, as Explorer reads it: VS_VERSION_INFO with the fixed file and
# product version, and the strings of its StringFileInfo.
"${objdump/objdump/objcopy}" -O binary --only-section=.rsrc "$exe" "$build_dir/rsrc.bin" ||
  fail "no resource section in the .exe"
python3 - "$build_dir/rsrc.bin" "$version" <<'CHECK' || fail "the version resource is not right"
import struct, sys
data = open(sys.argv[1], "rb").read()
parts = [int(p) for p in sys.argv[2].split(".")] + [0, 0]
major, minor, patch = parts[:3]
def utf16(text):
    return text.encode("utf-16-le") + b"\0\0"
faults = []
if utf16("VS_VERSION_INFO") not in data:
    faults.append("no VS_VERSION_INFO")
at = data.find(struct.pack("<I", 0xFEEF04BD))
if at < 0:
    faults.append("no VS_FIXEDFILEINFO")
else:
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", data, at + 8)
    wanted = ((major << 16) | minor, patch << 16)
    if (file_ms, file_ls) != wanted or (product_ms, product_ls) != wanted:
        faults.append(f"fixed versions {file_ms:#x},{file_ls:#x} {product_ms:#x},{product_ls:#x}")
for key, value in [("FileVersion", sys.argv[2]), ("ProductVersion", sys.argv[2]),
                   ("ProductName", "VORLENKA"),
                   ("FileDescription", "Wraps a file as a CODE item in a ZX Spectrum TAP tape image"),
                   ("LegalCopyright", "Copyright (c) 2026 The VORLENKA authors. MIT licence.")]:
    at = data.find(utf16(key))
    # The value follows its key, after at most one 16-bit word of padding.
    if at < 0 or utf16(value) not in data[at:at + len(utf16(key)) + 2 + len(utf16(value))]:
        faults.append(f"no {key} {value!r}")
print("\n".join(faults) or "version resource: " + sys.argv[2])
sys.exit(1 if faults else 0)
CHECK
rm -f "$build_dir/rsrc.bin"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$build_dir" && cpack -G ZIP -B "$scratch" > "$scratch/cpack.log") ||
  { cat "$scratch/cpack.log"; fail "cpack -G ZIP"; exit 1; }
zip=$scratch/vorlenka-$version-win64.zip
[ -f "$zip" ] || { fail "no vorlenka-$version-win64.zip"; exit 1; }
listed=$(cd "$scratch" && cmake -E tar tf "$zip" | sort | tr '\n' ' ')
echo "zip: $listed"
top=vorlenka-$version-win64
expected="$top/CHANGELOG.txt $top/LICENSE.txt $top/README.txt $top/doc/ $top/doc/addresses.md \
$top/doc/dos-differences.md \
$top/doc/examples.md $top/doc/tape-format.md $top/doc/windows.md $top/doc/writing.md \
$top/examples/ $top/examples/Makefile $top/examples/bank1.bin \
$top/examples/bank3.bin $top/examples/border.asm $top/examples/border.bin $top/examples/game128.txt \
$top/examples/game48.txt $top/examples/level.bin $top/examples/loader.tap $top/examples/make_loader.py \
$top/examples/title.scr \
$top/vorlenka.exe $top/vorlenka.html $top/vorlenka.txt "
[ "$listed" = "$expected" ] || fail "the zip holds $listed, not $expected"
(cd "$scratch" && cmake -E tar xf "$zip")
cmp -s "$scratch/$top/vorlenka.exe" "$exe" || fail "the zip's vorlenka.exe is not the one built"
for text in README.txt LICENSE.txt CHANGELOG.txt vorlenka.txt vorlenka.html examples/Makefile \
  examples/border.asm examples/make_loader.py examples/game48.txt examples/game128.txt \
  doc/examples.md doc/windows.md doc/writing.md; do
  file=$scratch/$top/$text
  [ -s "$file" ] || { fail "$text is empty"; continue; }
  # Every line ends in CR LF, and no text has overstrikes or escape sequences.
  bare=$(LC_ALL=C tr -d '\r' < "$file" | wc -l)
  crlf=$(LC_ALL=C grep -c $'\r$' "$file" || true)
  [ "$bare" = "$crlf" ] || fail "$text: $crlf of $bare lines end in CR LF"
  LC_ALL=C grep -qa $'[\b\e]' "$file" && fail "$text holds backspaces or escapes"
done
# README.txt speaks to Windows users, in plain ASCII (so no byte-order mark is needed): how to
# run the program from cmd.exe and PowerShell, and the files it names are in the zip.
readme=$scratch/$top/README.txt
for text in README.txt LICENSE.txt CHANGELOG.txt; do
  LC_ALL=C grep -qaP '[^\x00-\x7F]' "$scratch/$top/$text" && fail "$text holds bytes beyond ASCII"
done
grep -qaF '<!--' "$readme" && fail "README.txt holds an HTML comment"
for phrase in 'cmd.exe' 'PowerShell' '.\vorlenka examples\border.bin border.tap -sborder -a32768' \
  'LICENSE.txt' 'CHANGELOG.txt' 'examples\' '"-a&H8000&"' "'-a&H8000&'"; do
  grep -qaF -- "$phrase" "$readme" || fail "README.txt does not say $phrase"
done
grep -qaE 'LICENSE($|[^.])|CHANGELOG\.md|README\.md' "$readme" &&
  fail "README.txt names a file the zip does not hold"
grep -qa '^VORLENKA version\|^# VORLENKA' "$readme" && fail "README.txt is not the Windows text"
[ "$(LC_ALL=C tr -d '\r' < "$readme" | head -n 1)" = "VORLENKA for Windows" ] ||
  fail "README.txt does not begin with its title"
manual=$scratch/$top/vorlenka.txt
grep -qa 'NAME' "$manual" || fail "vorlenka.txt is no rendered manual"
LC_ALL=C grep -qaP '[^\x00-\x7F]' "$manual" && fail "vorlenka.txt holds bytes beyond ASCII"
# No word split at a line's end by hyphenation: each line that ends in a hyphen ends in one
# the page itself holds (two-byte, read-only).
while read -r word; do
  grep -qE -- "${word%-}\\\\?-[[:alpha:]]" "$source_dir/doc/vorlenka.1" ||
    fail "vorlenka.txt hyphenates '$word'"
done < <(LC_ALL=C tr -d '\r' < "$manual" | grep -oE '[[:alnum:]]+-$')
exit "$status"

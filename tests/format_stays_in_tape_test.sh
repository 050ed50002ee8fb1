#!/usr/bin/env bash
# The tape format's arithmetic lives in src/tape alone: no other folder of
# src/ computes a length word or a checksum, so every writer frames the blocks
# that tape/ gives it (BlockParts, block, item). Outside src/tape no source
# calls the computations (word, word_value, block_front, checksum) or sums
# bytes by exclusive-or. Then the check checks itself: on a copy of src/ it
# must fail for each of those planted in another folder.
# Usage: format_stays_in_tape_test.sh <source dir>
set -uo pipefail
source_dir=$(realpath "$1")
forbidden='(^|[^.>_[:alnum:]])(word|word_value|block_front|checksum)[[:space:]]*\(|\^='

# Lists every use outside src/tape of the sources under $1/src; true when none.
format_stays_in_tape() {
  ! (cd "$1/src" && find . -path ./tape -prune -o \( -name '*.cpp' -o -name '*.hpp' \) -print |
    sort | xargs grep -nE "$forbidden" | grep -vE '^[^:]*:[0-9]+:[[:space:]]*//')
}

failed=0
if ! format_stays_in_tape "$source_dir"; then
  echo "the tape format's computations are used outside src/tape (above)"
  failed=1
fi

copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
# file to plant in | line planted
planted=(
  "files/tape_image_writer.cpp|const auto sum = checksum(data_flag, data);"
  "files/tape_image_check.cpp|const std::int64_t rest = word_value(low, high);"
  "cli/driver.cpp|const auto front = block_front(data_flag, 3);"
  "files/output_file.cpp|const auto length = vorlenka::word(5);"
  "files/measured_file.cpp|  sum ^= byte;"
)
for case in "${planted[@]}"; do
  file=${case%%|*} line=${case#*|}
  rm -rf "$copy/src"
  cp -r "$source_dir/src" "$copy/src"
  if [ ! -f "$copy/src/$file" ]; then
    echo "no $file to plant a computation in"
    failed=1
    continue
  fi
  printf '%s\n' "$line" >> "$copy/src/$file"
  if format_stays_in_tape "$copy" > /dev/null; then
    echo "the check passes with '$line' in $file"
    failed=1
  fi
done
exit "$failed"

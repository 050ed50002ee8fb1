#!/usr/bin/env bash
# The layer check itself: run on a copy of src/, it passes as it is and fails
# on each include planted in a layer that may not use it.
# Usage: layers_planted_test.sh <source dir>
set -uo pipefail
source_dir=$(realpath "$1")
check=$(dirname "$(realpath "$0")")/layers_test.sh
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT

# file to plant in | header it includes
planted=(
  "cli/driver.cpp|platform/linux/linux_open.hpp"
  "files/output_file.cpp|platform/windows/windows_file_system.hpp"
  "common/failure.cpp|platform/linux/linux_failures.hpp"
  "platform/shared/block_copy.cpp|platform/linux/linux_descriptor.hpp"
  "platform/file_system.hpp|platform/windows/windows_text.hpp"
  "platform/linux/linux_open.cpp|platform/windows/windows_text.hpp"
  "platform/windows/windows_text.cpp|platform/linux/linux_open.hpp"
  "platform/linux/linux_console.cpp|console/console.hpp"
  "conversions/utf8.cpp|files/file_names.hpp"
  "tape/tape_blocks.cpp|files/measured_file.hpp"
)

failed=0
fresh_copy() {
  rm -rf "$copy/src"
  cp -r "$source_dir/src" "$copy/src"
}

fresh_copy
if ! bash "$check" "$copy" > /dev/null; then
  echo "the check fails on the sources as they are"
  failed=1
fi
for case in "${planted[@]}"; do
  file=${case%%|*} header=${case#*|}
  fresh_copy
  if [ ! -f "$copy/src/$file" ]; then
    echo "no $file to plant an include in"
    failed=1
    continue
  fi
  printf '#include "%s"\n' "$header" >> "$copy/src/$file"
  if bash "$check" "$copy" > /dev/null; then
    echo "the check passes with $header included in $file"
    failed=1
  fi
done
exit "$failed"

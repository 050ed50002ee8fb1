#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over every .cpp in src/ and fails on any
# finding.
# Usage: run_clang_tidy.sh <clang-tidy> <source dir> <build dir holding compile_commands.json>
set -uo pipefail
tidy=$1 source_dir=$2 build_dir=$3

log=$(mktemp)
trap 'rm -f "$log"' EXIT
# The Windows layer is built by the cross compiler only, and has no entry here.
find "$source_dir/src" -path "$source_dir/src/platform/windows" -prune -o -name '*.cpp' -print0 |
  sort -z |
  xargs -0 -n 1 -P "$(nproc)" "$tidy" --quiet -p "$build_dir" >"$log" 2>&1
status=$?
grep -v -E '^[0-9]+ warnings? generated\.$' "$log"
if [ "$status" -ne 0 ] || grep -q -E '(warning|error):' "$log"; then
  echo "clang-tidy reports findings in src/"
  exit 1
fi
echo "clang-tidy: no findings in src/"

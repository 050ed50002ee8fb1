#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over every .cpp in src/ and fails on any
# finding. The Windows layer, and main.cpp's Windows side, are checked as the cross build
# compiles them: from the compile commands of the windows preset, configured (not built) in
# <build dir>/clang_tidy_windows. Without the cross compiler that part is skipped, or fails
# under CI=true.
# Usage: run_clang_tidy.sh <clang-tidy> <source dir> <build dir holding compile_commands.json>
set -uo pipefail
tidy=$1 source_dir=$2 build_dir=$3

log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
tidy_all() { # compile commands dir, then the sources as NUL-separated names on stdin
  sort -z | xargs -0 -n 1 -P "$(nproc)" "$tidy" --quiet -p "$1" >>"$log" 2>&1 || status=1
}

tidy_all "$build_dir" < <(find "$source_dir/src" -path "$source_dir/src/platform/windows" -prune \
  -o -name '*.cpp' -print0)

windows_dir=$build_dir/clang_tidy_windows
if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  if cmake --preset windows -S "$source_dir" -B "$windows_dir" -DVORLENKA_BUILD_TESTS=OFF \
    >"$windows_dir.log" 2>&1; then
    tidy_all "$windows_dir" < <(find "$source_dir/src/platform/windows" -name '*.cpp' -print0
      printf '%s\0' "$source_dir/src/main.cpp")
  else
    cat "$windows_dir.log"
    echo "the windows preset does not configure"
    status=1
  fi
else
  echo "the Windows layer is not checked: no x86_64-w64-mingw32-g++-posix" \
    "(Debian: g++-mingw-w64-x86-64-posix)"
  [ "${CI:-}" = true ] && status=1
fi

grep -v -E '^[0-9]+ warnings? generated\.$' "$log"
if [ "$status" -ne 0 ] || grep -q -E '(warning|error):' "$log"; then
  echo "clang-tidy reports findings in src/"
  exit 1
fi
echo "clang-tidy: no findings in src/"

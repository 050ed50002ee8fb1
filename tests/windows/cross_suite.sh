#!/usr/bin/env bash
# The Windows build and its tests under Wine, as one test of the Linux suite:
# cross-compiles vorlenka.exe with MinGW-w64 (the windows preset) and runs its
# tests. Without the cross compiler, Wine or GoogleTest's sources it skips
# (77); under CI=true it fails instead.
set -euo pipefail
cd "$1"

skip() {
  echo "SKIPPED: $1"
  [ "${CI:-}" = true ] && exit 1
  exit 77
}

command -v x86_64-w64-mingw32-g++-posix > /dev/null ||
  skip "x86_64-w64-mingw32-g++-posix not found (Debian: g++-mingw-w64-x86-64-posix)"
command -v wine > /dev/null || skip "wine not found (Debian: wine, wine64)"
[ -f /usr/src/googletest/CMakeLists.txt ] || skip "GoogleTest's sources not found (Debian: googletest)"

cmake --preset windows > /dev/null
cmake --build --preset windows -j 4
ctest --preset windows -j 4

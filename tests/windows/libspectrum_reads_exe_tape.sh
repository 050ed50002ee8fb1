#!/usr/bin/env bash
# libspectrum_reads_exe_tape.sh VORLENKA_COMMAND BORDER_BIN: vorlenka.exe makes
# a tape of the sample code, and libspectrum (through its tzxlist) reads it:
# the CODE header with its name, length and address, and both checksums good.
# Without tzxlist the test skips (77); under CI=true it fails instead.
set -euo pipefail
command=$1 border_bin=$2

if ! command -v tzxlist >/dev/null; then
  echo "SKIPPED: tzxlist not found; install the Debian package fuse-emulator-utils"
  [ "${CI-}" = true ] && exit 1
  exit 77
fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$border_bin" "$dir/border.bin"
cd "$dir"
# shellcheck disable=SC2086 # the command is words, such as "wine vorlenka.exe"
$command border.bin border.tap -sborder -a32768 </dev/null
listing=$(tzxlist border.tap)
echo "$listing"

expect() {
  if ! grep -qF -- "$1" <<<"$listing"; then
    echo "FAILED: tzxlist does not show: $1"
    exit 1
  fi
}
expect 'Bytes: "BORDER    " CODE  32768, 5'
expect 'Checksum: 0x0a (PASS)'
expect 'Datablock length: 5'
expect 'Checksum: 0x27 (PASS)'
if grep -q FAIL <<<"$listing"; then
  echo "FAILED: a checksum fails"
  exit 1
fi

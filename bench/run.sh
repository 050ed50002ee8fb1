#!/usr/bin/env bash
# Converting a file against copying it: wall time over many runs, and the
# system calls of one run (strace), for a small and for the largest input.
# Usage: bench/run.sh [path/to/vorlenka] [runs]
set -euo pipefail

binary=$(realpath "${1:-build/release/vorlenka}")
runs=${2:-500}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

head -c 65533 /dev/urandom > big.bin
head -c 100 /dev/urandom > small.bin

seconds_for() {
  local start end
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do "$@" > /dev/null; done
  end=$(date +%s%N)
  echo "scale=6; ($end - $start) / 1000000000 / $runs" | bc
}

convert=$(seconds_for "$binary" big.bin big.tap -a1)
copy=$(seconds_for cp big.bin copy.bin)
echo "65533 bytes, mean of $runs runs: convert ${convert}s, cp ${copy}s," \
  "ratio $(echo "scale=2; $convert / $copy" | bc)"

if command -v strace > /dev/null; then
  calls_of() {
    strace -f -c -o calls.txt "$@" > /dev/null 2>&1 || true
    awk '/total$/ {print $4}' calls.txt
  }
  for input in small.bin big.bin; do
    echo "$input ($(stat -c %s "$input") bytes): $(calls_of "$binary" "$input" out.tap -a1)" \
      "system calls converting, $(calls_of cp "$input" copy.bin) copying"
  done
  echo "file calls of one conversion:"
  strace -e trace=%file,%desc,flock "$binary" big.bin out.tap -a1 2>&1 > /dev/null |
    grep -v -E '^(execve|brk|mmap|munmap|mprotect|arch_prctl)' | sed 's/^/  /' | tail -n 30
fi

#!/usr/bin/env bash
# The cost of -w, in paired runs (A B A B ...): a run that makes a 49,177-byte
# tape (one item of 49,152 bytes) and its audio, against the same run without
# -w followed by a durable write of as many bytes as the audio holds (write,
# fsync, rename, fsync of the folder): the file work that -w adds. Goals: within
# 1.5 times it, and a peak RSS within 2 MiB of the run's without -w. Reported
# too: tape2wav (fuse-emulator-utils) making a WAV of the same tape.
# Exit status 0 when every goal is met, 1 otherwise.
# Usage: bench/audio.sh [path/to/vorlenka] [pairs]
#
# The measurements arrive as assignments from the harness, through eval.
# shellcheck disable=SC2154
set -euo pipefail

here=$(dirname "$(realpath "$0")")
binary=$(realpath "${1:-build/release/vorlenka}")
pairs=${2:-30}
[[ -x $binary ]] || { echo "no executable at $binary" >&2; exit 2; }

# On the build's file system, where an fsync costs what it costs users.
work=$(mktemp -d "$(dirname "$binary")/bench.XXXXXX" 2> /dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

compile() { # program, source
  cc -O2 -static -o "$1" "$2" 2> /dev/null || cc -O2 -o "$1" "$2"
}
compile pairs "$here/pairs.c"
compile durable_write "$here/durable_write.c"

failed=0
measure() {
  eval "$(./pairs "$pairs" "" "$@")"
}
judge() {
  if awk "BEGIN { exit !($1) }"; then result=PASS; else
    result=FAIL
    failed=1
  fi
}
ms() { awk -v s="$1" 'BEGIN { printf "%.3f ms", s * 1000 }'; }

echo "vorlenka: $binary; $pairs pairs each in $work ($(df -T . | awk 'NR == 2 { print $2 }'))"
echo "load average at the start: $(cut -d ' ' -f 1-3 /proc/loadavg)"

head -c 49152 /dev/urandom > game.bin
"$binary" game.bin game.tap -a16384 -wgame.wav > /dev/null
tape=$(stat -c %s game.tap)
audio=$(stat -c %s game.wav)
echo "the tape: $tape bytes; its audio: $audio bytes"
[[ $tape == 49177 ]] || echo "   note: the tape is not 49,177 bytes"

# 1: the run with -w against the run without it and a durable write of the audio's bytes.
measure -- "$binary" game.bin game.tap -a16384 -wgame.wav -- \
  "$binary" game.bin plain.tap -a16384 '&&' ./durable_write "$audio" plain.wav
judge "$ratio_med <= 1.5"
printf '1 with -w against without it + a durable write: %.2fx [%.2f .. %.2f], %s against %s (<= 1.5x) %s\n' \
  "$ratio_med" "$ratio_min" "$ratio_max" "$(ms "$a_time_med")" "$(ms "$b_time_med")" "$result"
with_audio_rss=$a_rss_med

# 2: the peak RSS against the run without -w.
measure -- "$binary" game.bin plain.tap -a16384
judge "$with_audio_rss <= $a_rss_med + 2048"
printf '2 peak RSS with -w: %s KiB, without: %s KiB (within 2048 KiB) %s\n' \
  "$with_audio_rss" "$a_rss_med" "$result"

# 3: tape2wav of the same tape, reported.
if command -v tape2wav > /dev/null; then
  measure -- "$binary" game.bin game.tap -a16384 -wgame.wav -- tape2wav game.tap other.wav
  printf '3 with -w against tape2wav of the tape: %.2fx [%.2f .. %.2f], %s against %s (%s bytes)\n' \
    "$ratio_med" "$ratio_min" "$ratio_max" "$(ms "$a_time_med")" "$(ms "$b_time_med")" \
    "$(stat -c %s other.wav)"
else
  echo "3 skipped: tape2wav is not installed"
fi
echo "load average at the end: $(cut -d ' ' -f 1-3 /proc/loadavg)"
exit "$failed"

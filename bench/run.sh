#!/usr/bin/env bash
# The converter's speed and size goals, measured in paired runs (A B A B ...)
# against cp, pasmo, a minimal program of our own doing the same file work, and,
# for the large work, a durable copy: cp, then sync of the copy and its folder,
# which flushes the same bytes to the disk as the converter does.
# Prints, per item, the median of the pairs' ratios with their minimum and
# maximum, the absolute medians, and the goal passed or failed; a conversion into
# a new tape on a tmpfs, where the flushes cost nothing, against the bare work;
# the system calls of that conversion from the first open of its input (goal: at
# most 50); then the system calls of a few runs. Exit status 0 when every goal is met, 1 otherwise.
# Usage: bench/run.sh [path/to/vorlenka] [pairs]
#
# The measurements arrive as assignments from the harness, through eval.
# shellcheck disable=SC2154
set -euo pipefail

here=$(dirname "$(realpath "$0")")
binary=$(realpath "${1:-build/release/vorlenka}")
pairs=${2:-30}
[[ -x $binary ]] || { echo "no executable at $binary" >&2; exit 2; }

# The files live on the build's file system, where the fsync costs what it
# costs users, rather than on a tmpfs /tmp.
work=$(mktemp -d "$(dirname "$binary")/bench.XXXXXX" 2> /dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

compile() { # program, source
  cc -O2 -static -o "$1" "$2" 2> /dev/null || cc -O2 -o "$1" "$2"
}
compile pairs "$here/pairs.c"
compile file_work "$here/file_work.c"
printf 'int main(void) { return 0; }\n' > empty.c
compile empty empty.c

linkage() {
  if readelf -d "$1" 2> /dev/null | grep -q NEEDED; then echo dynamic; else echo static; fi
}

failed=0
# Runs "pairs" and sets a_time_med, b_time_med, ratio_med and the others.
measure() {
  local reset=$1
  shift
  eval "$(./pairs "$pairs" "$reset" "$@")"
}

meets() { awk "BEGIN { exit !($1) }"; }

# Sets result to PASS or FAIL, and remembers a failure for the exit status.
judge() {
  if meets "$1"; then result=PASS; else
    result=FAIL
    failed=1
  fi
}

ms() { awk -v s="$1" 'BEGIN { printf "%.3f ms", s * 1000 }'; }

row() { # item, what, median [min .. max], vorlenka's median, the reference's, goal
  printf '%-2s %-42s %-24s %-12s %-20s %-22s %s\n' "$@" "$result"
}

report_ratio() { # item, what, name of the reference, goal ratio
  judge "$ratio_med <= $4"
  row "$1" "$2" "$(printf '%.2fx [%.2f .. %.2f]' "$ratio_med" "$ratio_min" "$ratio_max")" \
    "$(ms "$a_time_med")" "$3 $(ms "$b_time_med")" "<= $4x"
}

same_bytes() { # expected, actual, what
  cmp -s "$1" "$2" || echo "   note: $3 differs from what it should be"
}

load() { cut -d ' ' -f 1-3 /proc/loadavg; }
file_system=$(df -T . | awk 'NR == 2 { print $2 }')
echo "vorlenka: $binary ($(linkage "$binary")); $pairs pairs each in $work ($file_system)"
echo "machine: $(nproc) CPUs, $(awk -F ': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)," \
  "$(uname -sr); load average at the start: $(load)"
[[ $file_system != tmpfs ]] || echo "note: on tmpfs an fsync costs nothing; the figures flatter"
measure "" -- ./empty
echo "the floor of any run, an empty $(linkage empty) program:" \
  "$(ms "$a_time_med"), $a_rss_med KiB"
result=result
row "" item "ratio: median [min .. max]" vorlenka reference goal

head -c 65533 /dev/urandom > big.bin
head -c 100 /dev/urandom > small.bin
head -c 200M /dev/urandom > prepend.bin
"$binary" big.bin existing.tap -a1 > /dev/null
cp big.bin copy.bin

# 1: a conversion over an existing tape against copying the same file.
./file_work big.bin expected.tap BIG.BIN 1
same_bytes expected.tap existing.tap "the converted tape"
measure "" -- "$binary" big.bin existing.tap -a1 -- cp big.bin copy.bin
report_ratio 1 "convert 65533 B over a tape, against cp" cp 0.99
rss_vorlenka=("$a_rss_med" "$a_rss_min" "$a_rss_max")
rss_cp=$b_rss_med

# 2: the same, against pasmo writing the same tape from an incbin source.
if command -v pasmo > /dev/null; then
  printf 'org 1\nincbin "big.bin"\n' > big.asm
  # pasmo names the item after its output file; ours gets the same name.
  pasmo --tap big.asm PASMO.TAP
  "$binary" big.bin ours.tap -a1 -sPASMO.TAP > /dev/null
  same_bytes ours.tap PASMO.TAP "pasmo's tape"
  measure "" -- "$binary" big.bin existing.tap -a1 -- pasmo --tap big.asm PASMO.TAP
  report_ratio 2 "the same, against pasmo --tap" pasmo 0.7
else
  echo "2  skipped: pasmo is not installed"
fi

# 3: the same, against the bare file work (read, create beside, write, fsync,
# rename, fsync the directory): the floor for this job.
measure "" -- "$binary" big.bin existing.tap -a1 -- ./file_work big.bin work.tap BIG.BIN 1
report_ratio 3 "the same, against the bare file work" file_work 1.15

# The commands of a durable copy, run in turn by pairs and timed as one.
durable_copy() { # from, to
  echo cp "$1" "$2" '&&' sync "$2" .
}

# 4: a 200 MiB prepend file against a durable copy of 200 MiB.
"$binary" big.bin prepended.tap -a1 -pprepend.bin > /dev/null
cat prepend.bin existing.tap | cmp -s - prepended.tap ||
  echo "   note: the tape with the prepend file differs from what it should be"
cp prepend.bin prepend.copy
# shellcheck disable=SC2046 # the words of the durable copy, which hold no blanks
measure "" -- "$binary" big.bin prepended.tap -a1 -pprepend.bin -- \
  $(durable_copy prepend.bin prepend.copy)
report_ratio 4 "prepend 200 MiB, against a durable copy" "cp+sync" 1.5
rm -f prepended.tap prepend.copy

# 5: appending to a 10 MiB tape against a durable copy of it. Each run appends, so the
# tape is cut back to its original length before each pair, untimed; that
# restores the same bytes without writing 10 MiB anew just before a run.
for ((i = 0; i < 160; i++)); do cat existing.tap; done > ten.tap
cp ten.tap tape.tap
cp ten.tap ten.copy
reset_tape="truncate -s $(stat -c %s ten.tap) tape.tap"
"$binary" big.bin tape.tap -a1 -e > /dev/null
cat ten.tap existing.tap | cmp -s - tape.tap ||
  echo "   note: the tape appended to differs from what it should be"
# shellcheck disable=SC2046
measure "$reset_tape" -- "$binary" big.bin tape.tap -a1 -e -- $(durable_copy ten.tap ten.copy)
report_ratio 5 "append to 10 MiB, against a durable copy" "cp+sync" 1.15

# 6: a command line of 100,000 words, near the kernel's limit for arguments.
words=()
for ((i = 0; i < 100000; i++)); do words+=(-v); done
measure "" -- "$binary" small.bin words.tap "${words[@]}"
judge "$a_time_med < 0.1"
row 6 "100,000 words on the command line" \
  "$(awk -v a="$a_time_min" -v b="$a_time_max" 'BEGIN { printf "[%.1f .. %.1f ms]", a * 1000, b * 1000 }')" \
  "$(ms "$a_time_med")" "" "< 100 ms"

# 7: the peak RSS of item 1 against cp's; 1.2 MiB is 1228.8 KiB.
judge "${rss_vorlenka[0]} <= 1228.8 && ${rss_vorlenka[0]} < $rss_cp"
row 7 "peak RSS of item 1" "[${rss_vorlenka[1]} .. ${rss_vorlenka[2]} KiB]" \
  "${rss_vorlenka[0]} KiB" "cp $rss_cp KiB" "<= 1228 KiB and < cp"

# 8: a conversion into a new tape on a tmpfs, where no flush counts, against the bare
# file work: what the run adds to the durable work itself. The new tapes are removed
# before each pair, untimed.
if shm=$(mktemp -d /dev/shm/vorlenka-bench.XXXXXX 2> /dev/null) &&
  [[ $(df -T "$shm" | awk 'NR == 2 { print $2 }') == tmpfs ]]; then
  cp big.bin "$shm/big.bin"
  measure "rm -f $shm/new.tap $shm/work.tap" -- "$binary" "$shm/big.bin" "$shm/new.tap" -a1 -- \
    ./file_work "$shm/big.bin" "$shm/work.tap" BIG.BIN 1
  report_ratio 8 "convert into a new tape on tmpfs, bare work" file_work 1.15
  rm -rf "$shm"
else
  echo "8  skipped: no tmpfs at /dev/shm"
fi

# 9: the system calls of a conversion into a new tape, from the first open of the input
# to the end: the input and the output are each looked at once, the item written in one
# write, the exclusion of other runs included.
if command -v strace > /dev/null; then
  rm -f new.tap work.tap
  strace -f -o trace.txt "$binary" small.bin new.tap -q > /dev/null 2>&1 || true
  calls=$(awk '!counting && /open(at)?\(.*"small\.bin"/ { counting = 1 }
    counting && !/^[0-9]+ +(\+\+\+|---)/ { n++ } END { print n + 0 }' trace.txt)
  strace -f -c -o calls.txt ./file_work small.bin work.tap SMALL.BIN 1 > /dev/null 2>&1 || true
  bare=$(awk '/total$/ { print $4 }' calls.txt)
  judge "$calls <= 50"
  row 9 "system calls into a new tape, from the input" "from its first open" "$calls" \
    "file_work $bare in all" "<= 50"
else
  echo "9  skipped: strace is not installed"
fi

if command -v strace > /dev/null; then
  calls_of() {
    strace -f -c -o calls.txt "$@" > /dev/null 2>&1 || true
    awk '/total$/ { print $4 }' calls.txt
  }
  $reset_tape
  echo "system calls: converting 100 B $(calls_of "$binary" small.bin small.tap)," \
    "65533 B $(calls_of "$binary" big.bin existing.tap -a1)," \
    "with a 200 MiB prepend file $(calls_of "$binary" big.bin prepended.tap -a1 -pprepend.bin)," \
    "appending to 10 MiB $(calls_of "$binary" big.bin tape.tap -a1 -e);" \
    "cp of 65533 B $(calls_of cp big.bin copy.bin)"
fi
echo "load average at the end: $(load)"
exit "$failed"

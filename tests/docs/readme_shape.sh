#!/usr/bin/env bash
# readme_shape.sh README CI_SCRIPT: the README opens with the job. Its first paragraph says what
# VORLENKA does, its first code block holds the two commands (a real conversion of a shipped
# sample, and the whole suite exactly as the CI script runs it), and it stays short enough to
# read: at most 250 lines.
set -euo pipefail
readme=$1 ci=$2
status=0
fail() { echo "FAIL: $*"; status=1; }

lines=$(wc -l < "$readme")
[ "$lines" -le 250 ] || fail "README.md has $lines lines, more than 250"

[ "$(sed -n 1p "$readme")" = "# VORLENKA" ] || fail "README.md does not begin with its title"
grep -q '^VORLENKA makes ZX Spectrum tapes from files\.' <(sed -n 3p "$readme") ||
  fail "README.md's first paragraph does not say what VORLENKA does"

block=$(awk '/^```sh$/ { inside = 1; next } inside && /^```$/ { exit } inside { print }' "$readme")
first=$(sed -n 1p <<<"$block")
second=$(sed -n 2p <<<"$block")
[ "$(wc -l <<<"$block")" -eq 2 ] || fail "README.md's first code block is not two commands"
[[ $first == *"build/release/vorlenka examples/border.bin "* ]] ||
  fail "the first command converts no shipped sample: $first"
grep -A1 -x '# The test command, exactly as README.md shows it.' "$ci" | sed -n 2p |
  grep -qxF -- "$second" || fail "the second command is not the one $ci runs: $second"
# The first paragraph and the commands come before every other section.
[ "$(grep -n '^## ' "$readme" | head -n 1 | cut -d: -f1)" -gt \
  "$(grep -n -m1 '^```sh$' "$readme" | cut -d: -f1)" ] ||
  fail "a section comes before the two commands"

[ "$status" -eq 0 ] && echo "README.md: $lines lines, opens with the job and the two commands"
exit "$status"

#!/usr/bin/env bash
# completion_test.sh COMPLETION_FILE: the bash completion, sourced in a bash without any other
# completion, answers each Tab as a user sees it: COMP_WORDS and COMP_CWORD as bash sets them
# for the line typed so far, then the candidates the completion function leaves in COMPREPLY.
set -uo pipefail
completion=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
mkdir games 'my dir'
touch game.bin loader.tap BORDER.TAP screen.scr 'my game.bin' games/level.tap
# shellcheck source=/dev/null
source "$completion" || { echo "FAIL: sourcing $completion"; exit 1; }
complete -p vorlenka >/dev/null 2>&1 || { echo "FAIL: no completion for vorlenka"; exit 1; }
function_name=$(complete -p vorlenka | sed -n 's/.*-F \([^ ]*\) .*/\1/p')

status=0
# tab LINE EXPECTED: LINE is what is typed before the Tab (split at blanks; a trailing blank
# starts an empty word), EXPECTED the candidates, sorted, one per line. A | in LINE marks the
# cursor inside the line, where the words after it are already typed.
tab() {
  local line=$1 expected=$2 before=${1%%|*} after=
  [[ $line == *'|'* ]] && after=${line#*|}
  local -a words_after=()
  read -ra COMP_WORDS <<<"$before"
  [[ $before == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  read -ra words_after <<<"$after"
  COMP_WORDS+=("${words_after[@]}")
  COMP_LINE=${line/|/} COMP_POINT=${#before}
  COMPREPLY=()
  "$function_name" vorlenka "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort)
  if [ "$got" != "$expected" ]; then
    echo "FAIL: '$line<Tab>' offers:"
    echo "$got"
    echo "expected:"
    echo "$expected"
    status=1
  fi
}

all_files='BORDER.TAP
game.bin
games
loader.tap
my dir
my game.bin
screen.scr'
# The input and the output are any file or folder.
tab 'vorlenka ' "$all_files"
tab 'vorlenka ga' 'game.bin
games'
tab 'vorlenka my' 'my dir
my game.bin'
tab 'vorlenka game.bin ' "$all_files"
# An append's output is a tape: the tapes and the folders first, wherever -e stands.
tab 'vorlenka game.bin | -e' 'BORDER.TAP
games
loader.tap
my dir'
tab 'vorlenka game.bin B| -v -E' 'BORDER.TAP'
tab 'vorlenka game.bin s| -e' 'screen.scr'
# Options, those with a value to follow without a blank.
tab 'vorlenka game.bin game.tap ' '-a
-e 
-l
-p
-q 
-r
-s
-t 
-v 
-w'
tab 'vorlenka game.bin game.tap -' '-a
-e 
-l
-p
-q 
-r
-s
-t 
-v 
-w'
tab 'vorlenka game.bin game.tap -q' '-q '
# The prepend file: tapes first, behind the option's key, as typed.
tab 'vorlenka game.bin game.tap -p' '-pBORDER.TAP
-pgames/
-ploader.tap
-pmy\ dir/'
tab 'vorlenka game.bin game.tap -Pl' '-Ploader.tap'
tab 'vorlenka game.bin game.tap -pgames/' '-pgames/level.tap'
# No tape where the name leads: every file.
tab 'vorlenka game.bin game.tap -pmy' '-pmy\ dir/
-pmy\ game.bin'
# The loading screen: any file.
tab 'vorlenka game.bin game.tap -ls' '-lscreen.scr'
tab 'vorlenka game.bin game.tap -l' '-lBORDER.TAP
-lgame.bin
-lgames/
-lloader.tap
-lmy\ dir/
-lmy\ game.bin
-lscreen.scr'
# The audio file: any file.
tab 'vorlenka game.bin game.tap -ws' '-wscreen.scr'
# A name or an address has nothing to complete; the help words come first on the line.
tab 'vorlenka game.bin game.tap -a32' ''
tab 'vorlenka game.bin game.tap -sga' ''
tab 'vorlenka --' '--help
--version'
tab 'vorlenka -h' '-h
-help'
[ "$status" -eq 0 ] && echo "completion: every Tab as expected"
exit "$status"

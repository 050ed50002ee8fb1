# bash completion for vorlenka
#
# The first two words are the input and the output file; every later word is an option, whose
# value is part of the same word (-ploader.tap, -a32768), so a value is completed inside the
# option's word. Tape images come first where a tape is wanted: after -p, and for the output
# of an append (-e).

# _vorlenka_files PREFIX WORD TAPES_FIRST: puts in COMPREPLY the files and folders whose names
# start with WORD, each behind PREFIX. With TAPES_FIRST set, only the .tap files and the
# folders, if there is any .tap file among them.
_vorlenka_files() {
  local prefix=$1 word=${2//\\/} tapes_first=$3 name
  local -a names=()
  if [[ -n $tapes_first ]]; then
    mapfile -t names < <(compgen -f -X '!*.[tT][aA][pP]' -- "$word")
    if [[ ${#names[@]} -gt 0 ]]; then
      mapfile -t -O "${#names[@]}" names < <(compgen -d -- "$word")
    fi
  fi
  [[ ${#names[@]} -gt 0 ]] || mapfile -t names < <(compgen -f -- "$word")
  [[ ${#names[@]} -gt 0 ]] || return 0
  if [[ -z $prefix ]]; then
    # A plain name: bash quotes it and marks a folder with its /.
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(printf '%s\n' "${names[@]}" | LC_ALL=C sort -u)
    return 0
  fi
  # Behind an option's key, which bash cannot tell from the name: quoted and marked here.
  local folder_seen=
  for name in "${names[@]}"; do
    if [[ -d $name ]]; then
      name+=/
      folder_seen=1
    fi
    COMPREPLY+=("$prefix$(printf '%q' "$name")")
  done
  [[ -z $folder_seen ]] || compopt -o nospace 2>/dev/null
  mapfile -t COMPREPLY < <(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort -u)
}

# True when one of the option words (the third word on) is -e, in either case.
_vorlenka_appends() {
  local i
  for ((i = 3; i < ${#COMP_WORDS[@]}; i++)); do
    [[ $i -eq $COMP_CWORD ]] && continue
    [[ ${COMP_WORDS[i]:0:2} == [-][eE] ]] && return 0
  done
  return 1
}

_vorlenka() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  if [[ $COMP_CWORD -eq 1 && $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '--help --version -h -help' -- "$cur")
    return 0
  fi
  if [[ $COMP_CWORD -le 2 ]]; then
    local tapes_first=
    [[ $COMP_CWORD -eq 2 ]] && _vorlenka_appends && tapes_first=1
    _vorlenka_files "" "$cur" "$tapes_first"
    return 0
  fi
  case $cur in
    -[pP]*) _vorlenka_files "${cur:0:2}" "${cur:2}" 1 ;;
    -[lL]*) _vorlenka_files "${cur:0:2}" "${cur:2}" "" ;;
    -[wW]*) _vorlenka_files "${cur:0:2}" "${cur:2}" "" ;;
    -[sSaArR]?*) ;; # a name or an address: nothing to offer
    *)
      local option
      for option in -s -a -r -p -l -w; do
        [[ $option == "$cur"* ]] && COMPREPLY+=("$option")
      done
      for option in -e -v -q -t; do
        [[ $option == "$cur"* ]] && COMPREPLY+=("$option ")
      done
      compopt -o nospace 2>/dev/null
      ;;
  esac
  return 0
}

complete -F _vorlenka vorlenka

#!/usr/bin/env bash
# Each folder of src/ includes only its own headers and those of the folders
# below it: cli, tape, files, console, conversions, platform, common, from the top
# down. Platform means the interfaces (src/platform/*.hpp) and what both
# platforms share (src/platform/shared). A platform's own folder
# (src/platform/linux, src/platform/windows) implements those interfaces: it
# includes only itself, platform and common, and no other folder includes it,
# so the core reaches the system only through the interfaces. main.cpp, which
# picks nothing but the platform's Process, is not checked.
# Usage: layers_test.sh <source dir>
set -euo pipefail
cd "$1/src"
layers=(common platform conversions console files tape cli)

# The layer of a file or of an included header, from its path under src/.
layer_of() {
  case $1 in
    platform/linux/* | platform/windows/*) echo "${1%/*}" ;;
    platform/*) echo platform ;;
    */*) echo "${1%%/*}" ;;
    *) echo "$1" ;;
  esac
}

rank_of() {
  local i
  for i in "${!layers[@]}"; do
    if [ "${layers[$i]}" = "$1" ]; then
      echo "$i"
      return
    fi
  done
  echo "unknown folder: $1" >&2
  exit 2
}

# True when a file of layer $1 may include a header of layer $2.
may_include() {
  case $2 in
    platform/*) [ "$1" = "$2" ] ;;
    *)
      case $1 in
        platform/*) [ "$(rank_of "$2")" -le "$(rank_of platform)" ] ;;
        *) [ "$(rank_of "$2")" -le "$(rank_of "$1")" ] ;;
      esac
      ;;
  esac
}

wrong=0
while IFS= read -r source; do
  [ "$source" = main.cpp ] && continue
  layer=$(layer_of "$source")
  while IFS= read -r included; do
    if ! may_include "$layer" "$(layer_of "$included")"; then
      echo "$source includes $included, from a layer it may not use"
      wrong=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$source")
done < <(find . -name '*.cpp' -o -name '*.hpp' | sed 's|^\./||' | sort)
exit "$wrong"

#!/usr/bin/env bash
# Each folder of src/ includes only its own headers and those of the folders
# below it: cli, files, tape, console, conversions, platform, common, from the top
# down. Platform means the interfaces (src/platform/*.hpp) and what both
# platforms share (src/platform/shared). A platform's own folder
# (src/platform/linux, src/platform/windows) implements those interfaces: it
# includes only itself, platform and common, and no other folder includes it,
# so the core reaches the system only through the interfaces. main.cpp, which
# picks nothing but the platform's Process, is not checked.
# Usage: layers_test.sh <source dir>
set -euo pipefail
cd "$1/src"
declare -A rank=([common]=0 [platform]=1 [conversions]=2 [console]=3 [tape]=4 [files]=5 [cli]=6)

# Sets layer to the layer of a file or of an included header, from its path
# under src/.
layer_of() {
  case $1 in
    platform/linux/* | platform/windows/*) layer=${1%/*} ;;
    platform/*) layer=platform ;;
    */*) layer=${1%%/*} ;;
    *) layer=$1 ;;
  esac
}

# True when a file of layer $1 may include a header of layer $2.
may_include() {
  case $2 in
    platform/*) [ "$1" = "$2" ] ;;
    *)
      [ -n "${rank[$2]:-}" ] || return 1
      case $1 in
        platform/*) [ "${rank[$2]}" -le "${rank[platform]}" ] ;;
        *) [ -n "${rank[$1]:-}" ] && [ "${rank[$2]}" -le "${rank[$1]}" ] ;;
      esac
      ;;
  esac
}

wrong=0
while IFS=: read -r source included; do
  [ "$source" = main.cpp ] && continue
  layer_of "$source"
  from=$layer
  layer_of "$included"
  if ! may_include "$from" "$layer"; then
    echo "$source includes $included, from a layer it may not use"
    wrong=1
  fi
done < <(find . -name '*.cpp' -o -name '*.hpp' | sed 's|^\./||' | sort |
  xargs grep -H '^#include "' | sed 's/^\([^:]*\):#include "\([^"]*\)".*/\1:\2/')
exit "$wrong"

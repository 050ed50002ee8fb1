#!/usr/bin/env bash
# Each folder of src/ includes only its own headers and those of the folders
# below it: cli, tape, files, console, conversions, platform, common, from the top
# down. A platform's own folder (src/platform/linux, ...) sits with platform.
set -euo pipefail
cd "$1/src"
layers=(common platform conversions console tape files cli)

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

wrong=0
while IFS= read -r source; do
  folder=${source%%/*}
  [ "$folder" = main.cpp ] && continue
  rank=$(rank_of "$folder")
  while IFS= read -r included; do
    used=${included%%/*}
    if [ "$(rank_of "$used")" -gt "$rank" ]; then
      echo "$source includes $included, from a folder above its own"
      wrong=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$source")
done < <(find . -name '*.cpp' -o -name '*.hpp' | sed 's|^\./||' | sort)
exit "$wrong"

#!/usr/bin/env bash
# linked_output_test.sh VORLENKA_COMMAND BORDER_BIN: an output that is a
# symbolic link (made here on the Linux side, as Wine shows a link to Windows
# programs) has its target replaced and the link kept, as on Linux.
set -euo pipefail
command=$1 border_bin=$2

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$border_bin" "$dir/border.bin"
cd "$dir"
printf 'old tape' > real.tap
ln -s real.tap link.tap
# shellcheck disable=SC2086 # the command is words, such as "wine vorlenka.exe"
$command border.bin link.tap -sborder -a32768 </dev/null

expected=$(printf '13 00 00 03 42 4f 52 44 45 52 20 20 20 20 05 00 00 80 00 80 0a 07 00 ff 3e 02 d3 fe c9 27')
got=$(od -An -tx1 -v real.tap | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')
status=0
[ -L link.tap ] || { echo "FAILED: link.tap is no longer a link"; status=1; }
[ "$got" = "$expected" ] || { echo "FAILED: real.tap holds $got"; status=1; }
left=$(ls -A | tr '\n' ' ')
[ "$left" = "border.bin link.tap real.tap " ] || { echo "FAILED: files left: $left"; status=1; }
exit "$status"

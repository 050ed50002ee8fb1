#!/usr/bin/env bash
# Renders the manual page as man(1) does and fails on any warning: groff with
# every warning switched on, at the usual width and at a narrow one, and
# man -l when man-db is there. Without groff it skips (77); under CI=true it fails.
set -euo pipefail
page=$1

if ! command -v groff >/dev/null; then
  echo "SKIPPED: groff not found (Debian package groff)"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi

status=0
for width in 78n 60n; do
  warnings=$(groff -man -Tutf8 -ww -z -rLL="$width" "$page" 2>&1) || status=1
  if [ -n "$warnings" ]; then
    printf 'groff (line length %s):\n%s\n' "$width" "$warnings"
    status=1
  fi
done

if command -v man >/dev/null; then
  warnings=$(MANWIDTH=80 man --warnings=w -l "$page" 2>&1 >/dev/null) || status=1
  if [ -n "$warnings" ]; then
    printf 'man -l:\n%s\n' "$warnings"
    status=1
  fi
fi

# The page must also say something: every section a reader of a manual page looks for.
rendered=$(groff -man -Tutf8 -P-cbou "$page" 2>/dev/null)
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "TAPE FORMAT" "EXIT STATUS" FILES EXAMPLES DIAGNOSTICS; do
  if ! grep -qx "$section" <<<"$rendered"; then
    echo "section missing: $section"
    status=1
  fi
done
exit "$status"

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

# The page must also say something: every section a reader of a manual page looks for, in
# the usual order (TAPE DESCRIPTIONS between OPTIONS and EXIT STATUS once -t is there).
rendered=$(groff -man -Tutf8 -P-cbou "$page" 2>/dev/null)
order=(NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES DIAGNOSTICS
  "SEE ALSO" HISTORY COPYRIGHT)
sections=$(grep -E '^[A-Z][A-Z ]+$' <<<"$rendered" | grep -vx 'TAPE DESCRIPTIONS' || true)
if [ "$sections" != "$(printf '%s\n' "${order[@]}")" ]; then
  printf 'sections, in this order:\n%s\nnot:\n%s\n' "$(printf '%s\n' "${order[@]}")" "$sections"
  status=1
fi
tape_descriptions=$(grep -E '^[A-Z][A-Z ]+$' <<<"$rendered" | grep -x -B1 -A1 'TAPE DESCRIPTIONS' || true)
if [ -n "$tape_descriptions" ] && [ "$tape_descriptions" != $'OPTIONS\nTAPE DESCRIPTIONS\nEXIT STATUS' ]; then
  echo "TAPE DESCRIPTIONS stands between OPTIONS and EXIT STATUS, not: $tape_descriptions"
  status=1
fi

# Short enough to read: at most 400 lines at 80 columns.
if command -v man >/dev/null; then
  length=$(MANWIDTH=80 man -l "$page" 2>/dev/null | wc -l)
  if [ "$length" -gt 400 ]; then
    echo "the page renders to $length lines at 80 columns, more than 400"
    status=1
  fi
fi
exit "$status"

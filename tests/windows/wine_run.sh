#!/usr/bin/env bash
# wine_run.sh WINE PREFIX [PROGRAM ARGS...]: runs a Windows program under Wine
# in the prefix PREFIX, made on first use. Without a program it only makes sure
# that the prefix exists and Wine's server runs; with --stop it ends the server.
#
# Wine's background services must not hold the standard streams of whoever
# started them (ctest waits on its pipes), so they are started apart, with
# theirs on /dev/null. Ended Wine processes may stay as zombies where PID 1
# does not reap; nothing here waits on them.
set -euo pipefail
wine=$1 prefix=$2
shift 2

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver

if [ "${1-}" = --stop ]; then
  "$wineserver" -k </dev/null >/dev/null 2>&1 || true
  exit 0
fi

# wineserver -p gives 0 when it started a server, 2 when one runs already. A
# new server's first program starts Wine's services, which keep the streams
# they are given: wineboot starts them here, on /dev/null.
#
# The server must be this persistent one. wineserver -p refuses a prefix
# directory that does not exist yet, and the server wine would then start by
# itself ends 3 seconds after its last program: a program starting just then
# connects to a closing socket and dies before it runs ("wine client error:0:
# recvmsg: Connection reset by peer"). So the directory is made first, and
# any other refusal ends the run here, plainly.
start_services() {
  local status=0
  "$wineserver" -p </dev/null >/dev/null 2>&1 || status=$?
  if [ "$status" -ne 0 ] && [ "$status" -ne 2 ]; then
    echo "wine_run.sh: no persistent wineserver for $prefix (wineserver -p: $status)" >&2
    exit 1
  fi
  if [ "$status" -eq 0 ] || [ ! -f "$prefix/.update-timestamp" ]; then
    "$wine" wineboot --init </dev/null >/dev/null 2>&1
  fi
}

mkdir -p "$prefix"
# Tests start in parallel; one of them makes the prefix while the others wait.
exec 9>"$prefix.lock"
flock 9
start_services
flock -u 9
exec 9>&-

[ "$#" -eq 0 ] && exit 0
exec "$wine" "$@"

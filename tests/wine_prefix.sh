#!/usr/bin/env bash
# The Wine prefix the cross-built tests run in, made in the build tree so
# that they need nothing set up beforehand: `start` makes it if need be and
# starts its server for the length of the run, `stop` ends the server.
#   wine_prefix.sh PREFIX start|stop
set -u
export WINEPREFIX=$1 WINEDEBUG=-all
case $2 in
  start)
    mkdir -p "$WINEPREFIX"
    # The server and what wineboot starts outlive this script: they must not
    # hold its output open, which CTest waits on.
    wineserver -p </dev/null >/dev/null 2>&1
    # wineboot makes the prefix, or brings an existing one up to date, and
    # starts its services here rather than under the first test, whose
    # output they would hold open. It may report a failure on a prefix it
    # did make: the tests tell.
    boot() { wineboot --init </dev/null >"$WINEPREFIX/wineboot.log" 2>&1 || echo "wineboot exited with $?" >&2; }
    boot
    # A prefix made before Wine's other half was installed cannot start:
    # made anew, it can.
    if grep -q "could not load kernel32.dll" "$WINEPREFIX/wineboot.log"; then
      wineserver -k 2>/dev/null
      rm -rf "$WINEPREFIX" && mkdir -p "$WINEPREFIX"
      wineserver -p </dev/null >/dev/null 2>&1
      boot
    fi
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    ;;
esac

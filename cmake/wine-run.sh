#!/bin/bash
# Runs one win32 program under wine with the build's private prefix.
# A persistent wineserver is started once so that wine's daemons do not keep
# the caller's output pipe open; output goes through a file for the same reason.
prefix=$1; shift
# No Mono or Gecko installers, and no menu entries or file associations in
# the user's home.
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" WINEARCH=win32
mkdir -p "$prefix"
{
  flock 9
  if [ ! -f "$prefix/.kx-ready" ]; then
    wineboot -i >/dev/null 2>&1 </dev/null 9>&-
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 </dev/null 9>&-
    wineserver -w 9>&-
    touch "$prefix/.kx-ready"
  fi
  wineserver -p 9>&- >/dev/null 2>&1 </dev/null
} 9>"$prefix.lock"
out=$(mktemp "${TMPDIR:-/tmp}/kxwine.XXXXXX")
wine "$@" >"$out" 2>&1 </dev/null
rc=$?
cat "$out"
rm -f "$out"
exit $rc

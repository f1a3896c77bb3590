#!/bin/bash
# ffprobe over clips that the win32 build writes under wine (through
# avifil32): wine starts no host programs, so the host runs ffprobe here.
# Usage: probe_win32_clips.sh <wine-run> <prefix> <test exe>. Exit 77: no ffprobe.
command -v ffprobe >/dev/null 2>&1 || { echo "ffprobe is not installed (Debian package ffmpeg)"; exit 77; }
run=$1 prefix=$2 exe=$3
dir=$(mktemp -d /tmp/kxprobe.XXXXXX) || exit 1
trap 'rm -rf "$dir"' EXIT
win="Z:${dir//\//\\}\\"
"$run" "$prefix" "$exe" --kx-child=avi_clips_for_probe "$win" || { echo "writing the clips failed"; exit 1; }
rc=0
while read -r name counts; do
  errors=$(ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$dir/$name" 2>&1 >"$dir/out")
  got=$(tr '\n' ' ' <"$dir/out" | sed 's/ *$//')
  if [ -n "$errors" ] || [ "$got" != "$counts" ]; then
    echo "$name: packets '$got', expected '$counts'; ffprobe said: $errors"
    rc=1
  else
    echo "$name: $got packets, read cleanly"
  fi
done <"$dir/expect.txt"
exit $rc

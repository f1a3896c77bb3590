#!/bin/bash
# Clips that the win32 build rebuilds under wine (through avifil32): ffprobe
# reads them on the host (wine starts no host programs), and, when the native
# build is there, its posix reader reads them and avifil32 reads the posix
# writer's clips in turn.
# Usage: probe_win32_clips.sh <wine-run> <prefix> <win32 exe> <native exe>.
# Exit 77: no ffprobe.
command -v ffprobe >/dev/null 2>&1 || { echo "ffprobe is not installed (Debian package ffmpeg)"; exit 77; }
run=$1 prefix=$2 exe=$3 native=$4
dir=$(mktemp -d /tmp/kxprobe.XXXXXX) || exit 1
trap 'rm -rf "$dir"' EXIT
win() { local p="Z:${1//\//\\}"; echo "$p"; }
mkdir -p "$dir/win32" "$dir/posix"
"$run" "$prefix" "$exe" --kx-child=avi_clips_for_probe "$(win "$dir/win32")\\" || { echo "writing the clips failed"; exit 1; }
rc=0
probe() {  # folder
  while read -r name counts; do
    errors=$(ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1/$name" 2>&1 >"$1/out")
    got=$(tr '\n' ' ' <"$1/out" | sed 's/ *$//')
    if [ -n "$errors" ] || [ "$got" != "$counts" ]; then
      echo "$1/$name: packets '$got', expected '$counts'; ffprobe said: $errors"
      rc=1
    else
      echo "$1/$name: $got packets, read cleanly by ffprobe"
    fi
  done <"$1/expect.txt"
}
probe "$dir/win32"
if [ -x "$native" ]; then
  "$native" --kx-child=avi_read_check "$(win "$dir/win32/rebuilt.avi")" 61 ||
    { echo "the posix reader cannot read avifil32's clip ($?)"; rc=1; }
  "$native" --kx-child=avi_clips_for_probe "$(win "$dir/posix")\\" || { echo "posix writer failed"; rc=1; }
  "$run" "$prefix" "$exe" --kx-child=avi_read_check "$(win "$dir/posix/rebuilt.avi")" 61 ||
    { echo "avifil32 cannot read the posix writer's clip"; rc=1; }
  probe "$dir/posix"
else
  echo "no native build beside this one: the two backends were not read against each other"
fi
exit $rc

#!/bin/sh
# A short tour of kxdb over a freshly written sample recording (make demo).
# Usage: tour.sh KXDB FOLDER   (FOLDER is replaced by the sample)
set -u
kxdb=$1
dir=$2
db=$dir/Database

say() {
  printf '\n'
  for line in "$@"; do printf '# %s\n' "$line"; done
}
run() {
  printf '$ kxdb %s\n' "$*"
  "$kxdb" "$@"
}

rm -rf "$dir"
say "A week of recordings: 3 cameras and 1 audio channel, the recorder's folders and databases."
run sample "$dir" || exit 1
say "What the database of camera 1 says about itself."
run info "$db/Cam1.db" || exit 1
say "The dates with recordings, through the library's query exports."
run dates "$db/Cam1.db" || exit 1
say "The clips of 2023-10-29, the night the clocks went back: the clip from 02:50 ends at 02:10" \
    "on the clock, and the library makes it the 20 minutes it lasted. The next one is protected."
run clips "$db/Cam1.db" 2023-10-29 || exit 1
say "The clips of the repeated hour are daylight-saving clips of their own."
run clips "$db/Cam1.db" 2023-10-29 --dst || exit 1
say "The day as a playback client draws it: a line per hour, a character per minute." \
    "The protected clip from the evening before runs into the first minutes of 2023-10-31."
run timeline "$db/Cam1.db" 2023-10-31 --svg "$dir/20231031.svg" || exit 1
say "The picture is in $dir/20231031.svg. Stepping from clip to clip crosses dates:"
run next "$db/Cam1.db" 20231030235830001 || exit 1
say "The media file of one clip, by its key."
run path "$db/Cam1.db" 20231029025000001 || exit 1
say "A health check that finds nothing wrong ..."
run check "$db/Cam1.db" || exit 1
say "... and one that finds the faults planted on camera 2 (exit 1)."
run check "$db/Cam2.db"
rc=$?
if [ "$rc" -ne 1 ]; then
  echo "tour: expected the check of Cam2.db to end with exit 1, it ended with $rc" >&2
  exit 1
fi
say "Done. The sample stays in $dir; 'kxdb --help' lists everything."

#!/bin/sh
# The timeline picture as an SVG renderer reads it: kxdb draws a day of its
# sample recording and rsvg-convert must turn it into a PNG of that size.
# usage: timeline_svg_renders.sh KXDB RSVG-CONVERT WORKDIR
set -e
kxdb=$1 rsvg=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
"$kxdb" sample "$work/rec" >/dev/null
"$kxdb" timeline "$work/rec/Database/Cam1.db" 2023-10-29 --both --svg "$work/day.svg" >/dev/null
"$rsvg" "$work/day.svg" -o "$work/day.png"
size=$(od -An -tu1 -j16 -N8 "$work/day.png" | tr -s ' ')
test "$size" = " 0 0 3 192 0 0 2 138"  # 960 x 650, as the SVG says
rm -rf "$work"

#!/bin/bash
# The Windows bundle, unpacked into a fresh wine prefix: its checksums, its
# files, the DLL's version resource, kxdb.exe (the library's code linked in,
# so it imports no KxDBMan.dll) listing a sample, and a C program built from
# the bundle's own header and import library reading it through the bundled
# DLL (the only KxDBMan.dll in the prefix).
# Usage: bundle_test.sh ZIP WINE_RUN MINGW_CC WINDRES OBJDUMP
source "$(dirname "$0")/common.sh"
zip=$1 wine_run=$2 mingw_cc=$3 windres=$4 objdump=$5
name=$(basename "$zip" .zip)
version=${name#KxDBMan-}
version=${version%-win32}
(cd "$(dirname "$zip")" && sha256sum --quiet -c "$name.zip.sha256") || fail "the zip's checksum"

prefix=$work/prefix
cleanups+=("WINEPREFIX='$prefix' wineserver -k 2>/dev/null")
run() { "$wine_run" "$prefix" "$@"; }
run cmd /c exit 0 >/dev/null 2>&1 || true  # boots the new prefix
[ -d "$prefix/drive_c" ] || fail "no fresh prefix"
(cd "$prefix/drive_c" && cmake -E tar xf "$zip") || fail "unpack"
top=$prefix/drive_c/$name
[ -d "$top" ] || fail "the zip holds no $name folder"
(cd "$top" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS"
expected_files=$(printf '%s\n' LICENSE README.md SHA256SUMS bin/KxDBMan.dll bin/kxdb.exe doc/kxdb.1 \
                 doc/kxdb.bash-completion include/KxDBMan.h lib/KxDBMan.def lib/KxDBMan.lib lib/libKxDBMan.dll.a)
[ "$(cd "$top" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)" = "$expected_files" ] || fail "the bundle's files"
[ "$(find "$prefix" -iname kxdbman.dll | wc -l)" -eq 1 ] || fail "another KxDBMan.dll in the prefix"

grep -q '^\.TH KXDB 1' "$top/doc/kxdb.1" || fail "the manual page's header"
grep -q '^complete -F _kxdb' "$top/doc/kxdb.bash-completion" || fail "the bash completion"
imports=$("$objdump" -p "$top/bin/kxdb.exe" | sed -n 's/^\s*DLL Name: *//p') || fail "read kxdb.exe's imports"
[ -n "$imports" ] || fail "no imports read from kxdb.exe"
grep -qi kxdbman <<<"$imports" && fail "kxdb.exe imports the library: $imports"

resource=$("$windres" -i "$top/bin/KxDBMan.dll" -O rc) || fail "read the version resource"
IFS=. read -r major minor patch <<<"$version"
grep -q "FILEVERSION $major, $minor, $patch, 0" <<<"$resource" || fail "FILEVERSION is not $version"
grep -q "VALUE \"ProductVersion\", \"$version\"" <<<"$resource" || fail "ProductVersion is not $version"
grep -q 'VALUE "LegalCopyright", "Copyright' <<<"$resource" || fail "no copyright line"

app='C:\'"$name"'\bin\kxdb.exe'
run "$app" sample 'C:\sample' >/dev/null || fail "kxdb.exe sample"
listing=$(run "$app" dates 'C:\sample\Database\Cam1.db') || fail "kxdb.exe dates"
echo "$listing"
expected=$(run "$app" dates 'C:\sample\Database\Cam1.db' --json | json_dates)

mkdir "$work/client"
"$mingw_cc" -std=c99 -Wall -Werror -I"$top/include" -o "$top/bin/client.exe" \
  "$(dirname "$0")/link_client.c" -L"$top/lib" -lKxDBMan || fail "link with the bundle's import library"
actual=$(KX_LINK_DB='C:\sample\Database\Cam1.db' run 'C:\'"$name"'\bin\client.exe') || fail "client exited $?"
same_dates "bundle client" "$expected" "$(tr -d '\r' <<<"$actual")"
echo "bundle: ok ($name)"

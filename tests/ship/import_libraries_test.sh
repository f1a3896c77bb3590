#!/bin/bash
# A C program linked against each import library runs under wine and lists
# a sample database's dates as kxdb.exe does: libKxDBMan.dll.a with mingw's
# gcc, KxDBMan.lib with an MSVC-compatible compiler and linker (clang for the
# MSVC target, lld-link with its default /safeseh) and no C runtime.
# Usage: import_libraries_test.sh SOURCE BIN SDK MINGW_CC CLANG LLD_LINK LLVM_DLLTOOL WINE_RUN PREFIX
source "$(dirname "$0")/common.sh"
src=$1 bin=$2 sdk=$3 mingw_cc=$4 clang=$5 lld_link=$6 llvm_dlltool=$7 wine_run=$8 prefix=$9
windows() { echo "Z:${1//\//\\}"; }
run() { "$wine_run" "$prefix" "$@"; }

run "$bin/kxdb.exe" sample "$(windows "$work/sample")" >/dev/null || fail "kxdb.exe sample"
db=$(windows "$work/sample/Database/Cam1.db")
expected=$(run "$bin/kxdb.exe" dates "$db" --json | json_dates)

mkdir "$work/mingw" "$work/msvc"
"$mingw_cc" -std=c99 -Wall -Werror -I"$src/include" -o "$work/mingw/client.exe" "$src/tests/ship/link_client.c" \
  -L"$sdk" -lKxDBMan || fail "link with libKxDBMan.dll.a"

"$clang" --target=i686-pc-windows-msvc -std=c99 -Wall -Werror -O1 -ffreestanding -fno-builtin -DKX_NO_CRT \
  -I"$src/include" -c -o "$work/msvc/client.obj" "$src/tests/ship/link_client.c" || fail "compile for MSVC"
# The system's kernel32.lib is not here; one of the four functions it needs stands in.
printf 'LIBRARY kernel32.dll\nEXPORTS\n  GetStdHandle@4\n  WriteFile@20\n  GetEnvironmentVariableA@12\n  ExitProcess@4\n' \
  >"$work/msvc/kernel32.def"
"$llvm_dlltool" -m i386 -k -d "$work/msvc/kernel32.def" -l "$work/msvc/kernel32.lib" || fail "kernel32.lib"
"$lld_link" /nologo /machine:x86 /subsystem:console /entry:kx_start /nodefaultlib /out:"$work/msvc/client.exe" \
  "$work/msvc/client.obj" "$sdk/KxDBMan.lib" "$work/msvc/kernel32.lib" || fail "link with KxDBMan.lib"

for kind in mingw msvc; do
  cp "$bin/KxDBMan.dll" "$work/$kind/"
  actual=$(KX_LINK_DB=$db run "$work/$kind/client.exe") || fail "$kind client exited $?"
  same_dates "$kind client" "$expected" "$(tr -d '\r' <<<"$actual")"
done
echo "import libraries: ok"

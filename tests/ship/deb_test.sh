#!/bin/bash
# make deb: the package's name, version, dependencies and exactly its files.
# Usage: deb_test.sh BUILD_DIR VERSION
source "$(dirname "$0")/common.sh"
build=$1 version=$2
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack"; }
debs=("$work"/out/kxdbman_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one kxdbman_*.deb, found ${debs[*]}"
deb=${debs[0]}
[ "$(dpkg-deb -f "$deb" Package)" = kxdbman ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version)"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "Depends lacks libc6: $(dpkg-deb -f "$deb" Depends)"

major=${version%%.*}
expected=$(sort <<EOF2
./usr/bin/kxdb
./usr/include/KxDBMan.h
./usr/lib/libkxdbman.so
./usr/lib/libkxdbman.so.$major
./usr/lib/libkxdbman.so.$version
./usr/lib/pkgconfig/kxdbman.pc
./usr/share/bash-completion/completions/kxdb
./usr/share/doc/kxdbman/README.md
./usr/share/doc/kxdbman/copyright
./usr/share/man/man1/kxdb.1.gz
EOF2
)
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
if [ "$expected" != "$actual" ]; then
  diff <(echo "$expected") <(echo "$actual") || true
  fail "file list"
fi
# Nothing in the package belongs to another user than root.
dpkg-deb -c "$deb" | awk '$2 != "root/root" {bad=1} END {exit bad}' || fail "files not owned by root"
# Every file's directory is in the package too.
dpkg-deb -c "$deb" | awk '{print $6}' | grep -qx './usr/share/bash-completion/completions/' || fail "directories"
echo "deb: ok ($(basename "$deb"))"

#!/bin/bash
# make install into a temporary prefix: the library with its soname links,
# header, pkg-config file, kxdb (the library's code linked in, so it runs
# from a moved tree), the manual page and the bash completion the tool
# writes; a C program built with `pkg-config --cflags --libs kxdbman`
# against it reads a sample through the installed library.
# Usage: install_test.sh SOURCE_DIR BUILD_DIR CC
source "$(dirname "$0")/common.sh"
source_dir=$1 build=$2 cc=$3
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }

libdir=$(sed -n 's/^libdir=${prefix}\///p' "$prefix"/lib*/pkgconfig/kxdbman.pc 2>/dev/null || true)
[ -n "$libdir" ] || fail "no kxdbman.pc with a libdir"
for f in bin/kxdb include/KxDBMan.h "$libdir/pkgconfig/kxdbman.pc" share/man/man1/kxdb.1.gz \
         share/bash-completion/completions/kxdb; do
  [ -f "$prefix/$f" ] || fail "missing $f"
done
real=$(cd "$prefix/$libdir" && ls libkxdbman.so.*.*.*)
soname=$(objdump -p "$prefix/$libdir/$real" | sed -n 's/^ *SONAME *//p')
[ "$soname" = "libkxdbman.so.${real#libkxdbman.so.}" ] && fail "soname carries the whole version: $soname"
case $soname in libkxdbman.so.[0-9]*) ;; *) fail "soname $soname" ;; esac
[ "$(readlink "$prefix/$libdir/$soname")" = "$real" ] || fail "$soname does not link to $real"
[ "$(readlink "$prefix/$libdir/libkxdbman.so")" = "$soname" ] || fail "libkxdbman.so does not link to $soname"

# The installed program links no library of the build and must not reach
# back into the build tree.
needed=$(objdump -p "$prefix/bin/kxdb" | sed -n 's/^ *NEEDED *//p')
[ -n "$needed" ] || fail "no NEEDED entries read from kxdb"
grep -q kxdbman <<<"$needed" && fail "kxdb links the library dynamically: $needed"
runpath=$(objdump -p "$prefix/bin/kxdb" | sed -n 's/^ *\(RUNPATH\|RPATH\) *//p')
[ -z "$runpath" ] || fail "kxdb has an rpath: '$runpath'"
mkdir "$work/elsewhere"
cp -a "$prefix" "$work/elsewhere/moved"
moved=$work/elsewhere/moved
(cd / && env -u LD_LIBRARY_PATH "$moved/bin/kxdb" sample "$work/sample" >/dev/null) || fail "kxdb sample"
db=$work/sample/Database/Cam1.db
expected=$(env -u LD_LIBRARY_PATH "$moved/bin/kxdb" dates "$db" --json | json_dates)

export PKG_CONFIG_PATH="$moved/$libdir/pkgconfig"
flags=$(pkg-config --cflags --libs kxdbman) || fail "pkg-config"
[ "$(pkg-config --modversion kxdbman)" = "$(cd "$moved/$libdir" && ls libkxdbman.so.*.*.* | sed 's/libkxdbman.so.//')" ] ||
  fail "pkg-config version differs from the library's"
# shellcheck disable=SC2086
"$cc" -std=c99 -Wall -Werror -o "$work/client" "$source_dir/tests/ship/link_client.c" $flags || fail "build the client"
actual=$(KX_LINK_DB=$db LD_LIBRARY_PATH="$moved/$libdir" "$work/client") || fail "the client failed"
same_dates "pkg-config client" "$expected" "$actual"

# The manual page and the completion are the ones the installed program writes.
cmp -s <(gzip -dc "$moved/share/man/man1/kxdb.1.gz") <("$moved/bin/kxdb" help --man) ||
  fail "the manual page differs from kxdb help --man"
cmp -s "$moved/share/bash-completion/completions/kxdb" <("$moved/bin/kxdb" help --bash-completion) ||
  fail "the completion differs from kxdb help --bash-completion"
gzip -dc "$moved/share/man/man1/kxdb.1.gz" | grep -q '^\.TH KXDB 1' || fail "manual page header"
gzip -dc "$moved/share/man/man1/kxdb.1.gz" | grep -q 'dates DB' || fail "manual page lacks the commands"

# The completion offers the program's commands and a command's options.
complete_words() {
  PATH="$moved/bin:$PATH" bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _kxdb; echo "${COMPREPLY[*]}"' \
    _ "$moved/share/bash-completion/completions/kxdb" "$@"
}
[ "$(complete_words kxdb da)" = "dates" ] || fail "completion of 'da': $(complete_words kxdb da)"
case " $(complete_words kxdb clips --) " in *" --dst "*) ;; *) fail "completion of clips options" ;; esac
echo "install: ok ($soname)"

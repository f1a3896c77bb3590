#!/bin/bash
# The native tests once more as an ordinary user: CI runs as root, which
# hides permission faults. Run as root; the user (KX_TEST_USER, default
# kxtest) is created when missing. When the user can reach this tree, the
# native build tree is lent to it for the run; otherwise it builds a copy of
# the sources of its own.
set -eo pipefail
cd "$(dirname "$0")/.."
user=${KX_TEST_USER:-kxtest}
build=${BUILD:-build}
jobs=${JOBS:-$(nproc)}
if [ "$(id -u)" -ne 0 ]; then
  echo "test-as-user: run as root (it creates the user and lends it the build)" >&2
  exit 2
fi
id -u "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user"
home=$(getent passwd "$user" | cut -d: -f6)
as_user() { runuser -u "$user" -- env HOME="$home" "$@"; }

if as_user test -r Makefile -a -x "$PWD"; then
  tree=$PWD
  owner=$(stat -c %u:%g "$build/native")
  trap 'chown -R "$owner" "$build/native"' EXIT
  chown -R "$user:" "$build/native"
else
  tree=$(mktemp -d "${TMPDIR:-/tmp}/kx-user-tree.XXXXXX")
  trap 'rm -rf "$tree"' EXIT
  tar --exclude=./build --exclude=./dist --exclude=./.git -cf - . | tar -xf - -C "$tree"
  chmod 755 "$tree"
  chown -R "$user:" "$tree"
fi
echo "native tests as $user ($(id -u "$user")) in $tree"
as_user make -C "$tree" --no-print-directory BUILD="$build" JOBS="$jobs" test-native

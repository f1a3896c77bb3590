#!/bin/bash
# Installs what the builds and tests need on a Debian machine, once.
set -e
need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
# Grouped by use. llvm and lld make and test the MSVC import library;
# pkg-config and dpkg-dev test the install and build the Debian package;
# ffmpeg checks written clips; librsvg2-bin renders the timeline picture;
# nlohmann-json3-dev and libcli11-dev are kxdb's JSON and command line.
# libsqlite3-dev is the query benchmark's yardstick.
packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-i686 wine wine32:i386
  llvm lld pkg-config dpkg-dev
  ffmpeg libavformat-dev
  librsvg2-bin
  nlohmann-json3-dev
  libcli11-dev
  libsqlite3-dev
)
for pkg in "${packages[@]}"; do
  have "$pkg" || need+=("$pkg")
done
[ ${#need[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
if [[ " ${need[*]} " == *":i386"* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
echo "installing: ${need[*]}"
$SUDO apt-get update -q
# sudo drops DEBIAN_FRONTEND from the environment: pass it through env.
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}"

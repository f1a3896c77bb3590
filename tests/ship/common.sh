# Shared by the packaging tests: a private temporary folder removed at exit,
# failures that say what went wrong, and the dates of a database as kxdb's
# JSON lists them, one "YYYYMMDD N" a line.
set -euo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/kxship.XXXXXX")
cleanups=()
cleanup() {
  local c
  for c in "${cleanups[@]}"; do eval "$c" || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# The library's settings folders stay inside the test's folder.
export KXDBMAN_WINDIR="$work/settings/windows" KXDBMAN_COMMON_APPDATA="$work/settings/ProgramData" \
       KXDBMAN_APPDATA="$work/settings/AppData" KXDBMAN_TEMP="$work/settings/temp"
mkdir -p "$KXDBMAN_WINDIR" "$KXDBMAN_COMMON_APPDATA" "$KXDBMAN_APPDATA" "$KXDBMAN_TEMP"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# kxdb dates --json on stdin -> "YYYYMMDD N" lines.
json_dates() {
  tr -d '\r' | sed -n 's/.*"date": "\([0-9]\{8\}\)".*/\1/p; s/.*"clips": \([0-9]*\).*/\1/p' | paste -d' ' - -
}

# Two listings that must agree, and must not be empty.
same_dates() {
  local what=$1 expected=$2 actual=$3
  [ -n "$expected" ] || fail "$what: the reference listing is empty"
  if [ "$expected" != "$actual" ]; then
    echo "expected:"; echo "$expected"; echo "actual:"; echo "$actual"
    fail "$what: the dates differ"
  fi
}

#!/usr/bin/env bash
# `cmake --install` of a build into a scratch DESTDIR: the program, and
# nothing else, lands in <prefix>/bin, without a run path into the build
# tree, and runs from there.
# Usage: install_test.sh <cmake> <build dir>
set -euo pipefail

cmake=$1
build=$2
# A new folder for each run: runs beside each other on one build must not
# install into, or remove, each other's.
scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

DESTDIR="$scratch" "$cmake" --install "$build" --prefix /usr/local >/dev/null
installed=$(cd "$scratch" && find . ! -type d | sort)
[ "$installed" = "./usr/local/bin/trelvane_export" ] || fail "installed files: $installed"

program="$scratch/usr/local/bin/trelvane_export"
if readelf -d "$program" | grep -E '\((RPATH|RUNPATH)\)'; then
  fail "the installed program keeps a run path"
fi
help=$(cd "$scratch" && "$program" --help 2>&1) || fail "--help failed: $help"
case "$help" in
  "Usage: trelvane_export "*) ;;
  *) fail "--help printed: $help" ;;
esac
echo "install rules: ok"

#!/usr/bin/env bash
# scripts/export-demo.sh with the built program named by a relative path, as
# a user types it from inside the build folder
# (cd build && OXLEN_EXPORT_BIN=clients/export/trelvane_export bash ../scripts/export-demo.sh):
# the path holds although the demo runs the program from a temporary folder
# of its own. Started there rather than from the checkout's top, so that a
# demo taking the path from the checkout's top instead of the folder it was
# started in finds nothing, wherever the build folder lies. The demo starts and stops its own PostgreSQL cluster and test
# node (loopback only), apart from the CTest fixtures.
# Usage: export_demo_test.sh <source dir> <build dir> <program>
set -euo pipefail

source=$1
build=$(realpath -- "$2")
program=$(realpath -- "$3")

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

start=$build
relative=$(realpath --relative-to="$start" -- "$program")
case "$relative" in
  /* | ../*) fail "the program is not below $start: $relative" ;;
esac
# Taken from the checkout's top, the same path must name nothing; else (a
# build inside the source folder) the test could not tell the two apart.
if [ -e "$source/$relative" ]; then
  fail "$relative names a file from $source as well: the test cannot tell where the demo takes it from"
fi

status=0
output=$(cd "$start" && OXLEN_EXPORT_BIN=$relative bash "$source/scripts/export-demo.sh" 2>&1) ||
  status=$?
[ "$status" -eq 0 ] || fail "OXLEN_EXPORT_BIN=$relative (from $start): exit $status
$output"
# The three tables of the demo's map file hold 3, 4 and 2 rows of the sample
# tables.
case "$output" in
  *"9 tuples were successfully exported from 3 tables."*"exit status: 0"*) ;;
  *) fail "OXLEN_EXPORT_BIN=$relative (from $start) exported nothing:
$output" ;;
esac
echo "export demo with OXLEN_EXPORT_BIN=$relative: ok"

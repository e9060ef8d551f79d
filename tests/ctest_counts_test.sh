#!/usr/bin/env bash
# The test script's counts of a ctest run (scripts/ctest_counts.sh), read
# from what a real ctest prints: a skipped test is counted as skipped, never
# as passed, and is named; a failure is never lost.
#
# A scratch CTest project holds one test of each outcome that ctest knows:
# passed, failed, skipped by GoogleTest's "[  SKIPPED ]" line (as
# gtest_discover_tests registers every test), skipped by a skip return code,
# disabled, and not run (a program that does not exist). Others hold names
# with blanks and commas, and a failed test whose output is a ctest log of
# its own. Last, the test script's last line from the counts of all phases.
#
# Usage: ctest_counts_test.sh <source dir>
set -euo pipefail

top=$1
. "$top/scripts/ctest_counts.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# project <folder> <test lines...>: a CTest project with the given add_test
# and set_tests_properties lines, configured in <folder>/b.
project() {
  local dir=$work/$1
  shift
  mkdir -p "$dir"
  {
    echo 'cmake_minimum_required(VERSION 3.25)'
    echo 'project(counts NONE)'
    echo 'enable_testing()'
    printf '%s\n' "$@"
  } >"$dir/CMakeLists.txt"
  cmake -S "$dir" -B "$dir/b" >/dev/null
}

# check <folder> <ctest arguments...> -- <passed> <failed> <skipped> [names...]
check() {
  local dir=$work/$1
  shift
  local args=()
  while [ "$1" != "--" ]; do
    args+=("$1")
    shift
  done
  shift
  local want_passed=$1 want_failed=$2 want_skipped=$3
  shift 3
  local rc=0
  ctest --test-dir "$dir/b" "${args[@]}" >"$dir/log" 2>&1 || rc=$?
  parse_ctest_log "$dir/log" "$rc"
  local got="$ctest_passed passed, $ctest_failed failed, $ctest_skipped skipped"
  local want="$want_passed passed, $want_failed failed, $want_skipped skipped"
  [ "$got" = "$want" ] || fail "$dir: $got, expected $want; ctest printed:
$(cat "$dir/log")"
  local names
  names=$(printf '%s\n' "${ctest_skipped_names[@]}")
  [ "$names" = "$(printf '%s\n' "$@")" ] || fail "$dir: skipped tests named
$names
expected
$(printf '%s\n' "$@")"
  echo "ok: $dir: $got"
}

skip_regex='set_tests_properties(Suite.GtestSkip PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")'

# Every outcome at once.
project mixed \
  'add_test(NAME Suite.Passes COMMAND true)' \
  'add_test(NAME Suite.Fails COMMAND false)' \
  'add_test(NAME Suite.GtestSkip COMMAND sh -c "echo \"[  SKIPPED ] needs root\"")' \
  "$skip_regex" \
  'add_test(NAME Suite.SkipCode COMMAND sh -c "exit 77")' \
  'set_tests_properties(Suite.SkipCode PROPERTIES SKIP_RETURN_CODE 77)' \
  'add_test(NAME Suite.Disabled COMMAND true)' \
  'set_tests_properties(Suite.Disabled PROPERTIES DISABLED TRUE)' \
  'add_test(NAME Suite.Missing COMMAND /nonexistent/program)'
check mixed -- 1 2 3 Suite.GtestSkip Suite.SkipCode Suite.Disabled

# No failure: ctest succeeds, and the skipped tests are still not passed.
check mixed -E 'Fails|Missing' -- 1 0 3 Suite.GtestSkip Suite.SkipCode Suite.Disabled

# Nothing skipped.
check mixed -R 'Passes' -- 1 0 0

# No test matched: ctest fails without a failing test.
check mixed -R 'NoSuchTest' --no-tests=error -- 0 1 0

# Names with blanks and commas, as CTest allows them, are named whole.
project names \
  'add_test(NAME "Suite.Skipped, with blanks" COMMAND sh -c "exit 77")' \
  'set_tests_properties("Suite.Skipped, with blanks" PROPERTIES SKIP_RETURN_CODE 77)' \
  'add_test(NAME "Suite.Disabled, with blanks" COMMAND true)' \
  'set_tests_properties("Suite.Disabled, with blanks" PROPERTIES DISABLED TRUE)' \
  'add_test(NAME "Suite.Passes, with blanks" COMMAND true)'
check names -- 1 0 2 "Suite.Skipped, with blanks" "Suite.Disabled, with blanks"

# A failed test's output, which ctest shows before its own summary, holds a
# summary line and a list of tests that did not run: neither is ctest's.
mkdir -p "$work/nested"
printf '%s\n' 'printf "100%% tests passed, 0 tests failed out of 9\n\n"' \
  'printf "The following tests did not run:\n\t  4 - Inner.Skipped (Skipped)\n\n"' \
  'exit 1' >"$work/nested/inner.sh"
project nested \
  'add_test(NAME Suite.Passes COMMAND true)' \
  'add_test(NAME Suite.ShowsACtestLog COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/inner.sh)' \
  'add_test(NAME Suite.SkipCode COMMAND sh -c "exit 77")' \
  'set_tests_properties(Suite.SkipCode PROPERTIES SKIP_RETURN_CODE 77)'
check nested --output-on-failure -- 1 1 1 Suite.SkipCode

# ctest failed though its summary has no failed test: one failure.
printf '%s\n' "100% tests passed, 0 tests failed out of 1" "" >"$work/failed.log"
parse_ctest_log "$work/failed.log" 8
[ "$ctest_passed/$ctest_failed/$ctest_skipped" = "1/1/0" ] ||
  fail "a failed ctest without a failed test gave $ctest_passed passed, $ctest_failed failed, $ctest_skipped skipped"
echo "ok: a failed ctest without a failed test is one failure"

# No ctest output at all.
: >"$work/empty.log"
parse_ctest_log "$work/empty.log" 0
[ "$ctest_passed/$ctest_failed/$ctest_skipped" = "0/1/0" ] ||
  fail "an empty log gave $ctest_passed passed, $ctest_failed failed, $ctest_skipped skipped"
echo "ok: an empty log is one failure"

# The test script's last line names every skipped test, by phase and name.
last=$(summary_last_line 7 0 2 "normal Suite.Skipped, with blanks" "asan Suite.Other")
[ "$last" = "7 passed, 0 failed, 2 skipped (not run: normal Suite.Skipped, with blanks, asan Suite.Other)" ] ||
  fail "the last line with skipped tests: $last"
last=$(summary_last_line 7 1 0)
[ "$last" = "7 passed, 1 failed, 0 skipped" ] || fail "the last line without skipped tests: $last"
echo "ok: the last line names the skipped tests"

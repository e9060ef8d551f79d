# Reads the counts of one ctest run from its output, and writes the test
# script's last line from the counts of all. Sourced by test.sh, and by the
# test that checks it against real ctest runs (tests/ctest_counts_test.sh).
#
# parse_ctest_log <log> <ctest's exit status> sets:
#   ctest_passed, ctest_failed, ctest_skipped   the counts
#   ctest_skipped_names                         the skipped tests' names
# CTest's summary line ("P% tests passed, M tests failed out of N") counts a
# skipped test (GTEST_SKIP, a skip return code) among the passed ones and
# among the N; a disabled test is in neither. Both are listed under "The
# following tests did not run:", and both are counted here as skipped, never
# as passed. No summary line, or a failed run without a failed test (no test
# matched, say), counts as one failure. The summary and the lists come after
# every test's output, which may hold lines of the same form (a failed test
# shows its output, and a test of ctest's output shows a ctest log): only
# the last summary line and what follows it are read.
parse_ctest_log() {
  local log=$1 rc=$2
  local summary='^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+'
  local last at= line= not_run=
  last=$(grep -nE "$summary" "$log" | tail -n 1 || true)
  if [ -n "$last" ]; then
    at=${last%%:*}
    line=${last#*:}
    not_run=$(tail -n +"$at" "$log" | sed -n '/^The following tests did not run:$/,/^$/p')
  fi
  ctest_skipped_names=()
  mapfile -t ctest_skipped_names < <(
    sed -nE 's/^[[:space:]]*[0-9]+ - (.*) \((Skipped|Disabled)\)$/\1/p' <<<"$not_run")
  ctest_skipped=${#ctest_skipped_names[@]}
  local ran_skipped
  ran_skipped=$(grep -cE '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' <<<"$not_run" || true)
  if [ -n "$line" ]; then
    ctest_failed=$(sed -E 's/.* ([0-9]+) tests? failed out of .*/\1/' <<<"$line")
    ctest_passed=$(($(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line") - ctest_failed - ran_skipped))
    if [ "$rc" -ne 0 ] && [ "$ctest_failed" -eq 0 ]; then ctest_failed=1; fi
  else
    ctest_passed=0
    ctest_failed=1
  fi
}

# summary_last_line <passed> <failed> <skipped> [<skipped test>...] prints
# the test script's last line, "N passed, M failed, K skipped", followed by
# " (not run: <test>, <test>, ...)" when tests were skipped, so that the last
# line alone tells that something did not run, and what.
summary_last_line() {
  local line="$1 passed, $2 failed, $3 skipped"
  shift 3
  if [ "$#" -gt 0 ]; then
    local names
    printf -v names '%s, ' "$@"
    line+=" (not run: ${names%, })"
  fi
  echo "$line"
}

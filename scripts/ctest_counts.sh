# Reads the counts of one ctest run from its output. Sourced by test.sh, and
# by the test that checks it against a real ctest run
# (tests/scripts/ctest_counts_test.sh).
#
# parse_ctest_log <log> <ctest's exit status> sets:
#   ctest_passed, ctest_failed, ctest_skipped   the counts
#   ctest_skipped_names                         the skipped tests' names
# CTest's summary line ("P% tests passed, M tests failed out of N") counts a
# skipped test (GTEST_SKIP, a skip return code) among the passed ones and
# among the N; a disabled test is in neither. Both are listed under "The
# following tests did not run:", and both are counted here as skipped, never
# as passed. No summary line, or a failed run without a failed test (no test
# matched, say), counts as one failure.
parse_ctest_log() {
  local log=$1 rc=$2
  local not_run
  not_run=$(sed -n '/^The following tests did not run:$/,/^$/p' "$log")
  ctest_skipped_names=()
  mapfile -t ctest_skipped_names < <(
    sed -nE 's/^[[:space:]]*[0-9]+ - (.*) \((Skipped|Disabled)\)$/\1/p' <<<"$not_run")
  ctest_skipped=${#ctest_skipped_names[@]}
  local ran_skipped
  ran_skipped=$(grep -cE '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' <<<"$not_run" || true)
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [ -n "$line" ]; then
    ctest_failed=$(sed -E 's/.* ([0-9]+) tests? failed out of .*/\1/' <<<"$line")
    ctest_passed=$(($(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line") - ctest_failed - ran_skipped))
    if [ "$rc" -ne 0 ] && [ "$ctest_failed" -eq 0 ]; then ctest_failed=1; fi
  else
    ctest_passed=0
    ctest_failed=1
  fi
}

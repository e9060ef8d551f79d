#!/usr/bin/env bash
# Installs what is missing, then runs every check of the project in phases:
#   format  every C++ file of the tree is formatted as .clang-format says
#           (generated code excepted)
#   normal  build/ (RelWithDebInfo, gcc) and all its tests
#   rebuild build/ configured again as scripts/build.sh does it, then built:
#           the build must have nothing to do
#   asan    build-asan/ (AddressSanitizer and UndefinedBehaviorSanitizer) and
#           all its tests
#   fuzz    build-fuzz/ (clang, libFuzzer) and a short run of each fuzzer
# A failing phase does not stop the later ones. The script ends with a summary
# of every phase (passed, failed and skipped counts), the names of the tests
# that were skipped, and the line "N passed, M failed, K skipped" over all of
# them, and exits non-zero when anything failed. A skipped test (one that
# found this machine without what it needs: root, a KDC, ...) is neither
# passed nor failed.
#
# OXLEN_TEST_JOBS sets how many tests run at once (default: the number of
# processors this process may use, and at least 4: most end-to-end tests
# spend their time waiting on a node, a time-out or a child process, so on a
# small machine (`taskset -c 0,1`) more of them than processors run at once).
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/ctest_counts.sh
. "$top/scripts/ctest_counts.sh"
processors=$(nproc)
jobs=${OXLEN_TEST_JOBS:-$((processors < 4 ? 4 : processors))}
# A test takes seconds; minutes mean it hangs.
test_timeout=300

if ! "$top/scripts/install-deps.sh"; then
  echo "=== summary"
  echo "install  the dependencies could not be installed (scripts/install-deps.sh)"
  echo "0 passed, 1 failed, 0 skipped"
  exit 1
fi

logdir=$(mktemp -d)
trap 'rm -rf "$logdir"' EXIT

summary=()
total_passed=0
total_failed=0
total_skipped=0
failed_phases=()
skipped_tests=()

# record <phase> <passed> <failed> <skipped> <seconds> [note]
record() {
  local line
  line=$(printf '%-7s %5d passed, %3d failed, %3d skipped  %4dm%02ds' \
    "$1" "$2" "$3" "$4" $(($5 / 60)) $(($5 % 60)))
  [ -z "${6:-}" ] || line+="  ($6)"
  summary+=("$line")
  total_passed=$((total_passed + $2))
  total_failed=$((total_failed + $3))
  total_skipped=$((total_skipped + $4))
  if [ "$3" -gt 0 ]; then
    failed_phases+=("$1")
    echo "=== phase $1 FAILED${6:+: $6}"
  fi
}

# Runs ctest with its output shown and sets ctest_passed, ctest_failed,
# ctest_skipped and ctest_skipped_names (scripts/ctest_counts.sh).
run_ctest() {
  local log=$logdir/ctest.log
  ctest --output-on-failure -j "$jobs" "$@" 2>&1 | tee "$log"
  parse_ctest_log "$log" "${PIPESTATUS[0]}"
}

phase_format() {
  echo "=== phase format: clang-format"
  local start=$SECONDS
  local clang_format
  clang_format=$(command -v clang-format-14 || command -v clang-format || true)
  if [ -z "$clang_format" ]; then
    record format 0 1 0 $((SECONDS - start)) "clang-format not found"
    return
  fi
  local files=()
  if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(cd "$top" && git ls-files --cached --others --exclude-standard \
      -- '*.cpp' '*.h' '*.cc' '*.hpp')
  else
    mapfile -t files < <(cd "$top" && find . -path './build*' -prune -o \
      \( -name '*.cpp' -o -name '*.h' -o -name '*.cc' -o -name '*.hpp' \) -type f -print \
      | sed 's|^\./||')
  fi
  local passed=0 bad=() ours=()
  local f
  for f in "${files[@]}"; do
    [ -f "$top/$f" ] || continue
    # Generated code carries this mark in its head; it is not ours to format.
    head -n 5 "$top/$f" | grep -q "DO NOT EDIT" && continue
    ours+=("$f")
  done
  # One clang-format for all of them; only when it finds a fault, one a file
  # to name the files at fault.
  if [ "${#ours[@]}" -gt 0 ] \
     && (cd "$top" && "$clang_format" --dry-run -Werror "${ours[@]}" >/dev/null 2>&1); then
    passed=${#ours[@]}
  else
    for f in "${ours[@]}"; do
      if (cd "$top" && "$clang_format" --dry-run -Werror "$f" >/dev/null 2>&1); then
        passed=$((passed + 1))
      else
        bad+=("$f")
      fi
    done
  fi
  # One check, passed or failed; the note gives the files.
  local checked=$((passed + ${#bad[@]}))
  if [ "${#bad[@]}" -gt 0 ]; then
    echo "Not formatted (run: clang-format -i <file>):"
    printf '  %s\n' "${bad[@]}"
    record format 0 1 0 $((SECONDS - start)) "${#bad[@]} of $checked files not formatted: ${bad[*]}"
  else
    echo "$checked files formatted"
    record format 1 0 0 $((SECONDS - start)) "$checked files"
  fi
}

# phase_build_and_test <phase> <build variant> <build dir> [ctest arguments]
phase_build_and_test() {
  local phase=$1 variant=$2 dir=$3
  shift 3
  echo "=== phase $phase: build $dir"
  local start=$SECONDS
  built=0
  if ! "$top/scripts/build.sh" "$variant"; then
    record "$phase" 0 1 0 $((SECONDS - start)) "build failed"
    return
  fi
  built=1
  echo "=== phase $phase: tests (ctest -j $jobs)"
  run_ctest --test-dir "$dir" "$@"
  local note=
  [ "$ctest_failed" -eq 0 ] || note="failing tests"
  local name
  for name in "${ctest_skipped_names[@]}"; do skipped_tests+=("$phase $name"); done
  record "$phase" "$ctest_passed" "$ctest_failed" "$ctest_skipped" $((SECONDS - start)) "$note"
}

# A second configure of build/ changes no compile or link command, so the
# build after it has no work to do. In a fresh clone the normal phase's
# configure was the first one; a third configure would prove nothing.
phase_rebuild() {
  echo "=== phase rebuild: configure build/ again and build"
  local start=$SECONDS
  if [ "$built" -ne 1 ]; then
    record rebuild 0 1 0 $((SECONDS - start)) "not checked: build/ was not built"
    return
  fi
  local log=$logdir/rebuild.log
  "$top/scripts/build.sh" normal 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  # Ninja numbers every step it runs ("[3/46] Building CXX object ..."); the
  # check of the globbed source folders runs on every build.
  local steps
  steps=$(grep -E '^\[[0-9]+/[0-9]+\]' "$log" | grep -cvF "Re-checking globbed directories")
  if [ "$rc" -ne 0 ]; then
    record rebuild 0 1 0 $((SECONDS - start)) "build failed"
  elif [ "$steps" -eq 0 ] && grep -qxF "ninja: no work to do." "$log"; then
    record rebuild 1 0 0 $((SECONDS - start)) "nothing to do"
  else
    record rebuild 0 1 0 $((SECONDS - start)) "the second configure of build/ made $steps build steps run"
  fi
}

phase_format
phase_build_and_test normal normal "$top/build" --timeout "$test_timeout"
phase_rebuild
phase_build_and_test asan asan "$top/build-asan" --timeout "$test_timeout"
# The parsers of everything that arrives from the network, fuzzed briefly
# from a fixed seed (libFuzzer needs clang).
phase_build_and_test fuzz fuzz "$top/build-fuzz" -L fuzz --timeout 600

echo
echo "=== summary"
printf '%s\n' "${summary[@]}"
if [ "${#skipped_tests[@]}" -gt 0 ]; then
  # Each one's output (ctest --output-on-failure does not show it) says why:
  # ctest --test-dir <folder> -R '^<name>$' --output-on-failure -V
  echo "skipped tests (phase and name):"
  printf '  %s\n' "${skipped_tests[@]}"
fi
if [ "${#failed_phases[@]}" -gt 0 ]; then
  echo "failed phases: ${failed_phases[*]}"
fi
summary_last_line "$total_passed" "$total_failed" "$total_skipped" "${skipped_tests[@]}"
[ "$total_failed" -eq 0 ]

#!/usr/bin/env bash
# No program or library of a build looks for shared libraries in the
# current working directory, so that none of them loads code planted in the
# folder it happens to run from (/tmp, a shared download folder, ...).
#
# 1. Every ELF file of the build folder: each element of its RUNPATH or
#    RPATH is an absolute path or starts with $ORIGIN. An empty element (as
#    in "/usr/lib/x:") and a relative one both mean "the current directory"
#    or a path under it to the dynamic loader.
# 2. When a program is named: run from a scratch folder that holds an empty
#    stand-in file named like each shared library the program loads, it
#    still starts and prints its version.
#
# Usage: run_path_test.sh <build dir> [<program>]
set -euo pipefail

build=$1
program=${2:-}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The run-path elements of one file, one a line (nothing when it has none).
# Each element on a line of its own, empty ones included.
run_path_elements() {
  readelf -d "$1" 2>/dev/null |
    sed -n -E 's/.*\((RPATH|RUNPATH)\)[^[]*\[(.*)\]$/\2/p' |
    tr ':' '\n'
}

checked=0
bad=()
while IFS= read -r -d '' file; do
  # ELF magic: 0x7f 'E' 'L' 'F'.
  [ "$(head -c 4 -- "$file" | od -An -tx1 | tr -d ' \n')" = "7f454c46" ] || continue
  checked=$((checked + 1))
  while IFS= read -r element; do
    case "$element" in
      /* | '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
      *) bad+=("$file: run-path element '$element'") ;;
    esac
  done < <(run_path_elements "$file")
done < <(find "$build" -path "$build/CMakeFiles" -prune -o -type f \
  \( -perm -u+x -o -name '*.so' -o -name '*.so.*' \) -print0)

[ "$checked" -gt 0 ] || fail "no ELF file found under $build"
if [ "${#bad[@]}" -gt 0 ]; then
  printf '%s\n' "${bad[@]}" >&2
  fail "${#bad[@]} run-path elements name the working directory or a path under it"
fi
echo "run paths: $checked ELF files checked"

[ -n "$program" ] || exit 0
[ -x "$program" ] || fail "no program at $program"
program=$(realpath -- "$program")

scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT

# Every library the loader resolves for the program, by the name it asks
# for; ldd runs from elsewhere so that it cannot be misled by the stand-ins.
mapfile -t libraries < <(cd / && env -u LD_LIBRARY_PATH ldd "$program" |
  sed -n -E 's/^[[:space:]]*([^[:space:]/]+\.so[^[:space:]]*) => .*/\1/p')
[ "${#libraries[@]}" -gt 0 ] || fail "ldd names no library of $program"
for library in "${libraries[@]}"; do
  : >"$scratch/$library"
done

if ! output=$(cd "$scratch" && env -u LD_LIBRARY_PATH "$program" -V 2>&1); then
  fail "$program -V run from a folder of empty stand-ins (${libraries[*]}) failed: $output"
fi
case "$output" in
  "$(basename "$program") "*) ;;
  *) fail "$program -V printed: $output" ;;
esac
echo "stand-ins: the program ignores ${#libraries[@]} libraries planted in its working directory"

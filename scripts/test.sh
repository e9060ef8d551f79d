#!/usr/bin/env bash
# Installs what is missing, builds the project twice (normal, and under
# AddressSanitizer with UndefinedBehaviorSanitizer) and runs every test of both.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

"$top/scripts/install-deps.sh"

for variant in normal asan; do
  echo "=== build and test: $variant"
  "$top/scripts/build.sh" "$variant"
  case "$variant" in
    normal) dir="$top/build" ;;
    asan)   dir="$top/build-asan" ;;
  esac
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 600
done

# The parsers of everything that arrives from the network, fuzzed for a fixed
# number of inputs each (libFuzzer needs clang).
echo "=== build and run: fuzzers"
CC=clang CXX=clang++ cmake -S "$top" -B "$top/build-fuzz" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOXLEN_FUZZ=ON -DOXLEN_SANITIZE=ON >/dev/null
cmake --build "$top/build-fuzz" --target fuzzers -j "$(nproc)"
ctest --test-dir "$top/build-fuzz" -L fuzz --output-on-failure -j "$(nproc)" --timeout 600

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

#!/usr/bin/env bash
# Configures and builds one variant of the project.
#   build.sh normal   -> build/
#   build.sh asan     -> build-asan/ (AddressSanitizer and UndefinedBehaviorSanitizer)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
variant=${1:-normal}

case "$variant" in
  normal) dir="$top/build";      extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)   dir="$top/build-asan"; extra=(-DCMAKE_BUILD_TYPE=Debug -DOXLEN_SANITIZE=ON) ;;
  *) echo "unknown build variant: $variant" >&2; exit 2 ;;
esac

cmake -S "$top" -B "$dir" -G Ninja "${extra[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"

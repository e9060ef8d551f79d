#!/usr/bin/env bash
# Configures and builds one variant of the project, in a folder of the checkout:
#   build.sh normal   -> build/      (RelWithDebInfo, gcc)
#   build.sh asan     -> build-asan/ (Debug, AddressSanitizer and UndefinedBehaviorSanitizer)
#   build.sh fuzz     -> build-fuzz/ (clang, libFuzzer and both sanitizers; the fuzzers only)
# Builds with as many jobs as this process may use processors (see nproc).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
variant=${1:-normal}

target=()
compilers=()
case "$variant" in
  normal) dir="$top/build";      extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)   dir="$top/build-asan"; extra=(-DCMAKE_BUILD_TYPE=Debug -DOXLEN_SANITIZE=ON) ;;
  fuzz)   dir="$top/build-fuzz"
          extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DOXLEN_FUZZ=ON -DOXLEN_SANITIZE=ON)
          compilers=(CC=clang CXX=clang++)
          target=(--target fuzzers) ;;
  *) echo "unknown build variant: $variant" >&2; exit 2 ;;
esac

env "${compilers[@]}" cmake -S "$top" -B "$dir" -G Ninja "${extra[@]}" >/dev/null
cmake --build "$dir" "${target[@]}" -j "$(nproc)"

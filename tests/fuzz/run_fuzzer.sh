#!/usr/bin/env bash
# Runs a fuzzer with a new, empty folder as its first corpus folder, where
# libFuzzer writes the inputs it finds, and removes that folder at the end:
# each run starts from the committed seeds alone, and runs of one fuzzer
# beside each other on one build share no folder.
# Usage: run_fuzzer.sh <fuzzer> <seed corpus folder, or ""> <libFuzzer options...>
set -euo pipefail

fuzzer=$1
seeds=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
"$fuzzer" "$@" "$work" ${seeds:+"$seeds"}

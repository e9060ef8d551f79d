#!/usr/bin/env bash
# Installs, with apt-get, whatever of the build and test dependencies is not
# installed yet. Safe to run again: when everything is present it changes nothing.
set -euo pipefail

packages=(
  # toolchain
  g++ make cmake ninja-build pkg-config git python3 clang libclang-rt-14-dev
  # tests
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  libboost-program-options-dev libboost-regex-dev libboost-filesystem-dev
  libboost-iostreams-dev libssl-dev openssl libjsoncpp-dev zlib1g-dev
  libbz2-dev libutfcpp-dev libkrb5-dev
  # servers the tests start on loopback
  postgresql
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

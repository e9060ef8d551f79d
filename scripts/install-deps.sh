#!/usr/bin/env bash
# Installs, with apt-get, whatever of the build and test dependencies is not
# installed yet. Safe to run again: when everything is present it changes
# nothing and needs neither root nor the network.
#
# The servers the tests need (PostgreSQL 15, a Kerberos KDC) are installed as
# programs only: the tests start their own instances on loopback in temporary
# folders. So when this script installs them it keeps Debian from creating and
# starting its default PostgreSQL cluster and from starting or enabling a
# system KDC. It never touches a cluster or a Kerberos set-up that exists.
set -euo pipefail

packages=(
  # toolchain (clang and its runtime for the fuzzers, clang-format for the
  # format check of scripts/test.sh)
  g++ make cmake ninja-build pkg-config git python3 clang libclang-rt-14-dev clang-format-14
  # tests (bzip2's own program checks the compressed files; gzip is part of
  # every Debian system; strace makes a read of an input file fail partway)
  libgtest-dev libgmock-dev libbenchmark-dev bzip2 strace
  # libraries
  libboost-program-options-dev libboost-regex-dev libboost-filesystem-dev
  libboost-iostreams-dev libssl-dev openssl libjsoncpp-dev zlib1g-dev
  libbz2-dev libutfcpp-dev libkrb5-dev
  # servers the tests start on loopback: PostgreSQL 15's server and client
  # programs (tests/fixtures/pg_cluster.sh uses /usr/lib/postgresql/15/bin),
  # and the Kerberos KDC, its admin tools and kinit for single sign-on;
  # nss_wrapper names a user id without a passwd entry to initdb and postgres
  postgresql-15 postgresql-client-15 libnss-wrapper
  krb5-kdc krb5-admin-server krb5-user
)

say() { echo "install-deps: $*"; }

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    say "missing packages: ${missing[*]}; run this script as root, or install sudo, to install them" >&2
    exit 1
  fi
  as_root=(sudo)
fi

is_missing() {
  local m
  for m in "${missing[@]}"; do [ "$m" = "$1" ] && return 0; done
  return 1
}

# Undo list of the temporary changes below, run on every exit.
cleanup=()
on_exit() {
  local c
  for c in "${cleanup[@]}"; do eval "$c" || true; done
}
trap on_exit EXIT

# No service starts while the packages are configured, unless the machine
# already has a policy of its own (a container's usually says the same).
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\n# Written for the duration of an install by install-deps.sh.\nexit 101\n' \
    | "${as_root[@]}" tee "$policy" >/dev/null
  "${as_root[@]}" chmod 0755 "$policy"
  cleanup+=("${as_root[*]} rm -f $policy")
fi

# PostgreSQL: Debian creates (and starts) a cluster "main" when the first
# server package of a major version is installed, unless postgresql-common's
# createcluster.conf says no.
ccconf=/etc/postgresql-common/createcluster.conf
if is_missing postgresql-15; then
  if [ -e "$ccconf" ]; then
    # postgresql-common is there already: turn creation off for this install
    # only and put the file back as it was afterwards.
    backup=$(mktemp)
    cp -p "$ccconf" "$backup"
    cleanup+=("${as_root[*]} cp $backup $ccconf && rm -f $backup")
    { grep -v '^[[:space:]]*create_main_cluster[[:space:]]*=' "$backup" || true
      echo "create_main_cluster = false"; } | "${as_root[@]}" tee "$ccconf" >/dev/null
  else
    # postgresql-common comes with this install: the setting stays, so that no
    # later server package creates a cluster either.
    "${as_root[@]}" mkdir -p "$(dirname "$ccconf")"
    printf '%s\n' \
      "# Written by trelvane_export's scripts/install-deps.sh: Debian creates no" \
      "# default cluster when a PostgreSQL server package is installed. Create" \
      "# one with pg_createcluster when you want one." \
      "create_main_cluster = false" | "${as_root[@]}" tee "$ccconf" >/dev/null
  fi
fi

# Kerberos: answer the configuration questions beforehand (nothing is asked
# and /etc/krb5.conf keeps what it says) and write no KDC configuration of the
# system; the tests use a realm of their own in a temporary folder.
preseed=()
installed krb5-config \
  || preseed+=("krb5-config krb5-config/read_conf boolean true"
               "krb5-config krb5-config/add_servers boolean false")
is_missing krb5-kdc && preseed+=("krb5-kdc krb5-kdc/debconf boolean false")
is_missing krb5-admin-server && preseed+=("krb5-admin-server krb5-admin-server/newrealm note")
if [ "${#preseed[@]}" -gt 0 ]; then
  printf '%s\n' "${preseed[@]}" | "${as_root[@]}" debconf-set-selections
fi

say "installing: ${missing[*]}"
# sudo does not pass the environment on: name the settings on its command line.
apt_env=(DEBIAN_FRONTEND=noninteractive UCF_FORCE_CONFFOLD=1)
if [ "${#as_root[@]}" -gt 0 ]; then
  apt=(sudo "${apt_env[@]}" apt-get)
else
  apt=(env "${apt_env[@]}" apt-get)
fi
"${apt[@]}" update -qq
"${apt[@]}" install -y -qq --no-install-recommends \
  -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold "${missing[@]}"

# The KDC packages enable their services for the next boot: switch off the
# ones this run installed.
for service in krb5-kdc krb5-admin-server; do
  is_missing "$service" || continue
  if command -v systemctl >/dev/null 2>&1; then
    "${as_root[@]}" systemctl disable --quiet "$service.service" 2>/dev/null || true
    "${as_root[@]}" systemctl stop "$service.service" 2>/dev/null || true
  fi
  if [ -x "/etc/init.d/$service" ] && command -v update-rc.d >/dev/null 2>&1; then
    "${as_root[@]}" update-rc.d "$service" disable >/dev/null 2>&1 || true
  fi
done

#!/usr/bin/env bash
# .ci/run's environment for each kind of user: the user's name, home and
# shell from its passwd entry; for a user id without one (a container
# started with `-u 12345`) its number as the name and a home it can write
# ($HOME when it is such a folder, else a private temporary folder that goes
# when the run ends). A copy of .ci/run beside a stand-in scripts/test.sh
# shows what the checks would be started with. Needs root to take other user
# ids; skips (77) without it.
# Usage: ci_run_test.sh <source dir>
set -euo pipefail

top=$1
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: needs root: runs .ci/run as other user ids"
  exit 77
fi

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# shellcheck source=tests/support/unused_uid.sh
. "$top/tests/support/unused_uid.sh"
bare=$(unused_uid 4000000)

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
chmod 0755 "$work"
mkdir "$work/tree" "$work/tree/.ci" "$work/tree/scripts"
cp "$top/.ci/run" "$work/tree/.ci/run"
# The stand-in: what it was started with, whether its home is a folder it
# may write, and a status of its own for .ci/run to pass on.
cat >"$work/tree/scripts/test.sh" <<'STUB'
env | sort
if [ -d "$HOME" ] && [ -w "$HOME" ] && [ -x "$HOME" ]; then echo "home: writable"; fi
echo "home mode: $(stat -c '%a %u' "$HOME" 2>/dev/null)"
exit 7
STUB
chmod -R a+rX "$work/tree"
# A home of its own for the user without a passwd entry, and one it may not
# write.
mkdir -m 0700 "$work/own-home"
chown "$bare:$bare" "$work/own-home"
mkdir -m 0755 "$work/root-home"
# The same kind of folder named by a path relative to where .ci/run starts.
mkdir -m 0700 "$work/tree/own-home"
chown "$bare:$bare" "$work/tree/own-home"

# run <uid> <environment words...>: .ci/run as that user, from the copy, with
# nothing in its environment but the words; its output in $work/out.
run() {
  local uid=$1 rc=0
  shift
  (cd "$work/tree" && setpriv --reuid "$uid" --regid "$uid" --clear-groups \
    env -i PATH=/usr/bin:/bin "$@" bash .ci/run) >"$work/out" 2>&1 || rc=$?
  [ "$rc" -eq 7 ] || fail "$case: .ci/run ended with $rc, not the checks' 7: $(cat "$work/out")"
}
value() { sed -n "s/^$1=//p" "$work/out"; }
expect() {
  [ "$(value "$1")" = "$2" ] || fail "$case: $1 is '$(value "$1")', not '$2': $(cat "$work/out")"
}

# Users with a passwd entry: root and nobody (when the machine has one).
for uid in 0 65534; do
  entry=$(getent passwd "$uid") || continue
  IFS=: read -r name _ _ _ _ home shell <<<"$entry"
  case="user id $uid ($name)"
  run "$uid" HOME=/somewhere/else USER=other
  expect USER "$name"
  expect LOGNAME "$name"
  expect HOME "$home"
  expect SHELL "$shell"
done

# A user id without a passwd entry, with each kind of $HOME; the cases are
# "<description>|<HOME word or none>|<expected HOME or 'temporary'>".
cases=(
  "no HOME||temporary"
  "HOME a folder it owns|$work/own-home|$work/own-home"
  "HOME a folder it may not write|$work/root-home|temporary"
  "HOME missing|$work/missing|temporary"
  "HOME a relative path of a folder it owns|own-home|temporary"
)
for row in "${cases[@]}"; do
  IFS='|' read -r description home_word expected <<<"$row"
  case="user id $bare, $description"
  words=(http_proxy=http://proxy.invalid:3128 OXLEN_STRAY=1)
  [ -z "$home_word" ] || words+=("HOME=$home_word")
  run "$bare" "${words[@]}"
  expect USER "$bare"
  expect LOGNAME "$bare"
  expect SHELL /bin/sh
  expect PATH /usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
  expect http_proxy http://proxy.invalid:3128
  [ -z "$(value OXLEN_STRAY)" ] || fail "$case: a variable of the caller passed on"
  grep -qxF "home: writable" "$work/out" || fail "$case: home not writable: $(cat "$work/out")"
  home=$(value HOME)
  if [ "$expected" = temporary ]; then
    case "$home" in
      /tmp/*) ;;
      *) fail "$case: HOME '$home' is not a temporary folder" ;;
    esac
    grep -qxF "home mode: 700 $bare" "$work/out" || fail "$case: temporary home not private: $(cat "$work/out")"
    [ ! -e "$home" ] || fail "$case: temporary home $home left behind"
  else
    expect HOME "$expected"
  fi
done

echo ".ci/run: all checks passed (user id without a passwd entry: $bare)"

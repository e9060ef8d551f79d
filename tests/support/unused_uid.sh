# unused_uid FROM: prints the first user id from FROM on (at most 1000 tried)
# that has no passwd entry; fails when every one of them has one.
unused_uid() {
  local uid=$1
  while getent passwd "$uid" >/dev/null; do
    uid=$((uid + 1))
    if [ "$uid" -ge $(($1 + 1000)) ]; then
      echo "FAIL: every user id from $1 to $((uid - 1)) has a passwd entry" >&2
      return 1
    fi
  done
  echo "$uid"
}

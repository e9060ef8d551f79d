#!/usr/bin/env bash
# The main job, end to end: installs what is missing, builds the project into
# build/, starts a private PostgreSQL cluster with the sample tables and the
# test node as a queen with two loaders (loopback only), exports several
# tables with a map file (one of them in files of at most 2 rows each)
# through a loader, prints the tool's messages and the files it wrote, and
# stops everything it started.
#
# OXLEN_EXPORT_BIN=<path> uses an already built trelvane_export and skips the
# installation and the build; a relative path is taken from the folder the
# script was started in.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

if [ -n "${OXLEN_EXPORT_BIN:-}" ]; then
  tool=$OXLEN_EXPORT_BIN
  # The export runs from a temporary folder: anchor the path here first.
  case "$tool" in
    /*) ;;
    *) tool="$PWD/$tool" ;;
  esac
else
  "$top/scripts/install-deps.sh"
  "$top/scripts/build.sh" normal
  tool="$top/build/clients/export/trelvane_export"
fi
if [ ! -x "$tool" ]; then
  echo "trelvane_export was not built: $tool" >&2
  exit 1
fi

work=$(mktemp -d /tmp/trelvane-demo.XXXXXX)
pg_state="$work/pg"
node_state="$work/node"
out="$work/export"
mkdir -p "$out"

stop_all() {
  python3 "$top/tests/node/node_cluster.py" stop --state-dir "$node_state" >/dev/null 2>&1 || true
  bash "$top/tests/fixtures/pg_cluster.sh" stop "$pg_state" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap stop_all EXIT

echo "== Starting PostgreSQL (sample tables) and the test node (queen, two loaders)"
bash "$top/tests/fixtures/pg_cluster.sh" start "$pg_state" >/dev/null
python3 "$top/tests/node/node_cluster.py" start --config "$top/tests/node/default_cluster.json" \
  --state-dir "$node_state" --pg-env "$pg_state/pg.env" >/dev/null
queen_address=$(sed -n 's/^queen.address=//p' "$node_state/ready.env")
queen_port=$(sed -n 's/^queen.port=//p' "$node_state/ready.env")
echo "queen at $queen_address:$queen_port; loaders at" \
  $(sed -n 's/^loader[0-9]*.address=//p' "$node_state/ready.env") "(port 1711)"

# The map file of the README's examples; the command line's -h and -p win
# over its host, so it reaches the demo cluster as it is.
cp "$top/docs/examples/tables.json" "$out/tables.json"
echo "== Map file $out/tables.json"
cat "$out/tables.json"

echo "== trelvane_export -m tables.json"
status=0
(cd "$out" && "$tool" -h "$queen_address" -p "$queen_port" -w exporter-pass -m tables.json 2>&1) ||
  status=$?
echo "exit status: $status"

echo "== Files written"
for f in "$out"/*; do
  [ "$(basename "$f")" = tables.json ] && continue
  echo "--- $(basename "$f") ($(wc -c <"$f") bytes)"
  cat "$f"
done
exit "$status"

#!/usr/bin/env bash
# COPY OUT throughput of the session against a reference reader, on the test
# node's blast stream (rows of 100 bytes), without PostgreSQL.
#
#   bench/copy_throughput.sh <build dir> [runs]
#
# Starts a node cluster in a temporary directory with two blast nodes (1M and
# 10M rows, each with a raw entry), runs the reference reader and the
# session's path alternately `runs` times (default 5) at each size, and
# prints the median throughput of each, their ratio and each side's peak RSS.
set -euo pipefail
build=${1:?build dir}
runs=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
prog="$build/bench/copy_throughput"
state=$(mktemp -d)
trap 'python3 "$here/../tests/node/node_cluster.py" stop --state-dir "$state" >/dev/null; rm -rf "$state"' EXIT

row=$(python3 -c 'print("x" * 99)')
cat > "$state/cluster.json" <<JSON
{"nodes": [
  {"name": "queen", "users": {"exporter": "exporter-pass"},
   "blast": {"table": "blast", "rows": 1000000, "row": "$row\n"}, "blast_raw_port": 0},
  {"name": "big", "role": "loader", "users": {"exporter": "exporter-pass"},
   "blast": {"table": "blast", "rows": 10000000, "row": "$row\n"}, "blast_raw_port": 0}]}
JSON
# With 4 processors or more, the node runs on processors 2 and 3 and each
# reader on processor 0, so that the scheduler moving them around does not
# decide the comparison; with fewer, nothing is pinned.
node_cpus=() reader_cpu=()
if [ "$(nproc)" -ge 4 ]; then
    node_cpus=(taskset -c 2,3) reader_cpu=(taskset -c 0)
fi
"${node_cpus[@]}" python3 "$here/../tests/node/node_cluster.py" start --config "$state/cluster.json" \
    --state-dir "$state" >/dev/null
get() { grep "^$1=" "$state/ready.env" | cut -d= -f2; }

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }

for node in queen big; do
    addr=$(get "$node.address"); port=$(get "$node.port"); raw=$(get "$node.raw_port")
    : > "$state/ref.txt"; : > "$state/ses.txt"
    for _ in $(seq "$runs"); do
        "${reader_cpu[@]}" "$prog" reference "$addr" "$raw" >> "$state/ref.txt"
        "${reader_cpu[@]}" "$prog" session "$addr" "$port" blast >> "$state/ses.txt"
    done
    bytes=$(field bytes < "$state/ref.txt" | head -1)
    rows=$(field rows < "$state/ref.txt" | head -1)
    sbytes=$(field bytes < "$state/ses.txt" | head -1)
    [ "$bytes" = "$sbytes" ] || { echo "byte counts differ: $bytes vs $sbytes" >&2; exit 1; }
    ref=$(field seconds < "$state/ref.txt" | median)
    ses=$(field seconds < "$state/ses.txt" | median)
    refrss=$(field maxrss_kb < "$state/ref.txt" | median)
    sesrss=$(field maxrss_kb < "$state/ses.txt" | median)
    awk -v rows="$rows" -v bytes="$bytes" -v ref="$ref" -v ses="$ses" -v rr="$refrss" \
        -v sr="$sesrss" -v runs="$runs" 'BEGIN {
        printf "%d rows (%d bytes), median of %d runs:\n", rows, bytes, runs
        printf "  reference  %8.1f MB/s  peak RSS %7d kB\n", bytes / ref / 1e6, rr
        printf "  session    %8.1f MB/s  peak RSS %7d kB\n", bytes / ses / 1e6, sr
        printf "  ratio session/reference %.2f\n", ref / ses }'
done

#!/usr/bin/env bash
# COPY OUT throughput of the session's two roads against the plain reader, on
# the test node's blast stream, without PostgreSQL.
#
#   bench/copy_throughput.sh <build dir> [runs] [small rows] [big rows]
#
# Starts a node cluster in a temporary directory with four blast nodes (rows
# of 100 bytes and mixed rows of 10 to 190 bytes, each at the two sizes,
# default 1M and 10M rows, each with a raw entry), runs the reference reader,
# the session's getCopyData road and its row road (getCopyRows, the export's)
# alternately `runs` times (default 5) for each node, and prints the median
# throughput of each, the ratios to the reference and each side's peak RSS.
set -euo pipefail
build=${1:?build dir}
runs=${2:-5}
small_rows=${3:-1000000}
big_rows=${4:-10000000}
here=$(cd "$(dirname "$0")" && pwd)
prog="$build/bench/copy_throughput"
state=$(mktemp -d)
trap 'python3 "$here/../tests/node/node_cluster.py" stop --state-dir "$state" >/dev/null; rm -rf "$state"' EXIT

row=$(python3 -c 'print("x" * 99)')
node() { # node <name> <role> <rows> <shape>
    printf '{"name": "%s", "role": "%s", "users": {"exporter": "exporter-pass"}, "blast_raw_port": 0,
   "blast": {"table": "blast", "rows": %d, "row": "%s\\n", "shape": "%s"}}' "$1" "$2" "$3" "$row" "$4"
}
cat > "$state/cluster.json" <<JSON
{"nodes": [
  $(node same_small queen "$small_rows" same),
  $(node same_big loader "$big_rows" same),
  $(node mixed_small loader "$small_rows" mixed),
  $(node mixed_big loader "$big_rows" mixed)]}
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

echo "load before the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
for node in same_small same_big mixed_small mixed_big; do
    addr=$(get "$node.address"); port=$(get "$node.port"); raw=$(get "$node.raw_port")
    for mode in reference session rows; do : > "$state/$mode.txt"; done
    for _ in $(seq "$runs"); do
        "${reader_cpu[@]}" "$prog" reference "$addr" "$raw" >> "$state/reference.txt"
        "${reader_cpu[@]}" "$prog" session "$addr" "$port" blast >> "$state/session.txt"
        "${reader_cpu[@]}" "$prog" rows "$addr" "$port" blast >> "$state/rows.txt"
    done
    bytes=$(field bytes < "$state/reference.txt" | head -1)
    rows=$(field rows < "$state/reference.txt" | head -1)
    for mode in session rows; do
        other=$(field bytes < "$state/$mode.txt" | sort -u)
        [ "$bytes" = "$other" ] || { echo "$mode: byte counts differ: $bytes vs $other" >&2; exit 1; }
    done
    ref=$(field seconds < "$state/reference.txt" | median)
    ses=$(field seconds < "$state/session.txt" | median)
    rws=$(field seconds < "$state/rows.txt" | median)
    rr=$(field maxrss_kb < "$state/reference.txt" | median)
    sr=$(field maxrss_kb < "$state/session.txt" | median)
    wr=$(field maxrss_kb < "$state/rows.txt" | median)
    awk -v node="$node" -v rows="$rows" -v bytes="$bytes" -v ref="$ref" -v ses="$ses" -v rws="$rws" \
        -v rr="$rr" -v sr="$sr" -v wr="$wr" -v runs="$runs" 'BEGIN {
        printf "%s: %d rows (%d bytes), median of %d runs:\n", node, rows, bytes, runs
        printf "  reference         %8.1f MB/s  peak RSS %7d kB\n", bytes / ref / 1e6, rr
        printf "  session getCopyData %6.1f MB/s  peak RSS %7d kB  ratio %.2f\n", bytes / ses / 1e6, sr, ref / ses
        printf "  session getCopyRows %6.1f MB/s  peak RSS %7d kB  ratio %.2f\n", bytes / rws / 1e6, wr, ref / rws }'
done
echo "load after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"

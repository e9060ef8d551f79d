#!/usr/bin/env bash
# End-to-end speed and memory of trelvane_export, side by side with a
# reference reader and with psql, every output file on one tmpfs.
#
#   bench/export_throughput.sh <build dir> [runs] [small rows] [big rows]
#
# (a) copy_throughput's reference reader on a loader's raw blast entry;
# (b) trelvane_export of the blast table through that loader (login, node
#     information, probe, COPY, tuple stream, summary: the real program);
# (c) psql -X -c "COPY bench_rows TO STDOUT" of a PostgreSQL table holding
#     the same rows as the small blast table;
# (d) trelvane_export of that table through the same loader (the node relays
#     PostgreSQL's COPY stream).
# Rows are 100 bytes ("x" * 99 and a newline). The small size (default
# 1,000,000 rows: 100 MB) runs a, b, c, d in turn `runs` times (default 5);
# the big size (default 50,000,000 rows: 5 GB) runs a and b in turn `runs`
# times. Each run is one process, timed from start to exit; user CPU and peak
# RSS come from the process's own resource usage (wait4). Each small round
# also runs a and b on a blast table of one row: their medians are the fixed
# cost of a run (process start, connect; for b the logins, node information,
# probe and settings), and the data-phase ratio leaves it out. Medians and
# ratios are printed at the end. Output files are removed after each run.
#
# The tmpfs is mounted for the run when the script runs as root, else a
# folder in /dev/shm is used. PostgreSQL (tests/fixtures/pg_cluster.sh) and
# the node cluster listen on loopback and a Unix socket only; both are
# stopped at exit.
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
runs=${2:-5}
small_rows=${3:-1000000}
big_rows=${4:-50000000}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
reader="$build/bench/copy_throughput"
export_bin="$build/clients/export/trelvane_export"
[ -x "$reader" ] || { echo "missing $reader (build target copy_throughput)" >&2; exit 1; }
[ -x "$export_bin" ] || { echo "missing $export_bin (build target trelvane_export)" >&2; exit 1; }

state=$(mktemp -d)
tmpfs=
mounted=
cleanup() {
    python3 "$root/tests/node/node_cluster.py" stop --state-dir "$state/node" >/dev/null 2>&1 || true
    "$root/tests/fixtures/pg_cluster.sh" stop "$state/pg" >/dev/null 2>&1 || true
    if [ -n "$mounted" ]; then umount "$tmpfs" || true; fi
    case "$tmpfs" in /dev/shm/oxlen-bench.*) rm -rf -- "$tmpfs" ;; esac
    rm -rf -- "$state"
}
trap cleanup EXIT

# Room for the biggest output file and a little more.
tmpfs_mb=$(( big_rows * 100 / 1000000 + 256 ))
if [ "$(id -u)" -eq 0 ]; then
    tmpfs="$state/tmpfs"
    mkdir "$tmpfs"
    mount -t tmpfs -o "size=${tmpfs_mb}m,mode=0700" oxlen-bench "$tmpfs"
    mounted=1
    where="tmpfs mounted for the run (${tmpfs_mb} MB)"
else
    tmpfs=$(mktemp -d /dev/shm/oxlen-bench.XXXXXX)
    where="/dev/shm (not root: no tmpfs of our own)"
fi

# measure <label> <stdout file or -> <stderr file> <command...>: runs the
# command and appends "label wall=s user=s sys=s maxrss_kb=n rc=n" to
# $state/results.txt.
cat > "$state/measure.py" <<'PY'
import os, sys, time
label, out, err, cmd = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
start = time.monotonic()
pid = os.fork()
if pid == 0:
    if out != "-":
        fd = os.open(out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        os.dup2(fd, 1)
    fd = os.open(err, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    os.dup2(fd, 2)
    os.execv(cmd[0], cmd)
_, status, usage = os.wait4(pid, 0)
wall = time.monotonic() - start
print("%s wall=%.4f user=%.4f sys=%.4f maxrss_kb=%d rc=%d" % (
    label, wall, usage.ru_utime, usage.ru_stime, usage.ru_maxrss, os.waitstatus_to_exitcode(status)))
PY
measure() { python3 "$state/measure.py" "$@" >> "$state/results.txt"; }

echo "starting PostgreSQL and the node cluster ..." >&2
"$root/tests/fixtures/pg_cluster.sh" start "$state/pg" >/dev/null
set -a; . "$state/pg/pg.env"; set +a
psql -X -q -v ON_ERROR_STOP=1 -c \
    "CREATE TABLE bench_rows AS SELECT repeat('x', 99) AS body FROM generate_series(1, $small_rows)"

row=$(python3 -c 'print("x" * 99)')
mkdir "$state/node"
cat > "$state/node/cluster.json" <<JSON
{"nodes": [
  {"name": "queen", "users": {"exporter": "exporter-pass"}},
  {"name": "small", "role": "loader", "users": {"exporter": "exporter-pass"},
   "blast": {"table": "blast", "rows": $small_rows, "row": "$row\n"}, "blast_raw_port": 0},
  {"name": "tiny", "role": "loader", "users": {"exporter": "exporter-pass"},
   "blast": {"table": "blast", "rows": 1, "row": "$row\n"}, "blast_raw_port": 0},
  {"name": "big", "role": "loader", "users": {"exporter": "exporter-pass"},
   "blast": {"table": "blast", "rows": $big_rows, "row": "$row\n"}, "blast_raw_port": 0}]}
JSON
python3 "$root/tests/node/node_cluster.py" start --config "$state/node/cluster.json" \
    --state-dir "$state/node" --pg-env "$state/pg/pg.env" >/dev/null
get() { grep "^$1=" "$state/node/ready.env" | cut -d= -f2; }
queen=(-h "$(get queen.address)" -p "$(get queen.port)" -U exporter -w exporter-pass)
psql_bin=$(command -v psql)

# check <file> <bytes> <stderr file> <label>: the output is whole, then gone.
check() {
    local size
    size=$(stat -c %s "$1")
    if [ "$size" != "$2" ]; then
        echo "$4: wrote $size bytes, expected $2" >&2; cat "$3" >&2; exit 1
    fi
    rm -f -- "$1"
}

# run_side <side> <size label> <rows> <loader>
run_side() {
    local side=$1 size=$2 rows=$3 loader=$4 out="$tmpfs/out" err="$state/stderr"
    local bytes=$(( rows * 100 ))
    case $side in
    a) measure "$size.a" - "$err" "$reader" reference "$(get "$loader.address")" \
           "$(get "$loader.raw_port")" "$out" ;;
    b) measure "$size.b" - "$err" "$export_bin" "${queen[@]}" -l "$(get "$loader.address")" \
           blast "$out" ;;
    c) measure "$size.c" "$out" "$err" "$psql_bin" -X -q -c "COPY bench_rows TO STDOUT" ;;
    d) measure "$size.d" - "$err" "$export_bin" "${queen[@]}" -l "$(get "$loader.address")" \
           bench_rows "$out" ;;
    esac
    check "$out" "$bytes" "$err" "$size.$side"
    case $side in
    b | d) grep -q "tuples were successfully exported" "$err" ||
               { echo "$size.$side: no success line" >&2; cat "$err" >&2; exit 1; } ;;
    esac
}

: > "$state/results.txt"
echo "load before the runs: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
for i in $(seq "$runs"); do
    echo "small size, round $i of $runs" >&2
    for side in a b; do run_side "$side" tiny 1 tiny; done
    for side in a b c d; do run_side "$side" small "$small_rows" small; done
done
for i in $(seq "$runs"); do
    echo "big size, round $i of $runs" >&2
    for side in a b; do run_side "$side" big "$big_rows" big; done
done
load=$(cut -d' ' -f1-3 /proc/loadavg)

echo
echo "trelvane_export end to end, $(nproc) cores, load average after the runs: $load"
echo "output on $where; medians of $runs alternating runs; each run a whole process"
awk -v small="$small_rows" -v big="$big_rows" -v tiny=1 '
function median(key, field,   n, i, j, t, v) {
    n = count[key]
    for (i = 1; i <= n; i++) v[i] = val[key, field, i]
    for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) {
        t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return v[int((n + 1) / 2)]
}
{
    key = $1; n = ++count[key]
    for (f = 2; f <= NF; f++) { split($f, kv, "="); val[key, kv[1], n] = kv[2] }
}
END {
    name["a"] = "(a) reference reader, raw blast"
    name["b"] = "(b) trelvane_export, blast via loader"
    name["c"] = "(c) psql COPY, PostgreSQL table"
    name["d"] = "(d) trelvane_export, same table via loader"
    printf "%-8s %-44s %9s %10s %12s %12s\n", "size", "side", "MB/s", "user s/GB", "peak RSS MB", "wall s"
    split("tiny small big", sizes, " ")
    for (s = 1; s <= 3; s++) {
        size = sizes[s]; bytes = (size == "tiny" ? tiny : size == "small" ? small : big) * 100
        label = sprintf("%s (%.0f MB)", size, bytes / 1e6)
        split("a b c d", sides, " ")
        for (k = 1; k <= 4; k++) {
            key = size "." sides[k]
            if (!(key in count)) continue
            wall[key] = median(key, "wall"); user[key] = median(key, "user")
            if (size == "tiny")
                printf "%-8s %-44s %9s %10s %12.1f %12.3f\n", size, name[sides[k]], "-", "-",
                    median(key, "maxrss_kb") / 1024, wall[key]
            else
                printf "%-8s %-44s %9.1f %10.3f %12.1f %12.3f\n", size, name[sides[k]],
                    bytes / wall[key] / 1e6, user[key] / (bytes / 1e9),
                    median(key, "maxrss_kb") / 1024, wall[key]
        }
        a = size ".a"; b = size ".b"; c = size ".c"; d = size ".d"
        if (size == "tiny") {
            printf "  fixed cost of a run: (a) %.3f s, (b) %.3f s\n", wall[a], wall[b]
            continue
        }
        printf "  %s: throughput (b)/(a) %.2f (target >= 0.90), user CPU per GB (b)/(a) %.2f (target <= 1.50)",
            label, wall[a] / wall[b], user[b] / user[a]
        if (c in count) printf ", throughput (d)/(c) %.2f", wall[c] / wall[d]
        printf "\n  %s: data phase (fixed cost left out): (a) %.1f MB/s, (b) %.1f MB/s, (b)/(a) %.2f\n",
            label, bytes / (wall[a] - wall["tiny.a"]) / 1e6, bytes / (wall[b] - wall["tiny.b"]) / 1e6,
            (wall[a] - wall["tiny.a"]) / (wall[b] - wall["tiny.b"])
        printf "  %s: peak RSS of (b) %.1f MB (target < 32 MB)\n", label, median(b, "maxrss_kb") / 1024
    }
}' "$state/results.txt"

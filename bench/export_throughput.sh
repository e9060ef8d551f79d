#!/usr/bin/env bash
# End-to-end speed and memory of trelvane_export, side by side with the plain
# reader and with psql, every output file on one tmpfs.
#
#   bench/export_throughput.sh <build dir> [runs] [small rows] [mid rows] [big rows]
#
# Two row shapes: "same" (every row 100 bytes, "x" * 99 and a newline) and
# "mixed" (rows of 10 to 190 bytes, 100 on average, no two consecutive rows
# of one size; the test node's blast shape "mixed", see tests/node/blast.py).
# (a) copy_throughput's reference reader (one 1 MiB receive buffer, each
#     body copied into a 1 MiB output block, write() per full block) on a
#     loader's raw blast entry;
# (b) trelvane_export of the blast table through that loader (login, node
#     information, probe, COPY, tuple stream, summary: the real program);
# (c) psql -X -c "COPY bench_rows TO STDOUT" of a PostgreSQL table of
#     `small rows` rows of text of 10 to 190 bytes (the mixed rule's lengths,
#     md5 digits);
# (d) trelvane_export of that table through the same loader (the node relays
#     PostgreSQL's COPY stream).
# Sizes: small (default 1,000,000 rows: 100 MB), mid (10,000,000: 1 GB) and
# big (50,000,000: 5 GB). Each size runs `runs` rounds (default 5); a round
# runs a and b of each shape in turn, and at the small size also c and d. Each
# run is one process, timed from start to exit; CPU time and peak RSS come
# from the process's own resource usage (wait4). Each small round also runs a
# and b on a blast table of one row: their medians are the fixed cost of a
# run (process start, connect; for b the logins, node information, probe and
# settings), and the data-phase figures leave it out. Medians and ratios are
# printed at the end. Output files are checked for their size, then removed.
#
# The queen and the loaders answer the type catalogue of a login from memory
# (the node setting catalogue_in_memory), as a server does: without it each
# of the export's two logins would wait for the Python node to open a
# PostgreSQL session and read pg_type, a cost of the test node, not the tool.
#
# The tmpfs is mounted for the run when the script runs as root, else a
# folder in /dev/shm is used. PostgreSQL (tests/fixtures/pg_cluster.sh) and
# the node cluster listen on loopback and a Unix socket only; both are
# stopped at exit. With 4 processors or more, the node runs on processors 2
# and 3 and the measured program on processor 0.
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
runs=${2:-5}
small_rows=${3:-1000000}
mid_rows=${4:-10000000}
big_rows=${5:-50000000}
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
node_cpus=() reader_cpu=()
if [ "$(nproc)" -ge 4 ]; then
    node_cpus=(taskset -c 2,3) reader_cpu=(taskset -c 0)
fi
measure() { # measure <label> <out> <err> <command...>
    local label=$1 out=$2 err=$3
    shift 3
    "${reader_cpu[@]}" python3 "$state/measure.py" "$label" "$out" "$err" "$@" >> "$state/results.txt"
}

echo "starting PostgreSQL and the node cluster ..." >&2
"$root/tests/fixtures/pg_cluster.sh" start "$state/pg" >/dev/null
set -a; . "$state/pg/pg.env"; set +a
psql -X -q -v ON_ERROR_STOP=1 -c "CREATE TABLE bench_rows AS SELECT
    left(repeat(md5(i::text), 6), 9 + (97 * i) % 181) AS body FROM generate_series(1, $small_rows) i"
pg_bytes=$(psql -X -q -A -t -c "SELECT sum(octet_length(body) + 1) FROM bench_rows")

row=$(python3 -c 'print("x" * 99)')
loader() { # loader <name> <rows> <shape>
    printf '{"name": "%s", "role": "loader", "users": {"exporter": "exporter-pass"}, "catalogue_in_memory": true,
   "blast": {"table": "blast", "rows": %d, "row": "%s\\n", "shape": "%s"}, "blast_raw_port": 0}' \
        "$1" "$2" "$row" "$3"
}
mkdir "$state/node"
cat > "$state/node/cluster.json" <<JSON
{"nodes": [
  {"name": "queen", "users": {"exporter": "exporter-pass"}, "catalogue_in_memory": true},
  $(loader tiny 1 same),
  $(loader same_small "$small_rows" same), $(loader mixed_small "$small_rows" mixed),
  $(loader same_mid "$mid_rows" same), $(loader mixed_mid "$mid_rows" mixed),
  $(loader same_big "$big_rows" same), $(loader mixed_big "$big_rows" mixed)]}
JSON
"${node_cpus[@]}" python3 "$root/tests/node/node_cluster.py" start \
    --config "$state/node/cluster.json" --state-dir "$state/node" --pg-env "$state/pg/pg.env" >/dev/null
get() { grep "^$1=" "$state/node/ready.env" | cut -d= -f2; }
queen=(-h "$(get queen.address)" -p "$(get queen.port)" -U exporter -w exporter-pass)
psql_bin=$(command -v psql)
# The bytes of a blast table's rows: 100 a row, or by the node's own rule.
blast_bytes() {
    if [ "$2" = same ]; then echo $(( $1 * 100 )); else python3 "$root/tests/node/blast.py" "$1" "$2"; fi
}

# check <file> <bytes> <stderr file> <label>: the output is whole, then gone.
check() {
    local size
    size=$(stat -c %s "$1")
    if [ "$size" != "$2" ]; then
        echo "$4: wrote $size bytes, expected $2" >&2; cat "$3" >&2; exit 1
    fi
    rm -f -- "$1"
}

# run_side <side> <size> <shape> <rows>: the loader is <shape>_<size>.
run_side() {
    local side=$1 size=$2 shape=$3 rows=$4 out="$tmpfs/out" err="$state/stderr" bytes
    local loader="${shape}_$size" label="$size.$shape.$side"
    [ "$size" = tiny ] && loader=tiny
    case $side in
    a | b) bytes=$(blast_bytes "$rows" "$shape") ;;
    c | d) bytes=$pg_bytes ;;
    esac
    case $side in
    a) measure "$label" - "$err" "$reader" reference "$(get "$loader.address")" \
           "$(get "$loader.raw_port")" "$out" ;;
    b) measure "$label" - "$err" "$export_bin" "${queen[@]}" -l "$(get "$loader.address")" \
           blast "$out" ;;
    c) measure "$label" "$out" "$err" "$psql_bin" -X -q -c "COPY bench_rows TO STDOUT" ;;
    d) measure "$label" - "$err" "$export_bin" "${queen[@]}" -l "$(get "$loader.address")" \
           bench_rows "$out" ;;
    esac
    check "$out" "$bytes" "$err" "$label"
    case $side in
    b | d) grep -q "tuples were successfully exported" "$err" ||
               { echo "$label: no success line" >&2; cat "$err" >&2; exit 1; } ;;
    esac
}

: > "$state/results.txt"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "load before the runs: $load_before" >&2
for size in small mid big; do
    case $size in small) rows=$small_rows ;; mid) rows=$mid_rows ;; big) rows=$big_rows ;; esac
    for i in $(seq "$runs"); do
        echo "$size size, round $i of $runs" >&2
        if [ "$size" = small ]; then
            for side in a b; do run_side "$side" tiny same 1; done
        fi
        for shape in same mixed; do
            for side in a b; do run_side "$side" "$size" "$shape" "$rows"; done
        done
        if [ "$size" = small ]; then
            for side in c d; do run_side "$side" small pg "$rows"; done
        fi
    done
done
load=$(cut -d' ' -f1-3 /proc/loadavg)

echo
echo "trelvane_export end to end, $(nproc) cores, load average before the runs: $load_before, after: $load"
echo "output on $where; medians of $runs alternating runs; each run a whole process"
awk -v small="$small_rows" -v mid="$mid_rows" -v big="$big_rows" -v pg="$pg_bytes" \
    -v sb="$(blast_bytes "$small_rows" same)" -v mb="$(blast_bytes "$mid_rows" same)" \
    -v bb="$(blast_bytes "$big_rows" same)" -v sx="$(blast_bytes "$small_rows" mixed)" \
    -v mx="$(blast_bytes "$mid_rows" mixed)" -v bx="$(blast_bytes "$big_rows" mixed)" '
function median(key, field,   n, i, j, t, v) {
    n = count[key]
    for (i = 1; i <= n; i++) v[i] = val[key, field, i]
    for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) {
        t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return v[int((n + 1) / 2)]
}
function cpu(key,   n, i, j, t, v) { # median of user + sys
    n = count[key]
    for (i = 1; i <= n; i++) v[i] = val[key, "user", i] + val[key, "sys", i]
    for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) {
        t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return v[int((n + 1) / 2)]
}
{
    key = $1; n = ++count[key]
    for (f = 2; f <= NF; f++) { split($f, kv, "="); val[key, kv[1], n] = kv[2] }
}
END {
    bytes["small.same"] = sb; bytes["mid.same"] = mb; bytes["big.same"] = bb
    bytes["small.mixed"] = sx; bytes["mid.mixed"] = mx; bytes["big.mixed"] = bx
    bytes["small.pg"] = pg
    name["a"] = "(a) reference reader, raw blast"
    name["b"] = "(b) trelvane_export, blast via loader"
    name["c"] = "(c) psql COPY, PostgreSQL table"
    name["d"] = "(d) trelvane_export, same table via loader"
    ta = median("tiny.same.a", "wall"); tb = median("tiny.same.b", "wall")
    printf "fixed cost of a run (1 row): (a) %.3f s, (b) %.3f s; peak RSS (a) %.1f MB, (b) %.1f MB\n",
        ta, tb, median("tiny.same.a", "maxrss_kb") / 1024, median("tiny.same.b", "maxrss_kb") / 1024
    printf "%-6s %-6s %-44s %8s %11s %9s %8s\n", "size", "shape", "side", "MB/s", "cpu s/GB", "peak MB", "wall s"
    split("small mid big", sizes, " "); split("same mixed pg", shapes, " "); split("a b c d", sides, " ")
    for (s = 1; s <= 3; s++) for (h = 1; h <= 3; h++) {
        sh = sizes[s] "." shapes[h]
        if (!((sh ".a") in count) && !((sh ".c") in count)) continue
        n = bytes[sh]
        for (k = 1; k <= 4; k++) {
            key = sh "." sides[k]
            if (!(key in count)) continue
            wall[key] = median(key, "wall"); c[key] = cpu(key)
            printf "%-6s %-6s %-44s %8.1f %11.3f %9.1f %8.3f\n", sizes[s], shapes[h], name[sides[k]],
                n / wall[key] / 1e6, c[key] / (n / 1e9), median(key, "maxrss_kb") / 1024, wall[key]
        }
        a = sh ".a"; b = sh ".b"
        if (a in count)
            printf "  %s %s (%.0f MB): throughput (b)/(a) %.2f, data phase %.2f; cpu per GB (b)/(a) %.2f\n",
                sizes[s], shapes[h], n / 1e6, wall[a] / wall[b], (wall[a] - ta) / (wall[b] - tb),
                c[b] / c[a]
        else
            printf "  %s %s (%.0f MB): throughput (d)/(c) %.2f\n", sizes[s], shapes[h], n / 1e6,
                wall[sh ".c"] / wall[sh ".d"]
    }
}' "$state/results.txt"

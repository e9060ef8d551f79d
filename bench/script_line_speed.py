#!/usr/bin/env python3
"""End-to-end time of a begin script of one refused 1 MiB line, by shape.

    bench/script_line_speed.py <build dir> [runs] [--keep <dir>]

Each shape is a line of about 1 MiB that PostgreSQL refuses, so that the
whole road of a script line runs: the tool reads the script, checks the line
for a COPY, sends it, the test node classifies, logs and runs it on
PostgreSQL, and the tool builds the failure message, masking the line. The
shapes are those that once took minutes or a hundred bytes of memory per
byte in some reader of the line: a plain line of words (the yardstick),
'a'-- repeated, U&'a'/* repeated, literals inside dollar-quoted literals seven
deep, plain words with "password" at the very end (the line is hidden:
every reader goes to its end), and the shapes that the mask's own searches
dwell on: URI openings with none of the "/", blank or "@" that end one, a
wallet reference's prefix one byte short, and "passwor" repeated. Each run is one process of trelvane_export,
timed from start to exit; the shapes run in turn, `runs` rounds (default 5);
the medians and their ratio to the plain line are printed.

PostgreSQL (tests/fixtures/pg_cluster.sh) and a node cluster of one queen
listen on loopback and a Unix socket only, and are stopped at exit. With
--keep <dir>, the scripts are written to <dir> and, after the runs, the
servers stay up and the command of each shape is printed, so that another
timer (farm-bench) can be pointed at them; stop them with
`node_cluster.py stop --state-dir <dir>/node` and
`pg_cluster.sh stop <dir>/pg`.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SIZE = 1 << 20


def repeated(piece, size=SIZE):
    return piece * (size // len(piece) + 1)


SHAPES = [
    ("plain", repeated("abcde ")),
    ("'a'--", repeated("'a'--")),
    ("U&'a'/*", repeated("U&'a'/*")),
    ("nested literals",
     "SELECT $a$$b$$c$$d$$e$$f$$g$" + repeated("'x', ") + "$g$$f$$e$$d$$c$$b$$a$ FROM no_such_table"),
    ("word at the end", repeated("abcde ") + "password"),
    ("URI openings", repeated("a://b:")),
    ("reference prefixes", repeated("$qvwallet ")),
    ("passwor", repeated("passwor ")),
]


def read_env(path):
    with open(path) as handle:
        return dict(line.strip().split("=", 1) for line in handle if "=" in line)


def main():
    args = sys.argv[1:]
    keep = None
    if "--keep" in args:
        at = args.index("--keep")
        keep = os.path.abspath(args[at + 1])
        del args[at:at + 2]
    build = os.path.abspath(args[0])
    runs = int(args[1]) if len(args) > 1 else 5
    tool = os.path.join(build, "clients", "export", "trelvane_export")
    state = keep or tempfile.mkdtemp(prefix="oxlen-script-speed.")
    os.makedirs(state, exist_ok=True)
    pg, node = os.path.join(state, "pg"), os.path.join(state, "node")
    subprocess.run(["bash", os.path.join(ROOT, "tests/fixtures/pg_cluster.sh"), "start", pg],
                   check=True, stdout=subprocess.DEVNULL)
    try:
        os.makedirs(node, exist_ok=True)
        config = os.path.join(node, "cluster.json")
        with open(config, "w") as handle:
            handle.write('{"nodes": [{"name": "queen", "users": {"exporter": "exporter-pass"},'
                         ' "catalogue_in_memory": true}]}')
        subprocess.run([sys.executable, os.path.join(ROOT, "tests/node/node_cluster.py"), "start",
                        "--config", config, "--state-dir", node,
                        "--pg-env", os.path.join(pg, "pg.env")],
                       check=True, stdout=subprocess.DEVNULL)
        ready = read_env(os.path.join(node, "ready.env"))
        commands = {}
        for name, line in SHAPES:
            script = os.path.join(state, name.replace(" ", "_").replace("'", "q").replace("&", "")
                                  .replace("/", "s").replace("*", "x").replace("-", "d") + ".sql")
            with open(script, "w") as handle:
                handle.write(line + "\n")
            commands[name] = [tool, "-h", ready["queen.address"], "-p", ready["queen.port"],
                              "-U", "exporter", "-w", "exporter-pass", "-B", script, "t",
                              os.path.join(state, "out")]
        times = {name: [] for name, _ in SHAPES}
        for _ in range(runs):
            for name, _ in SHAPES:
                start = time.monotonic()
                done = subprocess.run(commands[name], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.PIPE)
                times[name].append(time.monotonic() - start)
                if b"Failed to execute command" not in done.stderr:
                    sys.exit("%s: the line was not refused: %s" % (name, done.stderr[-500:]))
        plain = statistics.median(times["plain"])
        print("one refused line of about 1 MiB in a begin script; medians of %d runs" % runs)
        for name, _ in SHAPES:
            median = statistics.median(times[name])
            print("%-16s %8.3f s  %5.2fx plain" % (name, median, median / plain))
        if keep:
            for name, _ in SHAPES:
                print("%s: %s" % (name, " ".join(commands[name])))
    finally:
        if not keep:
            subprocess.run([sys.executable, os.path.join(ROOT, "tests/node/node_cluster.py"),
                            "stop", "--state-dir", node], stdout=subprocess.DEVNULL)
            subprocess.run(["bash", os.path.join(ROOT, "tests/fixtures/pg_cluster.sh"), "stop", pg],
                           stdout=subprocess.DEVNULL)
            subprocess.run(["rm", "-rf", "--", state])


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Starts and stops a test node cluster (see README.md in this folder).

  node_cluster.py start --config <json> --state-dir <dir> [--pg-env <pg.env>]
                        [--owner-fd <fd>]
  node_cluster.py stop --state-dir <dir>
  node_cluster.py serve ...   (the foreground process that `start` launches)

`start` returns once <dir>/ready.json names every node's address and port and
the serving process's pid (<dir>/ready.env holds the same as name=value
lines); requests are logged to <dir>/requests.jsonl.

With --owner-fd, <fd> is the read end of a pipe whose write end only the
cluster's owner holds: the cluster stops as it would on `stop` once that end
is closed, which the kernel does however the owner ends (a test killed at
its timeout runs no destructor). Without it the cluster runs until `stop`."""

import argparse
import json
import os
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from config import ClusterConfig  # noqa: E402
from server import Cluster  # noqa: E402

READY = "ready.json"
READY_ENV = "ready.env"
# Hang guards, far beyond what a loaded machine needs: the cluster's start,
# its orderly stop (sessions closed, schemas dropped), and the end of a
# process killed when the orderly stop did not come.
START_TIMEOUT = 120
STOP_TIMEOUT = 60
KILL_TIMEOUT = 30


def flat_description(description):
    """pid=..., log=..., and <node>.address / .port / .raw_port / .role lines."""
    lines = ["pid=%d" % description["pid"], "log=%s" % description["log"]]
    for name, node in description["nodes"].items():
        for key in ("address", "port", "raw_port", "role"):
            if node.get(key) is not None:
                lines.append("%s.%s=%s" % (name, key, node[key]))
    return "\n".join(lines) + "\n"


def serve(args):
    os.makedirs(args.state_dir, exist_ok=True)
    cluster = Cluster(ClusterConfig.load(args.config), args.state_dir, args.pg_env)
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    if args.owner_fd is not None:
        threading.Thread(target=_watch_owner, args=(args.owner_fd, done), daemon=True).start()
    cluster.start()
    description = cluster.describe()
    # The same facts as name=value lines, for readers without a JSON parser;
    # written first, so that ready.json's existence implies both.
    with open(os.path.join(args.state_dir, READY_ENV), "w", encoding="utf-8") as handle:
        handle.write(flat_description(description))
    ready = os.path.join(args.state_dir, READY)
    with open(ready + ".tmp", "w", encoding="utf-8") as handle:
        json.dump(description, handle, indent=2)
    os.replace(ready + ".tmp", ready)
    while not done.wait(1):
        pass
    cluster.stop()
    return 0


def _watch_owner(fd, done):
    """Sets `done` at the end of file of the owner's pipe: every copy of its
    write end is closed. Bytes written to it (none are expected) change
    nothing."""
    while True:
        try:
            if not os.read(fd, 512):
                break
        except InterruptedError:
            continue
        except OSError:
            break
    done.set()


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A process that has ended but was not reaped by its new parent is gone
    # for our purpose.
    try:
        with open("/proc/%d/stat" % pid, encoding="ascii", errors="replace") as handle:
            return handle.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return True


def _gone_within(pid, seconds):
    deadline = time.monotonic() + seconds
    while _alive(pid):
        if time.monotonic() > deadline:
            return False
        try:
            os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            pass
        time.sleep(0.05)
    return True


def stop(args):
    ready = os.path.join(args.state_dir, READY)
    if not os.path.exists(ready):
        return 0
    with open(ready, encoding="utf-8") as handle:
        pid = json.load(handle)["pid"]
    if _alive(pid):
        os.kill(pid, signal.SIGTERM)
        if not _gone_within(pid, STOP_TIMEOUT):
            os.kill(pid, signal.SIGKILL)
            # Its listeners close only as it ends: wait for that too, so
            # that a stopped cluster takes no connection.
            _gone_within(pid, KILL_TIMEOUT)
    for name in (READY_ENV, READY):
        if os.path.exists(os.path.join(args.state_dir, name)):
            os.remove(os.path.join(args.state_dir, name))
    return 0


def start(args):
    os.makedirs(args.state_dir, exist_ok=True)
    stop(args)
    command = [sys.executable, os.path.abspath(__file__), "serve", "--config", args.config,
               "--state-dir", args.state_dir]
    if args.pg_env:
        command += ["--pg-env", args.pg_env]
    passed = ()
    if args.owner_fd is not None:
        command += ["--owner-fd", str(args.owner_fd)]
        passed = (args.owner_fd,)
    log = open(os.path.join(args.state_dir, "node.log"), "ab")
    proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                            start_new_session=True, pass_fds=passed)
    ready = os.path.join(args.state_dir, READY)
    deadline = time.monotonic() + START_TIMEOUT
    while time.monotonic() < deadline:
        if os.path.exists(ready):
            print(ready)
            return 0
        if proc.poll() is not None:
            break
        time.sleep(0.05)
    if proc.poll() is None:
        proc.kill()
    sys.stderr.write("node cluster did not start; see %s\n" % os.path.join(args.state_dir, "node.log"))
    return 1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["start", "stop", "serve"])
    parser.add_argument("--config")
    parser.add_argument("--state-dir", required=True)
    parser.add_argument("--pg-env")
    parser.add_argument("--owner-fd", type=int)
    args = parser.parse_args()
    if args.command in ("start", "serve") and not args.config:
        parser.error("--config is required")
    if args.config:
        args.config = os.path.abspath(args.config)
    if args.pg_env:
        args.pg_env = os.path.abspath(args.pg_env)
    return {"start": start, "stop": stop, "serve": serve}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())

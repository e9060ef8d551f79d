"""node_cluster.py start and stop as later end-to-end tests use them."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import node_cluster  # noqa: E402
import nodetest  # noqa: E402
from reqlog import read_log  # noqa: E402

SCRIPT = os.path.join(HERE, "node_cluster.py")


def run(*args):
    return subprocess.run([sys.executable, SCRIPT] + list(args), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=300)


class ClusterCommand(unittest.TestCase):
    def setUp(self):
        self.state = tempfile.mkdtemp(prefix="oxnode-cli-")
        self.addCleanup(shutil.rmtree, self.state, True)
        self.addCleanup(run, "stop", "--state-dir", self.state)
        self.config = os.path.join(self.state, "cluster.json")
        with open(self.config, "w", encoding="utf-8") as handle:
            json.dump({"nodes": [nodetest.node(), nodetest.node("l1", "loader"),
                                 nodetest.node("l2", "loader", silent=True)]}, handle)

    def start(self):
        result = run("start", "--config", self.config, "--state-dir", self.state,
                     "--pg-env", nodetest.pg_env_path())
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.state, "ready.json"), encoding="utf-8") as handle:
            return json.load(handle)

    def test_start_serve_and_stop(self):
        first = self.start()
        ready = self.start()            # a second start replaces the first cluster
        with open(os.path.join(self.state, "ready.env"), encoding="utf-8") as handle:
            flat = dict(line.rstrip("\n").split("=", 1) for line in handle)
        self.assertEqual((flat["l1.port"], flat["queen.port"], flat["pid"]),
                         ("1711", str(ready["queen"]["port"]), str(ready["pid"])))
        self.assertNotEqual(first["pid"], ready["pid"])
        self.assertEqual(ready["queen"]["address"], "127.0.0.1")
        self.assertEqual([ready["nodes"][n]["port"] for n in ("l1", "l2")], [1711, 1711])
        conn = nodetest.connect(ready, "l1")
        self.assertEqual(conn.query("SELECT 1")[2], "SELECT 1")
        conn.close()
        log = read_log(ready["log"])
        self.assertEqual([(e["node"], e["method"]) for e in log], [("l1", 2), ("l1", 2), ("l1", 4), ("l1", 5), ("l1", 5)])

        self.assertEqual(run("stop", "--state-dir", self.state).returncode, 0)
        self.assertFalse(os.path.exists(os.path.join(self.state, "ready.json")))
        self.assertFalse(os.path.exists(os.path.join(self.state, "ready.env")))
        # An ended process holds no listener. (A connection attempt to its
        # port would prove nothing: a test running beside this one may have
        # been given the same free port since.)
        self.assertFalse(node_cluster._alive(ready["pid"]))
        self.assertFalse(node_cluster._alive(first["pid"]))
        self.assertEqual(run("stop", "--state-dir", self.state).returncode, 0)

    def test_bad_configuration_fails_to_start(self):
        for bad in ({"name": "q", "faults": [{"name": "no_such_fault"}]},
                    {"name": "q", "address": "0.0.0.0"},
                    {"name": "q", "colour": "blue"},
                    {"role": "queen"}):
            with self.subTest(bad):
                with open(self.config, "w", encoding="utf-8") as handle:
                    json.dump({"nodes": [bad]}, handle)
                result = run("start", "--config", self.config, "--state-dir", self.state)
                self.assertEqual(result.returncode, 1)
                self.assertFalse(os.path.exists(os.path.join(self.state, "ready.json")))


if __name__ == "__main__":
    unittest.main()

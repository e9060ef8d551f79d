"""The CTest fixture "node" (default_cluster.json): the nodes it names answer
with the documented account, and a COPY through them matches psql."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import client  # noqa: E402
import nodetest  # noqa: E402

USER, PASSWORD = "exporter", "exporter-pass"


class DefaultCluster(unittest.TestCase):
    def test_every_node_serves_a_copy(self):
        state = os.environ.get("OXLEN_NODE_STATE_DIR", "")
        path = os.path.join(state, "ready.json")
        if not os.path.exists(path):
            self.skipTest("no node fixture")
        with open(path, encoding="utf-8") as handle:
            ready = json.load(handle)
        expected = nodetest.psql_copy("COPY copy_escapes TO STDOUT WITH CSV")
        for name in ("queen", "loader1", "loader2"):
            with self.subTest(name):
                entry = ready["nodes"][name]
                conn = client.NodeClient(entry["address"], entry["port"])
                self.assertEqual(conn.login(USER, PASSWORD)[2][0].get("status", 0), 0)
                self.assertEqual(conn.execute("COPY copy_escapes TO STDOUT WITH CSV"), (0, {}))
                self.assertEqual(conn.read_copy_out(), ("data", expected))
                conn.close()


if __name__ == "__main__":
    unittest.main()

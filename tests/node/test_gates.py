"""The node's gates: a long request held part-read (request_gate), the TLS
handshake (handshake_gate) and a reply held back (slow_reply with "until"),
each until a file exists, so that a client's send or receive waits for as
long as a test needs."""

import os
import shutil
import socket
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import client  # noqa: E402
from nodetest import connect, node, running_cluster  # noqa: E402

# The client's send buffer is fixed small (the kernel doubles it), as the
# node's receive buffer is: the rest of a request beyond the gate is far
# above what both hold together, so the send cannot end while the gate is
# shut. Once it opens, the request crosses loopback in well under a second;
# the node then logs it, its statement read for passwords (reqlog), which
# must take runs of plain characters at once, not one by one.
CLIENT_SNDBUF = 64 * 1024
GATE_AFTER = 256 * 1024
LONG_LITERAL = 1024 * 1024
GUARD_SECONDS = 60


def wait_for(path):
    deadline = time.monotonic() + GUARD_SECONDS
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise AssertionError("%s did not appear" % path)
        time.sleep(0.01)


class Gates(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="oxnode-gates-")
        self.gate = os.path.join(self.dir, "gate")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def open_gate_after_hold(self, worker, outcome):
        """Runs worker in a thread; once the node holds, checks that the
        worker cannot have ended, opens the gate and waits for it."""
        thread = threading.Thread(target=worker, daemon=True)
        thread.start()
        wait_for(self.gate + ".held")
        self.assertTrue(thread.is_alive())
        self.assertEqual({}, outcome)
        with open(self.gate, "w"):
            pass
        thread.join(GUARD_SECONDS)
        self.assertFalse(thread.is_alive())

    def test_request_gate_holds_a_long_request_until_the_file_exists(self):
        gate = {"after": GATE_AFTER, "file": self.gate}
        with running_cluster(node(request_gate=gate)) as (_, ready):
            conn = connect(ready, timeout=GUARD_SECONDS)    # short requests pass the gate
            conn.sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, CLIENT_SNDBUF)
            outcome = {}
            statement = "SELECT length('%s')" % ("x" * LONG_LITERAL)

            def worker():
                outcome["rows"] = conn.query(statement)[1]
            expected = [[str(LONG_LITERAL).encode()]]
            self.open_gate_after_hold(worker, outcome)
            self.assertEqual(expected, [client.decode_row(r) for r in outcome["rows"]])
            # Open once, open for good.
            rows = conn.query(statement)[1]
            self.assertEqual(expected, [client.decode_row(r) for r in rows])
            conn.close()

    def test_handshake_gate_holds_the_servers_hello(self):
        with running_cluster(node(handshake_gate=self.gate)) as (_, ready):
            outcome = {}

            def worker():
                outcome["conn"] = connect(ready, tls=True)
            self.open_gate_after_hold(worker, outcome)
            self.assertEqual(outcome["conn"].query("SELECT 1")[2], "SELECT 1")
            outcome["conn"].close()

    def test_slow_reply_until_a_file_exists(self):
        slow = {"name": "slow_reply", "until": self.gate, "method": 2, "round": 1}
        with running_cluster(node(faults=[slow])) as (_, ready):
            outcome = {}

            def worker():
                outcome["conn"] = connect(ready)
            self.open_gate_after_hold(worker, outcome)
            self.assertEqual(outcome["conn"].query("SELECT 1")[2], "SELECT 1")
            outcome["conn"].close()


if __name__ == "__main__":
    unittest.main()

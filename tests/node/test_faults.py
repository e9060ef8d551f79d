"""Every fault switch of the node, the silent, absent and TLS 1.3-only
nodes, and the node that ends the data with rows, as a client sees them."""

import os
import socket
import ssl
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import client  # noqa: E402
import httpwire  # noqa: E402
import messages as msgs  # noqa: E402
import nodetest  # noqa: E402
import rpcframe  # noqa: E402
from nodetest import USER, PASSWORD, connect, node, running_cluster  # noqa: E402
from reqlog import read_log  # noqa: E402

COPY = "COPY copy_escapes TO STDOUT"
WATCHDOG_SECONDS = 2


def copy_node(name, fault, **extra):
    return node(name, faults=[dict(name=fault, method=4, match="copy_escapes", **extra)])


class CopyFaults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        faults = ["coalesce_execute_copy", "byte_at_a_time", "close_mid_copy",
                  "error_instead_of_copy_response", "server_failed_copy", "huge_copydata_length",
                  "close_after_execute_reply", "close_in_copy_header", "close_before_command_complete"]
        cls.ctx = running_cluster(node(), copy_node("failed_with_bodies", "server_failed_copy", bodies=True),
                                  copy_node("broken_copy_response", "broken_copy_response"),
                                  copy_node("long_error_response", "broken_copy_response", long_error=True),
                                  *[copy_node(f, f) for f in faults])
        cls.cluster, cls.ready = cls.ctx.__enter__()
        cls.expected = nodetest.psql_copy(COPY)

    @classmethod
    def tearDownClass(cls):
        cls.ctx.__exit__(None, None, None)

    def start_copy(self, name):
        conn = connect(self.ready, name)
        status, errinfo = conn.execute(COPY)
        self.assertEqual((status, errinfo), (0, {}))
        return conn

    def test_execute_reply_and_copy_start_in_one_write(self):
        conn = self.start_copy("coalesce_execute_copy")
        # what came with the reply in the same read is the start of the COPY stream
        self.assertTrue(conn.raw.startswith(b"H"), conn.raw[:10])
        self.assertEqual(conn.read_copy_out(), ("data", self.expected))
        conn.close()

    def test_byte_at_a_time_changes_no_byte(self):
        conn = connect(self.ready, "byte_at_a_time")
        conn.execute(COPY)
        self.assertEqual(conn.read_copy_out(), ("data", self.expected))
        self.assertEqual(conn.fetch(0)[1]["commandStatus"], b"COPY %d" % self.expected.count(b"\n"))
        conn.close()

    def test_connection_closed_inside_a_copy_message(self):
        conn = self.start_copy("close_mid_copy")
        kind, length = conn.read_frame()
        self.assertEqual(kind, b"H")
        conn.read_raw(length - 4)
        kind, length = conn.read_frame()
        self.assertEqual(kind, b"d")
        with self.assertRaises(client.ClientError):
            conn.read_raw(length - 4)
        conn.close()

    def test_error_header_instead_of_copy_response(self):
        conn = self.start_copy("error_instead_of_copy_response")
        self.assertEqual(conn.read_copy_out(), ("refused", b""))
        _, reply, _ = conn.fetch(0)
        self.assertTrue(client.has_error(reply["errInfo"]))
        self.assertEqual(conn.query("SELECT 1")[2], "SELECT 1")
        conn.close()

    def test_broken_copy_responses(self):
        conn = self.start_copy("broken_copy_response")
        self.assertEqual(conn.read_raw(8), b"H\0\0\0\x07\0\xff\xff")
        conn.close()
        conn = self.start_copy("long_error_response")
        head = conn.read_raw(5)
        self.assertEqual(head[:1], b"E")
        length = struct.unpack(">I", head[1:])[0]
        self.assertGreater(length - 4, 64 * 1024)
        body = conn.read_raw(length - 4)
        self.assertTrue(body.startswith(b"SERROR\0M") and body.endswith(b"\0\0"))
        conn.close()

    def test_server_failed_copy(self):
        for name in ("server_failed_copy", "failed_with_bodies"):
            with self.subTest(name):
                conn = self.start_copy(name)
                kind, data = conn.read_copy_out()
                self.assertEqual(kind, "failed")
                self.assertTrue(self.expected.startswith(data) and data)
                self.assertTrue(client.has_error(conn.fetch(0)[1]["errInfo"]))
                self.assertEqual(conn.query("SELECT 1")[2], "SELECT 1")
                conn.close()

    def test_connection_closed_after_the_execute_reply(self):
        conn = self.start_copy("close_after_execute_reply")
        with self.assertRaises(client.ClientError):
            conn.read_frame()
        conn.close()

    def test_connection_closed_inside_a_copydata_header(self):
        conn = self.start_copy("close_in_copy_header")
        kind, length = conn.read_frame()
        self.assertEqual(kind, b"H")
        conn.read_raw(length - 4)
        self.assertEqual(conn.read_raw(1), b"d")
        with self.assertRaises(client.ClientError):
            conn.read_raw(4)
        conn.close()

    def test_connection_closed_before_command_complete(self):
        conn = self.start_copy("close_before_command_complete")
        kind, length = conn.read_frame()
        self.assertEqual(kind, b"H")
        conn.read_raw(length - 4)
        data = bytearray()
        while True:
            kind, length = conn.read_frame()
            if kind != b"d":
                break
            data += conn.read_raw(length - 4)
        self.assertEqual((kind, length, bytes(data)), (b"c", 4, self.expected))
        with self.assertRaises(client.ClientError):
            conn.read_raw(1)
        conn.close()

    def test_copydata_length_of_two_to_the_31(self):
        conn = self.start_copy("huge_copydata_length")
        kind, length = conn.read_frame()
        self.assertEqual(kind, b"H")
        conn.read_raw(length - 4)
        head = conn.read_raw(5)
        self.assertEqual((head[:1], struct.unpack(">I", head[1:])[0]), (b"d", 1 << 31))
        conn.close()


class StatusFaults(unittest.TestCase):
    def test_rpc_status_switches(self):
        names = ["status1_empty_message", "status1_no_error_state", "status2", "status3", "status4_close"]
        nodes = [node(n, faults=[{"name": n, "method": 4, "match": "fault here"}]) for n in names]
        with running_cluster(*nodes) as (_, ready):
            expected = {
                "status1_empty_message": (1, None),
                "status1_no_error_state": (1, {}),
                "status2": (2, None),
                "status3": (3, None),
            }
            for name, (status, reply) in expected.items():
                with self.subTest(name):
                    conn = connect(ready, name)
                    header, message, _ = conn.call(4, {"statement": b"SELECT 'fault here'"})
                    self.assertEqual((header["status"], message), (status, reply))
                    # the switch matches only its statements
                    self.assertEqual(conn.query("SELECT 1")[2], "SELECT 1")
                    conn.close()
            conn = connect(ready, "status4_close")
            with self.assertRaises(client.ClientError):
                conn.execute("SELECT 'fault here'")
            conn.close()

    def test_framing_switches(self):
        """The raw bytes of each broken reply: the client cannot tell where it ends."""
        names = ["short_content_length", "malformed_head", "close_mid_body", "not_http"]
        with running_cluster(*[node(n, faults=[{"name": n, "method": 4}]) for n in names]) as (_, ready):
            for name in names:
                with self.subTest(name):
                    conn = connect(ready, name)
                    body = rpcframe.build_request_body(4, msgs.METHODS[4][1], {"statement": b"SELECT 1"}, 9)
                    conn.send(httpwire.build_request(msgs.RPC_PATH, body))
                    if name == "not_http":
                        self.assertEqual(conn.read_raw(13), b"RFB 003.008\n\n")
                        conn.close()
                        continue
                    while httpwire.find_head_end(conn.raw) < 0:
                        conn._recv_raw()
                    end = httpwire.find_head_end(conn.raw)
                    head = bytes(conn.raw[:end]).decode("latin-1")
                    length = int(head.split("Content-Length: ")[1].split("\r\n")[0])
                    if name == "close_mid_body":
                        with self.assertRaises(client.ClientError):
                            while True:
                                conn._recv_raw()
                        self.assertEqual(len(conn.raw) - end, length - 2)
                    elif name == "short_content_length":
                        reply = conn.read_raw(end + length + 2)[end:]
                        self.assertTrue(head.startswith("HTTP/1.1 200 OK\r\n"), head)
                        # the whole RPC body is there: 2 bytes beyond the announced length
                        self.assertEqual(rpcframe.parse_response_body(reply, msgs.ERROR_INFO)[1], {})
                    else:
                        self.assertTrue(head.startswith("HTTP/1.1 OK\r\n"), head)
                        reply = conn.read_raw(end + length)[end:]
                        self.assertEqual(rpcframe.parse_response_body(reply, msgs.ERROR_INFO)[1], {})
                    conn.close()

    def test_count_limits_a_switch(self):
        with running_cluster(node(faults=[{"name": "status3", "method": 5, "count": 1}])) as (_, ready):
            conn = connect(ready)
            conn.execute("SELECT 1")
            self.assertEqual(conn.fetch(10)[0], 3)
            self.assertEqual(conn.fetch(10)[0], 0)
            conn.close()

    def test_slow_reply_comes_late_and_whole(self):
        seconds = 1
        slow = {"name": "slow_reply", "seconds": seconds, "method": 2, "round": 1}
        with running_cluster(node(faults=[slow])) as (_, ready):
            start = time.monotonic()
            conn = connect(ready)       # the login is answered, late, as a login
            self.assertGreaterEqual(time.monotonic() - start, seconds)
            self.assertEqual(conn.query("SELECT 1")[2], "SELECT 1")
            conn.close()

    def test_slow_reply_per_byte_spreads_the_answer(self):
        # The first round's answer (over 100 bytes) one byte at a time, the
        # bytes 10 ms apart; it still reads as the whole answer.
        slow = {"name": "slow_reply", "seconds": 0, "per_byte": 0.01, "method": 2, "round": 1}
        with running_cluster(node(faults=[slow])) as (_, ready):
            conn = connect(ready, login=False)
            start = time.monotonic()
            first, _, second = conn.login(USER, PASSWORD)
            self.assertGreaterEqual(time.monotonic() - start, 100 * 0.01)
            self.assertEqual((first.get("status", 0), second[0].get("status", 0)), (0, 0))
            self.assertEqual(conn.query("SELECT 1")[2], "SELECT 1")
            conn.close()

    def test_slow_handshake_delays_each_flight(self):
        # TLS 1.2: two flights of the node, each 0.5 s late; with per_byte,
        # the first flight's certificate alone is over 300 bytes.
        for slow, least in (({"name": "slow_handshake", "seconds": 0.5}, 2 * 0.5),
                            ({"name": "slow_handshake", "seconds": 0, "per_byte": 0.002},
                             300 * 0.002)):
            with self.subTest(slow=slow), running_cluster(node(faults=[slow])) as (_, ready):
                start = time.monotonic()
                conn = connect(ready, tls=True, login=False)
                self.assertGreaterEqual(time.monotonic() - start, least)
                _, _, second = conn.login(USER, PASSWORD)
                self.assertEqual(second[0].get("status", 0), 0)
                self.assertEqual(conn.query("SELECT 1")[2], "SELECT 1")
                conn.close()
                entries = read_log(ready["log"])
                self.assertTrue(entries)    # not a request's switch
                self.assertFalse([e for e in entries if "faults" in e])

    def test_run_instead_answers_with_the_other_statements_result(self):
        other = {"name": "run_instead", "method": 4, "match": "^SELECT 1$",
                 "statement": "SELECT 7 AS a, 8 AS b"}
        with running_cluster(node(faults=[other])) as (_, ready):
            conn = connect(ready)
            rows = conn.query("SELECT 1")[1]
            self.assertEqual([client.decode_row(r) for r in rows], [[b"7", b"8"]])
            rows = conn.query("SELECT 2")[1]
            self.assertEqual([client.decode_row(r) for r in rows], [[b"2"]])
            conn.close()

    def test_round_and_fetch_subject_select_a_request(self):
        faults = [{"name": "status1_empty_message", "method": 2, "round": 2},
                  {"name": "status3", "method": 5, "match": "fault here"}]
        with running_cluster(node(faults=faults)) as (_, ready):
            conn = connect(ready, login=False)
            first, _, second = conn.login(nodetest.USER, nodetest.PASSWORD)
            self.assertEqual((first.get("status", 0), second[0]["status"], second[1]), (0, 1, None))
            conn.close()
        with running_cluster(node(faults=faults[1:])) as (_, ready):
            conn = connect(ready)
            conn.execute("SELECT 'no fault'")
            self.assertEqual(conn.fetch(10)[0], 0)
            conn.execute("SELECT 'fault here'")
            self.assertEqual(conn.fetch(10)[0], 3)
            conn.close()

    def test_user_and_result_of_select_a_request(self):
        """`user`: only the logins of that user and what their sessions ask;
        `result_of`: only the fetches of that call's result."""
        faults = [{"name": "status3", "method": 2, "round": 2, "user": "bob"},
                  {"name": "status2", "method": 5, "user": USER, "result_of": 7}]
        users = {USER: PASSWORD, "bob": "bob pass"}
        with running_cluster(node(users=users, faults=faults)) as (cluster, ready):
            conn = connect(ready, login=False)
            self.assertEqual(conn.login("bob", "bob pass")[2][0]["status"], 3)
            conn.close()
            conn = connect(ready)
            conn.execute("SELECT 1")
            self.assertEqual(conn.fetch(10)[0], 0)
            self.assertEqual(conn.call(7, {})[0].get("status", 0), 0)
            self.assertEqual(conn.fetch(10)[0], 2)
            conn.execute("SELECT 2")
            self.assertEqual(conn.fetch(10)[0], 0)
            conn.close()
            entries = read_log(cluster.log.path)
        # Each request names its connection and the switches that answered it.
        self.assertEqual([(e["session"], e["method"], e.get("faults")) for e in entries],
                         [(1, 2, None), (1, 2, ["status3"]), (2, 2, None), (2, 2, None),
                          (2, 4, None), (2, 5, None), (2, 7, None), (2, 5, ["status2"]),
                          (2, 4, None), (2, 5, None)])

    def test_fetch_selects_one_fetch_of_each_result(self):
        """`fetch`: the fetch of that number among those that read one
        result, counted again for each call; the result is still there
        for the fetch after it."""
        with running_cluster(node(faults=[{"name": "status2", "method": 5, "fetch": 2}])) as (_, ready):
            conn = connect(ready)
            for statement in ("SELECT 1", "SELECT 2"):
                conn.execute(statement)
                first, second, third = conn.fetch(10), conn.fetch(10), conn.fetch(10)
                self.assertEqual((first[0], first[1].get("endOfData", False)), (0, False))
                self.assertEqual(second[0], 2)
                self.assertEqual((third[0], third[1].get("endOfData")), (0, True))
            conn.close()


class FetchReplies(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        bad = "malformed_row_desc"
        cls.ctx = running_cluster(
            node("ends_with_rows", end_with_rows=True),
            node("count_raised", faults=[{"name": bad, "method": 5, "match": "fault here"}]),
            node("entry_cut", faults=[{"name": bad, "method": 5, "match": "fault here", "truncate": True}]))
        cls.cluster, cls.ready = cls.ctx.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.ctx.__exit__(None, None, None)

    def test_last_rows_come_with_the_end_of_data(self):
        cases = [
            # rows of the result, rows per fetch, rows of each reply
            (7, 3, [3, 3, 1]),
            (6, 3, [3, 3]),
            (5, 10, [5]),
            (0, 10, [0]),
        ]
        conn = connect(self.ready, "ends_with_rows")
        for count, per_fetch, batches in cases:
            with self.subTest(count=count, per_fetch=per_fetch):
                conn.execute("SELECT g FROM generate_series(1, %d) g" % count)
                replies = [conn.fetch(per_fetch)]
                while not replies[-1][1].get("endOfData"):
                    replies.append(conn.fetch(per_fetch))
                self.assertEqual([len(rows) for _, _, rows in replies], batches)
                self.assertEqual([r.get("commandStatus") for _, r, _ in replies],
                                 [None] * (len(batches) - 1) + [b"SELECT %d" % count])
                self.assertIn("rowDesc", replies[0][1])
                values = [client.decode_row(row)[0] for _, _, rows in replies for row in rows]
                self.assertEqual(values, [b"%d" % i for i in range(1, count + 1)])
        conn.close()

    def test_malformed_row_description(self):
        plain = connect(self.ready, "ends_with_rows")
        desc = plain.query("SELECT 1 AS a, 2 AS b")[0]
        plain.close()
        cases = [
            ("count_raised", struct.pack(">h", 3) + desc[2:]),
            ("entry_cut", desc[:-3]),
        ]
        for name, expected in cases:
            with self.subTest(name):
                conn = connect(self.ready, name)
                self.assertEqual(conn.query("SELECT 1 AS a, 2 AS b /* fault here */")[0], expected)
                # only the statements the switch matches
                self.assertEqual(conn.query("SELECT 1 AS a, 2 AS b")[0], desc)
                conn.close()


class Nodes(unittest.TestCase):
    def test_silent_absent_and_tls13_only(self):
        with running_cluster(node("silent", silent=True), node("absent", absent=True),
                             node("tls13", tls_version="1.3")) as (_, ready):
            silent = ready["nodes"]["silent"]
            conn = client.NodeClient(silent["address"], silent["port"])
            # Short only for the wait for a reply that never comes.
            conn.sock.settimeout(WATCHDOG_SECONDS)
            with self.assertRaises(socket.timeout):   # the watchdog ends the hang
                conn.login(nodetest.USER, nodetest.PASSWORD)
            conn.close()
            absent = ready["nodes"]["absent"]
            with self.assertRaises(ConnectionRefusedError):
                client.NodeClient(absent["address"], absent["port"])
            with self.assertRaises((ssl.SSLError, client.ClientError)):
                connect(ready, "tls13", tls=True, login=False, tls_max_version=ssl.TLSVersion.TLSv1_2)
            conn = connect(ready, "tls13", tls=True, login=False)
            self.assertEqual(conn.tls.version(), "TLSv1.3")
            conn.close()

    def test_an_absent_nodes_address_stays_its_own(self):
        # The clusters of one process look for free addresses from the same
        # block on: the second one must take none of the addresses that the
        # first keeps for its absent loaders, with a listener, a listener
        # that is never accepted from, or a reservation of its own.
        absent = [node("gone%d" % i, "loader", absent=True) for i in (1, 2, 3)]
        with running_cluster(node(), *absent, with_pg=False) as (_, first):
            kept = {(first["nodes"][n["name"]]["address"], first["nodes"][n["name"]]["port"])
                    for n in absent}
            with running_cluster(node(), node("l1", "loader"),
                                 node("unanswered", "loader", silent="connect"),
                                 node("gone", "loader", absent=True), with_pg=False) as (_, second):
                taken = {(entry["address"], entry["port"]) for entry in second["nodes"].values()}
                self.assertEqual(set(), kept & taken)
                for address, port in sorted(kept):
                    with self.subTest(address=address):
                        with self.assertRaises(ConnectionRefusedError):
                            client.NodeClient(address, port)
        # Both stopped: a thread of either that did not end would have made
        # its stop raise.

    def test_silent_at_connect(self):
        with running_cluster(node("unanswered", silent="connect")) as (_, ready):
            unanswered = ready["nodes"]["unanswered"]
            sock = socket.socket()
            sock.settimeout(WATCHDOG_SECONDS)
            with self.assertRaises(socket.timeout):     # no SYN-ACK ever comes
                sock.connect((unanswered["address"], unanswered["port"]))
            sock.close()


if __name__ == "__main__":
    unittest.main()

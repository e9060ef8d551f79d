"""The node end to end over loopback, on the PostgreSQL fixture: login,
COPY relay against psql, query results, the method table, the session
parameter, the request log and the TLS modes."""

import json
import os
import secrets
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import types
import unittest
import unittest.mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import client  # noqa: E402
import httpwire  # noqa: E402
import messages as m  # noqa: E402
import nodetest  # noqa: E402
import pgbackend  # noqa: E402
import rpcframe  # noqa: E402
import server  # noqa: E402
from nodetest import PASSWORD, USER, connect, node, running_cluster  # noqa: E402
from reqlog import read_log  # noqa: E402
from session import Session  # noqa: E402


def make_client_certificates(folder):
    """A CA, a client certificate that it signed and a self-signed one of
    the same name (EC keys: quick to make); each as [certificate, key]
    files, the CA as its certificate file."""
    def run(*args):
        subprocess.run(["openssl"] + list(args), cwd=folder, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    new_key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2"]
    run("req", "-x509", *new_key, "-keyout", "ca.key", "-out", "ca.pem", "-subj", "/CN=Node Test CA")
    run("req", *new_key, "-keyout", "client.key", "-out", "client.csr", "-subj", "/CN=client")
    run("x509", "-req", "-in", "client.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-days", "2", "-out", "client.pem")
    run("req", "-x509", *new_key, "-keyout", "stranger.key", "-out", "stranger.pem",
        "-subj", "/CN=client")
    path = lambda name: os.path.join(folder, name)  # noqa: E731
    return {"ca": path("ca.pem"),
            "client": [path("client.pem"), path("client.key")],
            "stranger": [path("stranger.pem"), path("stranger.key")]}


def error_state(reply):
    state = (reply or {}).get("errState") or {}
    return {k: v.decode() for k, v in state.items()}


class Login(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ctx = running_cluster(
            node(tokens={USER: "tok-1"}),
            node("plain", server_type="Oxlen Execution Engine", node_info=False,
                 protocol_version=[1, 2], release=[7, 1, 2, 3]))
        cls.cluster, cls.ready = cls.ctx.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.ctx.__exit__(None, None, None)

    def test_first_round_announces_the_server(self):
        cases = [("queen", 127, "Oxlen Database", (1, 1)),
                 ("plain", 123, "Oxlen Execution Engine", (1, 2))]
        for name, features, server_type, version in cases:
            with self.subTest(name):
                conn = connect(self.ready, name, login=False)
                header, reply, _ = conn.login(USER, PASSWORD)
                conn.close()
                self.assertEqual(header.get("status", 0), 0)
                self.assertEqual(reply["expectedAuthType"], 1)
                self.assertEqual(reply["muleFeatureVector"], [features])
                self.assertEqual(reply["serverType"].decode(), server_type)
                self.assertEqual((reply["muleProtocolVersionMajor"], reply["muleProtocolVersionMinor"]), version)

    def test_credentials(self):
        cases = [
            # user, credential, database, token road, accepted
            (USER, PASSWORD, "oxlen_test", False, True),
            (USER, "wrong", "oxlen_test", False, False),
            ("nobody", PASSWORD, "oxlen_test", False, False),
            (USER, "", "oxlen_test", False, False),
            ("_dun_internal", "_kop_vastremu", "dunmere", False, True),
            ("_dun_internal", "_kop_vastremu", "oxlen_test", False, False),
            (USER, "tok-1", "oxlen_test", True, True),
            (USER, PASSWORD, "oxlen_test", True, False),
        ]
        for user, credential, database, token, accepted in cases:
            with self.subTest(user=user, credential=credential, token=token):
                conn = connect(self.ready, login=False)
                first_header, first, second = conn.login(user, credential, database, token=token)
                self.assertEqual(first["expectedAuthType"], 3 if token else 1)
                header, reply, _ = second
                if accepted:
                    self.assertEqual(header.get("status", 0), 0)
                    self.assertFalse(client.has_error(reply.get("errInfo")))
                    self.assertEqual(conn.query("SELECT 1")[2], "SELECT 1")
                else:
                    self.assertEqual(header["status"], 1)
                    self.assertIn("invalid user name and/or password", error_state(reply["errInfo"])["errorMsg"])
                    status, errinfo = conn.execute("SELECT 1")
                    self.assertEqual(status, 1)
                conn.close()


class CopyRelay(unittest.TestCase):
    """The relayed COPY bytes equal psql's for every sample table."""

    FORMATS = ["", " WITH CSV", " WITH CSV HEADER QUOTE AS E'\\'' NULL AS E'\\\\N'",
               " WITH DELIMITER AS E'|' NULL AS E'nul'"]

    def relay_all(self, ready, **kwargs):
        conn = connect(ready, **kwargs)
        for table in nodetest.sample_tables():
            for fmt in self.FORMATS:
                statement = "COPY %s TO STDOUT%s" % (table, fmt)
                with self.subTest(statement=statement, **kwargs):
                    expected = nodetest.psql_copy(statement)
                    status, errinfo = conn.execute(statement)
                    self.assertEqual((status, errinfo), (0, {}))
                    kind, data = conn.read_copy_out()
                    self.assertEqual(kind, "data")
                    self.assertEqual(data, expected)
                    _, reply, _ = conn.fetch(0)
                    rows = expected.count(b"\n") if "CSV" not in fmt else None
                    self.assertTrue(reply["endOfData"])
                    self.assertRegex(reply["commandStatus"].decode(), r"^COPY \d+$")
                    if rows is not None:
                        self.assertEqual(reply["commandStatus"].decode(), "COPY %d" % rows)
        conn.close()

    def test_plain(self):
        with running_cluster(node()) as (_, ready):
            self.relay_all(ready)

    def test_tls_with_plain_and_encrypted_responses(self):
        with running_cluster(node(), node("enc", encrypt_responses=True)) as (_, ready):
            conn = connect(ready, "queen", tls=True)     # requests encrypted, responses plain
            self.assertEqual(conn.query("SELECT 'x'")[2], "SELECT 1")
            expected = nodetest.psql_copy("COPY copy_escapes TO STDOUT")
            conn.execute("COPY copy_escapes TO STDOUT")
            self.assertEqual(conn.read_copy_out()[1], expected)
            self.assertEqual(conn.fetch(0)[1]["commandStatus"], b"COPY %d" % expected.count(b"\n"))
            conn.close()
            self.relay_all(ready, name="enc", tls=True, encrypt_reads=True)

    def test_tls_client_certificate_required(self):
        folder = tempfile.mkdtemp(prefix="oxnode-certs-")
        try:
            certs = make_client_certificates(folder)
            with running_cluster(node(client_ca=certs["ca"])) as (_, ready):
                conn = connect(ready, tls=True, client_cert=certs["client"])
                self.assertEqual(conn.query("SELECT 'x'")[2], "SELECT 1")
                conn.close()
                # The node's alert: none offered, or one of a CA it does not know.
                for refused, alert in ((None, "HANDSHAKE_FAILURE"),
                                       (certs["stranger"], "UNKNOWN_CA")):
                    with self.subTest(refused=refused):
                        with self.assertRaisesRegex(ssl.SSLError, alert):
                            connect(ready, tls=True, client_cert=refused)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_stdin_log_is_a_copy_out_and_refused_copies(self):
        with running_cluster(node(), node("hdr", refused_copy="error_header")) as (_, ready):
            conn = connect(ready)
            status, _ = conn.execute("COPY stdin_log TO STDOUT ;")
            self.assertEqual(status, 0)
            self.assertEqual(conn.read_copy_out()[1], nodetest.psql_copy("COPY stdin_log TO STDOUT"))
            conn.fetch(0)
            # status 1 with PostgreSQL's error, which the next fetch repeats
            status, errinfo = conn.execute("COPY no_such_table TO STDOUT")
            self.assertEqual((status, error_state(errinfo)["sqlStateCode"]), (1, "42P01"))
            _, reply, _ = conn.fetch(0)
            self.assertEqual(error_state(reply["errInfo"])["sqlStateCode"], "42P01")
            # COPY IN is not served
            status, errinfo = conn.execute("COPY stdin_log FROM STDIN")
            self.assertEqual(status, 1)
            self.assertEqual(conn.query("SELECT 2")[2], "SELECT 1")
            conn.close()
            # status 0 and an 'E' header, never status 0 with nothing after it
            conn = connect(ready, "hdr")
            status, errinfo = conn.execute("COPY no_such_table TO STDOUT")
            self.assertEqual((status, errinfo), (0, {}))
            self.assertEqual(conn.read_raw(5), b"E\0\0\0\x04")
            _, reply, _ = conn.fetch(0)
            self.assertIn("no_such_table", error_state(reply["errInfo"])["errorMsg"])
            conn.close()


    def test_a_copy_the_patterns_miss_is_relayed(self):
        # PostgreSQL runs these as COPY OUT, though the client's patterns
        # call them plain: the node starts the COPY exchange for them, as a
        # server that knows its own COPY statements does.
        orders = "COPY sales.orders TO STDOUT"
        cases = [
            # statement, psql's statement of the same bytes, command status
            ("COPY sales.orders TO STDIN", orders, "COPY 3"),
            ("copy sales.orders to stdin with (format csv)", orders + " WITH (FORMAT csv)", "COPY 3"),
            ('COPY "sales"."orders" TO STDIN;', orders, "COPY 3"),
            ("COPY(SELECT 1) TO STDOUT;", "COPY (SELECT 1) TO STDOUT", "COPY 1"),
            ("COPY BINARY sales.orders TO STDIN", "COPY BINARY sales.orders TO STDOUT", "COPY 3"),
            # the first COPY of a line; the results around it are dropped
            ("SELECT 1; COPY sales.orders TO STDIN; SELECT 2", orders, "COPY 3"),
            ("COPY sales.orders TO STDIN; COPY stdin_log TO STDIN", orders, "COPY 3"),
        ]
        with running_cluster(node()) as (_, ready):
            conn = connect(ready)
            for statement, psql_statement, command_status in cases:
                with self.subTest(statement=statement):
                    self.assertEqual(conn.execute(statement), (0, {}))
                    self.assertEqual(conn.read_copy_out(), ("data", nodetest.psql_copy(psql_statement)))
                    _, reply, _ = conn.fetch(0)
                    self.assertEqual(reply, {"endOfData": True, "commandStatus": command_status.encode()})
                    self.assertEqual(conn.fetch(10)[:2], (0, {"endOfData": True}))
            # PostgreSQL gives up inside the data: as for a COPY the client
            # recognises, 'f' then 'E', and the next fetch has the error.
            status, _ = conn.execute("COPY (SELECT i, 100000 / (50000 - i) "
                                     "FROM generate_series(1, 100000) AS i) TO STDIN")
            self.assertEqual(status, 0)
            kind, data = conn.read_copy_out()
            self.assertEqual(kind, "failed")
            self.assertTrue(data.startswith(b"1\t2\n2\t2\n"), data[:20])
            status, reply, _ = conn.fetch(0)
            self.assertEqual((status, error_state(reply["errInfo"])["sqlStateCode"]), (1, "22012"))
            # A COPY IN that PostgreSQL starts stays refused.
            status, errinfo = conn.execute("COPY stdin_log FROM STDOUT")
            self.assertEqual((status, error_state(errinfo)["sqlStateCode"]), (1, "57014"))
            conn.fetch(0)
            self.assertEqual(conn.query("SELECT 2")[2], "SELECT 1")
            conn.close()

    def test_the_switches_leave_a_copy_the_patterns_miss_alone(self):
        # Fault switches, blast mode and the NULL string read with the
        # session parameter off belong to the COPY statements the client
        # recognises; a COPY only PostgreSQL knows is relayed as it runs.
        with running_cluster(node(faults=[{"name": "server_failed_copy", "method": 4}],
                                  blast={"table": "sales.orders", "rows": 7})) as (_, ready):
            conn = connect(ready)
            conn.query("SET SESSION enable_copy_null_backslash_escapes = 'f';")
            conn.execute("COPY sales.orders TO STDOUT")
            self.assertEqual(conn.read_copy_out()[1].count(b"\n"), 7)     # the blast
            conn.fetch(0)
            conn.execute("COPY stdin_log TO STDOUT")
            self.assertEqual(conn.read_copy_out()[0], "failed")             # the switch
            conn.fetch(0)
            statement = "COPY sales.orders TO %s WITH NULL AS E'\\N'"
            self.assertEqual(conn.execute(statement % "STDIN"), (0, {}))
            self.assertEqual(conn.read_copy_out(), ("data", nodetest.psql_copy(statement % "STDOUT")))
            self.assertEqual(conn.fetch(0)[1]["commandStatus"], b"COPY 3")
            conn.close()

    def test_a_copy_the_patterns_miss_starts_before_the_line_has_run(self):
        # The statement after the COPY waits for an advisory lock that the
        # test holds until the execute reply is in: the node must answer as
        # soon as PostgreSQL starts the COPY, not once the line has run. (The
        # COPY outgrows PostgreSQL's send buffer, so that its start is sent
        # before the wait.) An advisory lock's key is one for every session of
        # the database: the key is this run's alone, so that no test beside it
        # holds the statement back or waits for this one.
        key = secrets.randbits(62)
        holder = pgbackend.PgSettings(pgbackend.read_pg_env(nodetest.pg_env_path())).connect()
        self.addCleanup(holder.close)
        self.assertIsNone(holder.simple_query("SELECT pg_advisory_lock(%d)" % key).error)
        copy = "COPY (SELECT g, repeat('x', 20) FROM generate_series(1, 20000) g) TO %s"
        with running_cluster(node()) as (_, ready):
            conn = connect(ready)
            status = conn.execute("SELECT 1; %s; SELECT pg_advisory_xact_lock(%d)" % (copy % "STDIN", key))
            self.assertIsNone(holder.simple_query("SELECT pg_advisory_unlock(%d)" % key).error)
            self.assertEqual(status, (0, {}))
            self.assertEqual(conn.read_copy_out(), ("data", nodetest.psql_copy(copy % "STDOUT")))
            self.assertEqual(conn.fetch(0)[1]["commandStatus"], b"COPY 20000")
            conn.close()


class Statements(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ctx = running_cluster(node(), node("nosession", session_param=False, node_info=False))
        cls.cluster, cls.ready = cls.ctx.__enter__()
        cls.conn = connect(cls.ready)

    @classmethod
    def tearDownClass(cls):
        cls.conn.close()
        cls.ctx.__exit__(None, None, None)

    def test_rows_come_in_batches_then_an_empty_end(self):
        conn = self.conn
        status, _ = conn.execute("SELECT g, 'v' || g FROM generate_series(1, 7) g")
        self.assertEqual(status, 0)
        replies = []
        while True:
            _, reply, rows = conn.fetch(3)
            replies.append((reply, rows))
            if reply.get("endOfData"):
                break
        self.assertEqual([len(rows) for _, rows in replies], [3, 3, 1, 0])
        self.assertIn("rowDesc", replies[0][0])
        self.assertTrue(all("rowDesc" not in r and not r.get("endOfData") for r, _ in replies[1:-1]))
        self.assertEqual(replies[-1][0]["commandStatus"], b"SELECT 7")
        values = [client.decode_row(row) for _, rows in replies for row in rows]
        self.assertEqual(values[6], [b"7", b"v7"])
        desc = replies[0][0]["rowDesc"]
        self.assertEqual(struct.unpack(">h", desc[:2])[0], 2)

    def test_refused_statement_carries_the_error_fields(self):
        status, errinfo = self.conn.execute("SELECT nosuchcol FROM copy_escapes")
        state = error_state(errinfo)
        self.assertEqual(status, 1)
        self.assertEqual((state["sqlStateCode"], state["severity"]), ("42703", "ERROR"))
        self.assertIn("nosuchcol", state["errorMsg"])
        self.assertEqual(state["position"], "8")
        status, errinfo = self.conn.execute("SELECT * FROM copy_escape")
        self.assertEqual(error_state(errinfo)["sqlStateCode"], "42P01")
        self.assertEqual(self.conn.query("SELECT 1")[2], "SELECT 1")

    def test_transaction_command_tags(self):
        # ABORT and END keep their own words; COMMIT and ROLLBACK stay.
        cases = [
            (["BEGIN;", "ABORT;"], ["BEGIN", "ABORT"]),
            (["BEGIN", "END"], ["BEGIN", "END"]),
            (["begin work;", "end transaction ;"], ["BEGIN", "END"]),
            (["BEGIN;", "abort work"], ["BEGIN", "ABORT"]),
            (["BEGIN;", "COMMIT;"], ["BEGIN", "COMMIT"]),
            (["BEGIN;", "ROLLBACK;"], ["BEGIN", "ROLLBACK"]),
            (["END;"], ["END"]),   # outside a block: PostgreSQL warns only
        ]
        for statements, tags in cases:
            with self.subTest(statements=statements):
                self.assertEqual([self.conn.query(s)[2] for s in statements], tags)
        # END of a failed block: PostgreSQL rolls back (and says ROLLBACK).
        self.conn.query("BEGIN;")
        self.assertEqual(self.conn.execute("SELECT * FROM no_such_table")[0], 1)
        self.conn.fetch(0)
        self.assertEqual(self.conn.query("END;")[2], "END")

    def test_every_refusal_is_repeated_by_the_next_fetch(self):
        cases = [
            ("parameters", {"statement": b"SELECT $1", "params": [b"1"]}, "0A000"),
            ("describe", {"statement": b"SELECT 1", "execMode": 1}, "0A000"),
            ("typed", {"statement": b"SELECT 1", "type": 1}, "0A000"),
            ("copy from stdin", {"statement": b"COPY stdin_log FROM STDIN"}, "0A000"),
            ("refused by PostgreSQL", {"statement": b"SELECT * FROM no_such_table"}, "42P01"),
        ]
        for what, request, state in cases:
            with self.subTest(what=what):
                header, errinfo, _ = self.conn.call(4, request)
                self.assertEqual((header.get("status", 0), error_state(errinfo)["sqlStateCode"]),
                                 (1, state))
                status, reply, rows = self.conn.fetch(10)
                self.assertEqual((status, rows, reply.get("endOfData")), (1, [], True))
                self.assertEqual(reply["errInfo"], errinfo)
                # once: the fetch after that finds no result
                self.assertEqual(self.conn.fetch(10)[:2], (0, {"endOfData": True}))

    def test_data_types_catalogue(self):
        header, reply, _ = self.conn.call(7, {})
        self.assertEqual((header.get("status", 0), reply), (0, {}))
        rows = []
        while True:
            _, reply, batch = self.conn.fetch(1000)
            rows += [client.decode_row(r)[:3] for r in batch]
            if reply.get("endOfData"):
                break
        self.assertIn([b"23", b"int4", b"4"], rows)
        self.assertIn([b"25", b"text", b"-1"], rows)

    def test_session_parameter(self):
        show = "/* NOVXL */SHOW enable_copy_null_backslash_escapes;"
        self.assertEqual(client.decode_row(self.conn.query(show)[1][0]), [b"t"])
        self.assertEqual(self.conn.query("SET SESSION enable_copy_null_backslash_escapes = 'f';")[2], "SET")
        self.assertEqual(client.decode_row(self.conn.query(show)[1][0]), [b"f"])
        # Off, backslashes in the NULL string are plain characters.
        statement = "COPY copy_escapes TO STDOUT WITH NULL AS E'\\N'"
        self.assertEqual(self.conn.execute(statement), (0, {}))
        expected = nodetest.psql_copy("COPY copy_escapes TO STDOUT WITH (NULL '\\N')")
        self.assertEqual(self.conn.read_copy_out(), ("data", expected))
        self.conn.fetch(0)
        self.assertEqual(self.conn.query("SET SESSION enable_copy_null_backslash_escapes = 't';")[2], "SET")
        other = connect(self.ready, "nosession")
        status, errinfo = other.execute(show)
        self.assertEqual((status, error_state(errinfo)["sqlStateCode"]), (1, "42704"))
        # the client's recovery after a refused probe
        self.assertEqual([other.query(s)[2] for s in ("ABORT;", "BEGIN;")], ["ABORT", "BEGIN"])
        other.close()

    def test_method_table(self):
        for tag in [1, 3, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20]:
            with self.subTest(tag=tag):
                values = {3: {"statement": b"x", "planName": b"p"}, 20: {"planName": b"p"}}.get(tag, {})
                header, reply, _ = self.conn.call(tag, values)
                self.assertEqual((header["status"], reply), (2, None))
                self.assertEqual(header["errorReason"].decode(), "Method with tag %d not implemented" % tag)
        for tag in [0, 25, -1, 1000]:
            with self.subTest(tag=tag):
                header, reply, _ = self.conn.call(1, {}, method_tag=tag)
                self.assertEqual(header["status"], 2)
                self.assertEqual(header["errorReason"].decode(), "Invalid method tag %d" % tag)

    def test_small_methods(self):
        header, reply, _ = self.conn.call(21, {})
        self.assertEqual(reply["databaseName"], b"oxlen_test")
        header, reply, _ = self.conn.call(24, {})
        self.assertEqual(reply["queenProcessId"], os.getpid())
        self.conn.execute("SELECT 1")
        self.assertEqual(self.conn.call(6, {})[1], {})
        self.assertEqual(self.conn.fetch(10)[1], {"endOfData": True})

    def test_cancel_a_running_statement(self):
        runner, canceller = connect(self.ready), connect(self.ready)
        info = runner.call(24, {})[1]
        request = {"curStatementId": info["statementId"] + 1, "queenProcessId": info["queenProcessId"]}
        outcome = []
        thread = threading.Thread(target=lambda: outcome.append(runner.execute("SELECT pg_sleep(60)")))
        thread.start()
        # Refused until the statement has reached the node; once accepted, the
        # node sees to it that PostgreSQL cancels it.
        while thread.is_alive() and canceller.call(23, request)[0].get("status", 0) != 0:
            thread.join(0.01)
        thread.join()
        status, errinfo = outcome[0]
        self.assertEqual((status, error_state(errinfo)["sqlStateCode"]), (1, "57014"))
        header, reply, _ = canceller.call(23, request)      # no longer running
        self.assertEqual(header["status"], 1)
        self.assertTrue(client.has_error(reply))
        runner.close()
        canceller.close()

    def test_node_information(self):
        self.assertEqual(self.conn.call(22, {})[0].get("status", 0), 0)
        _, reply, rows = self.conn.fetch(100)   # a cluster without loaders
        self.assertEqual((len(rows), reply["endOfData"]), (0, True))
        self.assertIn(b"loaderip", reply["rowDesc"])
        other = connect(self.ready, "nosession")
        header, _, _ = other.call(22, {})
        self.assertEqual(header["status"], 2)
        other.close()

    def test_requests_before_login_are_refused(self):
        conn = connect(self.ready, login=False)
        status, errinfo = conn.execute("SELECT 1")
        self.assertEqual(status, 1)
        self.assertTrue(client.has_error(errinfo))
        self.assertEqual(error_state(errinfo)["sqlStateCode"], "08P01")
        conn.close()


class CancelRequests(unittest.TestCase):
    """A cancel that PostgreSQL has not taken is asked for again, for as long
    as the statement runs, even after a request that failed."""

    class Postgres:
        """Drops the first request (the statement has not begun), fails the
        second (PostgreSQL too slow to take it) and takes the third."""

        def __init__(self):
            self.requests = 0

        def cancel(self):
            self.requests += 1
            if self.requests == 2:
                raise socket.timeout("timed out")

    def test_a_failed_request_is_made_again(self):
        ends = socket.socketpair()
        self.addCleanup(ends[1].close)
        def spawn(target, *args):
            thread = threading.Thread(target=target, args=args, daemon=True)
            thread.start()
            return thread
        owner = types.SimpleNamespace(cfg=None, next_session_number=lambda: 1, spawn=spawn,
                                      release=lambda sock: sock.close())
        session = Session(owner, ends[0])
        self.addCleanup(session.channel.close)
        postgres = session.pg = self.Postgres()
        with session.statement_running():
            self.assertTrue(session.cancel_statement(session.statement_id))
            # A hang guard only: the requests come a tenth of a second apart.
            deadline = time.monotonic() + 60
            while postgres.requests < 3 and time.monotonic() < deadline:
                time.sleep(0.05)
        self.assertGreaterEqual(postgres.requests, 3)


class Stop(unittest.TestCase):
    """A stopped cluster leaves no thread and no descriptor of its own
    behind, whatever its nodes were waiting on when it stopped: a thread of a
    stopped node that went on would wait on a descriptor number that the
    next cluster of the same process is given, and take (and close) a
    connection or bytes meant for it."""

    GUARD_SECONDS = 60

    @staticmethod
    def send_only(conn, statement):
        """An execute request sent without waiting for its reply."""
        conn.rpc_id += 1
        body = rpcframe.build_request_body(4, m.METHODS[4][1], {"statement": statement}, conn.rpc_id)
        conn.send(httpwire.build_request(m.RPC_PATH, body))

    def wait_for(self, path):
        deadline = time.monotonic() + self.GUARD_SECONDS      # a hang guard only
        while not os.path.exists(path):
            self.assertLess(time.monotonic(), deadline, "%s did not appear" % path)
            time.sleep(0.01)

    @staticmethod
    def descriptors():
        return set(os.listdir("/proc/self/fd"))

    def test_stop_ends_every_thread_and_closes_every_descriptor(self):
        folder = tempfile.mkdtemp(prefix="oxnode-stop-")
        self.addCleanup(shutil.rmtree, folder, True)
        gate = os.path.join(folder, "gate")
        held = {"name": "slow_reply", "until": gate, "method": 4, "match": "held here"}
        blast = {"table": "blast_t", "rows": 2000000, "stall": True}
        threads, descriptors = set(threading.enumerate()), self.descriptors()
        clients = []
        with running_cluster(node(faults=[held], blast_raw_port=0), node("stall", blast=blast),
                             node("quiet", silent=True)) as (_, ready):
            # Each session is seen to be in its wait before the stop: idle
            # between requests, a reply held at a gate, a COPY relay and a
            # stalled blast that the client does not read, the raw blast
            # entry, and an accepted connection of a silent node.
            clients.append(connect(ready))
            clients.append(connect(ready))
            self.send_only(clients[-1], "SELECT 'held here'")
            self.wait_for(gate + ".held")
            clients.append(connect(ready))
            self.assertEqual(clients[-1].execute(
                "COPY (SELECT repeat('x', 1000) FROM generate_series(1, 200000)) TO STDOUT")[0], 0)
            clients.append(connect(ready, "stall"))
            self.assertEqual(clients[-1].execute("COPY blast_t TO STDOUT")[0], 0)
            entry = ready["nodes"]["queen"]
            raw = socket.create_connection((entry["address"], entry["raw_port"]), timeout=30)
            clients.append(raw)
            raw.sendall(b"Z")
            self.assertEqual(raw.recv(1), b"H")
            entry = ready["nodes"]["quiet"]
            clients.append(socket.create_connection((entry["address"], entry["port"]), timeout=30))
            clients[-1].sendall(b"Z")
        left = [t.name for t in set(threading.enumerate()) - threads]
        self.assertEqual(left, [])
        for conn in clients:
            conn.close()
        self.assertEqual(self.descriptors() - descriptors, set())
        # The next cluster of the process takes its connections itself.
        with running_cluster(node()) as (_, ready):
            for _ in range(4):
                connect(ready).close()

    class WatchedLock:
        """A lock that tells who holds it and that someone asked for it."""

        def __init__(self):
            self._lock = threading.Lock()
            self.holder = None
            self.asked = threading.Event()

        def __enter__(self):
            self.asked.set()
            self._lock.acquire()
            self.holder = threading.get_ident()
            return self

        def __exit__(self, *_):
            self.holder = None
            self._lock.release()

    def test_a_thread_spawned_beside_another_is_joined(self):
        # Another thread of the node spawns one of its own between the
        # moment a first thread is listed and the moment it is started: the
        # first must still be listed, or the stop would not join it.
        owner = types.SimpleNamespace(log=None)
        cfg = types.SimpleNamespace(address="127.0.0.1", port=0, name="queen")
        node_server = server.NodeServer(owner, cfg, 0)
        lock = node_server._threads_lock = self.WatchedLock()
        helpers = []

        def wait_for_stop():
            node_server.stopped.wait()

        class SpawnedBeside(threading.Thread):
            def start(thread):
                if not helpers:
                    lock.asked.clear()
                    helper = threading.Thread(target=node_server.spawn, args=(wait_for_stop,))
                    helpers.append(helper)
                    helper.start()
                    self.assertTrue(lock.asked.wait(self.GUARD_SECONDS))    # a hang guard only
                    if lock.holder != threading.get_ident():
                        # Nothing keeps the other spawn out: let it run now.
                        helper.join(self.GUARD_SECONDS)
                super().start()

        patched = types.SimpleNamespace(Thread=SpawnedBeside)
        with unittest.mock.patch.object(server, "threading", patched):
            first = node_server.spawn(wait_for_stop)
            helpers[0].join(self.GUARD_SECONDS)
        self.assertFalse(helpers[0].is_alive())
        try:
            self.assertIn(first, node_server._threads)
        finally:
            node_server.wake_all()
            node_server.join_all()


class CatalogueInMemory(unittest.TestCase):
    """A node with catalogue_in_memory answers the type catalogue and the
    server version of later sessions from its first session's copy, with no
    PostgreSQL session; a node without it asks PostgreSQL each time."""

    class NoPostgres:
        def connect(self, schema=None):
            raise OSError("PostgreSQL is gone")

    @staticmethod
    def catalogue(conn):
        header, reply, _ = conn.call(7, {})
        rows = []
        while header.get("status", 0) == 0:
            _, reply, batch = conn.fetch(1000)
            rows += batch
            if reply.get("endOfData"):
                break
        return header.get("status", 0), rows

    def test_later_sessions_need_no_postgres(self):
        with running_cluster(node(catalogue_in_memory=True), node("plain")) as (cluster, ready):
            # Tests running beside this one add types to the database, so
            # only the queen's own copy is compared with what it answers later.
            first = {}
            conn = connect(ready)
            first["queen"] = (self.catalogue(conn), conn.call(21, {})[1]["databaseVersion"])
            conn.close()
            self.assertIn([b"23", b"int4", b"4"], [client.decode_row(r)[:3] for r in first["queen"][0][1]])
            settings, cluster.pg_settings = cluster.pg_settings, self.NoPostgres()
            try:
                conn = connect(ready)
                self.assertEqual((self.catalogue(conn), conn.call(21, {})[1]["databaseVersion"]),
                                 first["queen"])
                conn.close()
                conn = connect(ready, "plain")
                self.assertEqual(self.catalogue(conn), (1, []))
                conn.close()
            finally:
                # the cluster drops its schemas through it when it stops
                cluster.pg_settings = settings


class Discovery(unittest.TestCase):
    def test_loaders_in_node_info_and_node_state_table(self):
        with running_cluster(node(), node("l1", "loader"), node("l2", "loader"),
                             node("gone", "loader", absent=True)) as (_, ready):
            loaders = [ready["nodes"][n]["address"] for n in ("l1", "l2", "gone")]
            self.assertTrue(all(a.startswith("127.") for a in loaders))
            self.assertEqual(len(set(loaders)), 3)
            self.assertEqual({ready["nodes"][n]["port"] for n in ("l1", "l2")}, {1711})
            conn = connect(ready)
            conn.call(22, {})
            _, reply, rows = conn.fetch(100)
            self.assertEqual({client.decode_row(r)[0].decode() for r in rows}, set(loaders))
            conn.fetch(100)
            conn.close()
            internal = connect(ready, login=False)
            self.assertEqual(internal.login("_dun_internal", "_kop_vastremu", "dunmere")[2][0].get("status", 0), 0)
            internal.query("BEGIN;")
            _, rows, status = internal.query("/* NOVXL */select ipaddr, loaderip from qz_physical_node_state "
                                             "where type = 'loader' and state = 'active';")
            self.assertEqual({client.decode_row(r)[0].decode() for r in rows}, set(loaders))
            # left open inside its transaction: stopping the cluster must not wait for it
            loader = connect(ready, "l1")
            self.assertEqual(loader.query("SELECT 1")[2], "SELECT 1")
            loader.close()
            with self.assertRaises(OSError):
                connect(ready, "gone", login=False)
        internal.close()


class RequestLog(unittest.TestCase):
    def test_requests_logged_with_secrets_masked(self):
        with running_cluster(node()) as (cluster, ready):
            conn = connect(ready)
            conn.execute("ALTER ROLE nobody_here PASSWORD 'hunter2'")
            conn.execute("SELECT 42")
            conn.close()
            entries = read_log(cluster.log.path)
            with open(cluster.log.path, encoding="utf-8") as handle:
                text = handle.read()
        self.assertNotIn(PASSWORD, text)
        self.assertNotIn("hunter2", text)
        self.assertEqual([e["method"] for e in entries], [2, 2, 4, 4])
        self.assertEqual(entries[0]["fields"]["authData"]["userInfo"]["userName"], USER)
        self.assertEqual(entries[1]["fields"]["authData"]["auxAuthInfo"], "***")
        self.assertEqual(entries[2]["statement"], "ALTER ********")
        self.assertEqual(entries[2]["fields"]["statement"], "ALTER ********")
        self.assertEqual((entries[3]["user"], entries[3]["node"], entries[3]["statement"]),
                         (USER, "queen", "SELECT 42"))
        self.assertEqual(json.loads(json.dumps(entries[3]))["name"], "execute")


if __name__ == "__main__":
    unittest.main()

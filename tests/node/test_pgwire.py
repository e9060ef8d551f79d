#!/usr/bin/env python3
"""Tests of the PostgreSQL client of the test node.

LiveClusterTest runs against the fixture cluster named by the OXLEN_PG_ENV
file (written by tests/fixtures/pg_cluster.sh) and compares what the client
receives with what psql prints for the same statements. FakeServerTest
feeds the client scripted bytes from a Unix socket server of its own, to show
how it handles a stream that breaks the protocol.
"""

import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pgwire  # noqa: E402

PSQL = "/usr/bin/psql"


def read_env_file(path):
    env = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                name, _, value = line.partition("=")
                env[name] = value
    return env


def msg(t, body=b""):
    return t + struct.pack("!I", len(body) + 4) + body


def split_frames(data):
    """Splits bytes made only of complete messages into (type, body) pairs."""
    frames = []
    pos = 0
    while pos < len(data):
        assert len(data) - pos >= 5, "partial header at %d" % pos
        (length,) = struct.unpack_from("!I", data, pos + 1)
        assert length >= 4 and pos + 1 + length <= len(data), "partial message at %d" % pos
        frames.append((data[pos : pos + 1], data[pos + 5 : pos + 1 + length]))
        pos += 1 + length
    return frames


class Recorder:
    def __init__(self):
        self.starts = []
        self.batches = []

    def on_start(self, overall, formats):
        self.starts.append((overall, formats))

    def on_data(self, batch):
        self.batches.append(batch)


@unittest.skipUnless(os.environ.get("OXLEN_PG_ENV"), "OXLEN_PG_ENV names no cluster")
class LiveClusterTest(unittest.TestCase):
    # Statement forms as the export tool writes them: plain text, CSV, and
    # every option clause with E'' strings.
    COPY_FORMS = [
        "COPY {t} TO STDOUT ;",
        "COPY {t} TO STDOUT WITH CSV ;",
        "COPY {t} TO STDOUT WITH DELIMITER AS E'|' NULL AS E'<null>' CSV "
        "QUOTE AS E'\\'' ESCAPE AS E'\\\\' ;",
        "COPY {t} TO STDOUT WITH DELIMITER AS E',' NULL AS E'' ;",
    ]

    @classmethod
    def setUpClass(cls):
        cls.env = read_env_file(os.environ["OXLEN_PG_ENV"])
        cls.psql_env = dict(os.environ, PGCLIENTENCODING="UTF8", **cls.env)

    def connect(self, **kw):
        conn = pgwire.PgConnection(
            self.env["PGHOST"],
            int(self.env["PGPORT"]),
            self.env["PGUSER"],
            kw.pop("database", self.env["PGDATABASE"]),
            timeout=60,
            **kw,
        )
        self.addCleanup(conn.close)
        return conn

    def psql_copy(self, sql):
        return subprocess.run(
            [PSQL, "-X", "-q", "-v", "ON_ERROR_STOP=1", "-c", sql],
            env=self.psql_env,
            check=True,
            stdout=subprocess.PIPE,
        ).stdout

    def assert_usable(self, conn):
        r = conn.simple_query("SELECT 41 + 1")
        self.assertIsNone(r.error)
        self.assertEqual(r.rows, [b"\x00\x01" + struct.pack("!i", 2) + b"42"])
        self.assertEqual(conn.transaction_status(), "I")

    def sample_tables(self, conn):
        r = conn.simple_query(
            "SELECT format('%I.%I', schemaname, tablename) FROM pg_tables "
            # Only the sample schemas: other tests create and drop tables of
            # their own in the same cluster while this one runs.
            "WHERE schemaname IN ('public', 'sales') ORDER BY 1"
        )
        self.assertIsNone(r.error)
        names = [row[6:].decode() for row in r.rows]
        for expected in ("public.copy_escapes", "public.stdin_log", "public.empty_table",
                         "public.big_values", "public.volume_rows", "sales.orders",
                         'public."Mixed Case"'):
            self.assertIn(expected, names)
        return names

    def count_rows(self, conn, table):
        r = conn.simple_query("SELECT count(*) FROM %s" % table)
        self.assertIsNone(r.error)
        return int(r.rows[0][6:])

    def column_count(self, conn, table):
        r = conn.simple_query("SELECT * FROM %s LIMIT 0" % table)
        return struct.unpack_from("!h", r.row_description)[0]

    def test_copy_out_gives_the_bytes_psql_prints(self):
        conn = self.connect()
        for table in self.sample_tables(conn):
            rows = self.count_rows(conn, table)
            columns = self.column_count(conn, table)
            for form in self.COPY_FORMS:
                sql = form.format(t=table)
                with self.subTest(sql=sql):
                    expected = self.psql_copy(sql)
                    rec = Recorder()
                    result = conn.copy_out(sql, rec.on_start, rec.on_data)
                    self.assertIsNone(result.error)
                    self.assertEqual(result.command_status, "COPY %d" % rows)
                    self.assertEqual(rec.starts, [(0, [0] * columns)])
                    bodies = [b for batch in rec.batches for b in batch]
                    self.assertEqual(b"".join(bodies), expected)
                    # The server sends one CopyData per row.
                    self.assertEqual(len(bodies), rows)
                    if rows >= 100000:
                        # Handed over in batches, not message by message.
                        self.assertLess(len(rec.batches), rows // 10)

                    raw = Recorder()
                    result = conn.copy_out_raw(sql, raw.on_start, raw.on_data)
                    self.assertEqual(result.command_status, "COPY %d" % rows)
                    frames = [f for chunk in raw.batches for f in split_frames(chunk)]
                    self.assertEqual({t for t, _ in frames} - {b"d"}, set())
                    self.assertEqual(b"".join(body for _, body in frames), expected)
        self.assert_usable(conn)

    def test_whole_word_copy_of_stdin_log(self):
        # A table named after STDIN is still a COPY OUT when the statement
        # says TO STDOUT; the server agrees.
        conn = self.connect()
        rec = Recorder()
        result = conn.copy_out("COPY stdin_log TO STDOUT ;", rec.on_start, rec.on_data)
        self.assertTrue(result.started)
        self.assertEqual(result.command_status, "COPY 4")
        self.assertEqual(rec.batches[0][3], b"4\t1999-12-31 00:00:00\t\\N\n")

    def test_refused_copy_reports_error_and_keeps_connection(self):
        cases = [
            ("COPY no_such_table TO STDOUT ;", "42P01",
             'relation "no_such_table" does not exist'),
            ("COPY copy_escapes TO STDOUT WITH CSV QUOTE AS E'ab' ;", "0A000",
             "COPY quote must be a single one-byte character"),
            ("COPY TO STDOUT ;", "42601", 'syntax error at or near "TO"'),
        ]
        conn = self.connect()
        for sql, sqlstate, message in cases:
            with self.subTest(sql=sql):
                rec = Recorder()
                result = conn.copy_out(sql, rec.on_start, rec.on_data)
                self.assertFalse(result.started)
                self.assertIsNone(result.command_status)
                self.assertEqual(result.error["C"], sqlstate)
                self.assertEqual(result.error["M"], message)
                self.assertEqual(result.error["S"], "ERROR")
                self.assertEqual((rec.starts, rec.batches), ([], []))
                self.assert_usable(conn)

    def test_copy_failing_midway_delivers_prefix_then_error(self):
        conn = self.connect()
        rec = Recorder()
        result = conn.copy_out(
            "COPY (SELECT i, 100000 / (50000 - i) FROM generate_series(1, 100000) AS i) TO STDOUT",
            rec.on_start, rec.on_data,
        )
        self.assertTrue(result.started)
        self.assertIsNone(result.command_status)
        self.assertEqual(result.error["C"], "22012")
        self.assertEqual(result.error["M"], "division by zero")
        bodies = [b for batch in rec.batches for b in batch]
        self.assertLess(len(bodies), 50000)
        self.assertEqual(bodies, [b"%d\t%d\n" % (i, 100000 // (50000 - i))
                                  for i in range(1, len(bodies) + 1)])
        self.assert_usable(conn)

    def test_query_result_layout(self):
        conn = self.connect()
        r = conn.simple_query("SELECT 7::int4 AS a, NULL::text AS b, 'x y'::text AS \"C\"")

        def field(name, type_oid, type_len):
            return name + b"\0" + struct.pack("!ihihih", 0, 0, type_oid, type_len, -1, 0)

        self.assertIsNone(r.error)
        self.assertEqual(r.command_status, "SELECT 1")
        self.assertEqual(
            r.row_description,
            b"\x00\x03" + field(b"a", 23, 4) + field(b"b", 25, -1) + field(b"C", 25, -1),
        )
        self.assertEqual(r.rows, [b"\x00\x03\x00\x00\x00\x017\xff\xff\xff\xff\x00\x00\x00\x03x y"])

        r = conn.simple_query("SELECT 1 WHERE false")
        self.assertEqual((r.command_status, r.rows), ("SELECT 0", []))
        self.assertIsNotNone(r.row_description)
        r = conn.simple_query("SET search_path = public")
        self.assertEqual((r.command_status, r.row_description, r.error), ("SET", None, None))
        r = conn.simple_query("")
        self.assertEqual((r.command_status, r.rows, r.error), ("", [], None))

    def test_refused_statements_keep_connection_usable(self):
        cases = [
            ("SELEC 1", {"C": "42601", "M": 'syntax error at or near "SELEC"', "P": "1"}),
            ("SELECT 1/0", {"C": "22012", "M": "division by zero"}),
            ("DO $$BEGIN RAISE EXCEPTION 'boom' USING DETAIL = 'the detail', "
             "HINT = 'the hint', ERRCODE = 'P0001'; END$$",
             {"C": "P0001", "M": "boom", "D": "the detail", "H": "the hint",
              "S": "ERROR", "V": "ERROR"}),
        ]
        conn = self.connect()
        for sql, fields in cases:
            with self.subTest(sql=sql):
                r = conn.simple_query(sql)
                self.assertEqual(r.command_status, "")
                self.assertEqual({k: r.error.get(k) for k in fields}, fields)
                self.assert_usable(conn)

    def test_transaction_status_follows_server(self):
        conn = self.connect()
        steps = [("BEGIN", "T"), ("SELECT 1", "T"), ("SELECT nope", "E"),
                 ("SELECT 1", "E"), ("ROLLBACK", "I")]
        for sql, status in steps:
            conn.simple_query(sql)
            self.assertEqual(conn.transaction_status(), status, sql)
        r = conn.simple_query("SELECT 1; SELECT 2, 3")
        self.assertEqual(r.rows, [b"\x00\x02\x00\x00\x00\x012\x00\x00\x00\x013"])
        self.assertEqual([x.command_status for x in conn.simple_query_all("SELECT 1; SELECT 2")],
                         ["SELECT 1", "SELECT 1"])

    def test_notices_ignored_and_parameters_kept(self):
        conn = self.connect(options={"application_name": "pgwire_test"})
        r = conn.simple_query("DO $$BEGIN RAISE NOTICE 'just saying'; RAISE WARNING 'careful'; END$$")
        self.assertEqual((r.command_status, r.error), ("DO", None))
        self.assertEqual(conn.parameters["server_encoding"], "UTF8")
        self.assertEqual(conn.parameters["application_name"], "pgwire_test")
        self.assertTrue(conn.parameters["server_version"].startswith("15"))
        conn.simple_query("SET application_name = 'renamed'")
        self.assertEqual(conn.parameters["application_name"], "renamed")

    def test_copy_in_and_non_copy_statements(self):
        conn = self.connect()
        r = conn.simple_query("COPY stdin_log FROM STDIN")
        self.assertEqual(r.error["C"], "57014")
        self.assertEqual(self.count_rows(conn, "stdin_log"), 4)
        r = conn.simple_query("COPY stdin_log TO STDOUT")
        self.assertEqual((r.command_status, len(r.copy_data)), ("COPY 4", 4))

        rec = Recorder()
        result = conn.copy_out("SELECT 1", rec.on_start, rec.on_data)
        self.assertEqual((result.started, result.command_status, result.error),
                         (False, "SELECT 1", None))
        self.assertEqual((rec.starts, rec.batches), ([], []))
        self.assert_usable(conn)

    def test_copy_out_among_statements_handed_over_as_it_arrives(self):
        # TO STDIN sends the rows as TO STDOUT does: the COPY that a
        # statement's text does not show is found by the reply.
        conn = self.connect()
        raw = Recorder()
        results = conn.simple_query_all("SELECT 1; COPY stdin_log TO STDIN; SELECT 2",
                                        raw.on_start, raw.on_data)
        self.assertEqual([(r.command_status, r.copy_out, r.copy_data) for r in results],
                         [("SELECT 1", False, None), ("COPY 4", True, None), ("SELECT 1", False, None)])
        self.assertEqual(results[2].rows, [b"\x00\x01\x00\x00\x00\x012"])
        self.assertEqual(raw.starts, [(0, [0] * self.column_count(conn, "stdin_log"))])
        frames = [f for chunk in raw.batches for f in split_frames(chunk)]
        self.assertEqual({t for t, _ in frames}, {b"d"})
        self.assertEqual(b"".join(body for _, body in frames), self.psql_copy("COPY stdin_log TO STDOUT"))
        self.assert_usable(conn)

    def test_callback_failure_closes_connection(self):
        conn = self.connect()

        def explode(batch):
            raise RuntimeError("client went away")

        with self.assertRaises(RuntimeError):
            conn.copy_out("COPY volume_rows TO STDOUT", lambda *a: None, explode)
        self.assertTrue(conn.closed)
        with self.assertRaises(pgwire.PgProtocolError):
            conn.simple_query("SELECT 1")
        self.assert_usable(self.connect())

    def test_cancel_ends_running_statement(self):
        conn = self.connect()
        outcome = []
        worker = threading.Thread(target=lambda: outcome.append(conn.simple_query("SELECT pg_sleep(60)")))
        worker.start()
        # A cancel that arrives before the statement starts does nothing, so
        # repeat it until the statement ends (by the cancel, or after its
        # minute if no cancel works).
        while worker.is_alive():
            conn.cancel()
            worker.join(0.2)
        self.assertEqual(outcome[0].error["C"], "57014")
        self.assert_usable(conn)

    def test_login_refusals(self):
        with self.assertRaises(pgwire.PgProtocolError) as cm:
            self.connect(database="no_such_database")
        self.assertEqual(cm.exception.fields["C"], "3D000")
        with tempfile.TemporaryDirectory() as empty:
            with self.assertRaises(pgwire.PgProtocolError):
                pgwire.PgConnection(empty)


class FakeServer:
    """Serves one connection on a Unix socket: reads the startup packet, then
    writes `script` (all at once, or one byte per write), then reads until
    the client closes."""

    def __init__(self, script, byte_by_byte=False):
        self.dir = tempfile.TemporaryDirectory()
        self.script = script
        self.byte_by_byte = byte_by_byte
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(os.path.join(self.dir.name, ".s.PGSQL.5432"))
        self.listener.listen(1)
        self.received = b""
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        conn, _ = self.listener.accept()
        with conn:
            conn.settimeout(30)
            head = b""
            while len(head) < 4:
                head += conn.recv(4 - len(head))
            (length,) = struct.unpack("!I", head)
            rest = b""
            while len(rest) < length - 4:
                rest += conn.recv(length - 4 - len(rest))
            if self.byte_by_byte:
                for i in range(len(self.script)):
                    conn.sendall(self.script[i : i + 1])
            else:
                conn.sendall(self.script)
            conn.shutdown(socket.SHUT_WR)
            try:
                while True:
                    data = conn.recv(65536)
                    if not data:
                        break
                    self.received += data
            except OSError:
                pass

    def close(self):
        self.thread.join(30)
        self.listener.close()
        self.dir.cleanup()


LOGIN = msg(b"R", struct.pack("!i", 0)) + msg(b"S", b"server_version\x0015.0\x00") \
    + msg(b"K", struct.pack("!ii", 1234, 5678)) + msg(b"Z", b"I")
COPY_START = msg(b"H", b"\x00\x00\x02\x00\x00\x00\x00")
COPY_END = msg(b"c") + msg(b"C", b"COPY 2\x00") + msg(b"Z", b"I")


class FakeServerTest(unittest.TestCase):
    def serve(self, script, byte_by_byte=False):
        server = FakeServer(script, byte_by_byte)
        self.addCleanup(server.close)
        return server

    def test_stream_split_into_single_bytes(self):
        big = b"z" * 300000
        script = LOGIN + COPY_START + msg(b"d", b"a\tb\n") + msg(b"N", b"SNOTICE\x00Mhi\x00\x00") \
            + msg(b"d", big) + COPY_END
        for byte_by_byte in (False, True):
            with self.subTest(byte_by_byte=byte_by_byte):
                server = self.serve(script, byte_by_byte)
                conn = pgwire.PgConnection(server.dir.name)
                self.addCleanup(conn.close)
                self.assertEqual(conn.parameters, {"server_version": "15.0"})
                self.assertEqual((conn.backend_pid, conn.backend_key), (1234, 5678))
                rec = Recorder()
                result = conn.copy_out("COPY t TO STDOUT", rec.on_start, rec.on_data)
                self.assertEqual(result.command_status, "COPY 2")
                self.assertEqual(rec.starts, [(0, [0, 0])])
                self.assertEqual([b for batch in rec.batches for b in batch], [b"a\tb\n", big])
                conn.close()
                server.thread.join(30)
                self.assertEqual(server.received, msg(b"Q", b"COPY t TO STDOUT\x00") + b"X\0\0\0\4")

    def test_protocol_violations_raise_and_close(self):
        query_cases = [
            ("CopyData length below 4", COPY_START + b"d\x00\x00\x00\x03"),
            ("CopyData length of 2^31", COPY_START + b"d\x80\x00\x00\x00"),
            ("message length over 1 GiB", b"D\x40\x00\x00\x05"),
            ("closed inside a header", COPY_START + b"d\x00\x00"),
            ("closed inside a body", COPY_START + msg(b"d", b"abcdef")[:-2]),
            ("closed before ReadyForQuery", msg(b"C", b"SELECT 0\x00")),
            ("unknown message type", msg(b"x", b"")),
            ("bad ReadyForQuery status", msg(b"Z", b"Q")),
            ("COPY response count mismatch", msg(b"H", b"\x00\x00\x03\x00\x00")),
            ("CommandComplete without NUL", msg(b"C", b"SELECT 0")),
        ]
        for name, tail in query_cases:
            with self.subTest(name):
                server = self.serve(LOGIN + tail)
                conn = pgwire.PgConnection(server.dir.name)
                self.addCleanup(conn.close)
                rec = Recorder()
                with self.assertRaises(pgwire.PgProtocolError):
                    conn.copy_out("COPY t TO STDOUT", rec.on_start, rec.on_data)
                self.assertTrue(conn.closed)
                self.assertEqual(rec.batches, [])

        login_cases = [
            ("password requested", msg(b"R", struct.pack("!i", 3))),
            ("SASL requested", msg(b"R", struct.pack("!i", 10) + b"SCRAM-SHA-256\x00\x00")),
            ("authentication length below 4", b"R\x00\x00\x00\x02"),
            ("login refused", msg(b"E", b"SFATAL\x00C28000\x00Mno entry\x00\x00")),
            ("closed during login", msg(b"R", struct.pack("!i", 0))),
        ]
        for name, script in login_cases:
            with self.subTest(name):
                server = self.serve(script)
                with self.assertRaises(pgwire.PgProtocolError) as cm:
                    pgwire.PgConnection(server.dir.name)
                if name == "login refused":
                    self.assertEqual(cm.exception.fields["C"], "28000")


if __name__ == "__main__":
    unittest.main()

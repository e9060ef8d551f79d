"""Blast mode: the pre-built COPY stream over RPC and over the raw entry, and
that it goes out in large writes of one pre-built chunk."""

import os
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import blast  # noqa: E402
import copywire  # noqa: E402
from nodetest import connect, node, running_cluster  # noqa: E402

ROW = b"7\tsome text\t\\N\n"


def read_raw_entry(entry):
    sock = socket.create_connection((entry["address"], entry["raw_port"]), timeout=30)
    sock.sendall(b"Z")
    data = bytearray()
    while True:
        chunk = sock.recv(256 * 1024)
        if not chunk:
            break
        data += chunk
    sock.close()
    return bytes(data)


class BlastStream(unittest.TestCase):
    def test_exactly_n_messages_across_chunk_boundaries(self):
        for extra in (0, 1, 7):
            stream = blast.BlastStream(0, ROW)
            rows = stream.per_chunk * 2 + extra
            stream = blast.BlastStream(rows, ROW)
            out = bytearray()
            stream.send(out.extend)
            with self.subTest(rows=rows):
                message = copywire.frame(b"d", ROW)
                self.assertEqual(len(out), stream.total_bytes())
                self.assertTrue(out.startswith(b"H"))
                body = out[len(stream.start):-10]
                self.assertEqual(body, message * rows)
                self.assertEqual(out[-10:], copywire.COPY_END)

    def test_mixed_rows_change_size_from_row_to_row(self):
        stream = blast.BlastStream(0, shape="mixed")
        rows = stream.per_chunk + 200
        stream = blast.BlastStream(rows, shape="mixed")
        out = bytearray()
        stream.send(out.extend)
        self.assertEqual(len(out), stream.total_bytes())
        # Framed by hand: every message a 'd', row i of the length the
        # module's rule gives, ending in a line feed.
        at, lengths = len(stream.start), []
        while out[at:at + 1] == b"d":
            length = int.from_bytes(out[at + 1:at + 5], "big") - 4
            body = out[at + 5:at + 5 + length]
            self.assertTrue(body.endswith(b"\n"))
            lengths.append(length)
            at += 5 + length
        self.assertEqual(bytes(out[at:]), copywire.COPY_END)
        self.assertEqual(lengths, [10 + (97 * i) % 181 for i in range(rows)])
        self.assertEqual(sum(lengths), stream.data_bytes())
        self.assertEqual((min(lengths), max(lengths)), (10, 190))

    def test_rows_go_out_in_whole_prebuilt_chunks(self):
        # What lets the node keep ahead of a reader, whatever the machine's
        # speed: no row is built per request; the data go out as one chunk of
        # about 1 MiB, written again and again, and one short tail.
        for shape in ("same", "mixed"):
            stream = blast.BlastStream(0, shape=shape)
            full = 5
            stream = blast.BlastStream(stream.per_chunk * full + 3, shape=shape)
            writes = []
            stream.send(writes.append)
            with self.subTest(shape=shape):
                self.assertEqual(len(writes), full + 2)
                self.assertEqual(writes[0], stream.start)
                for write in writes[1:-1]:
                    self.assertEqual(write, writes[1])
                    self.assertGreater(len(write), blast.CHUNK_BYTES - 20000)
                    self.assertLessEqual(len(write), blast.CHUNK_BYTES)
                self.assertTrue(writes[-1].endswith(copywire.COPY_END))
                self.assertLess(len(writes[-1]), 2000)


class BlastNode(unittest.TestCase):
    ROWS = 200000

    def test_rpc_and_raw_entry_carry_the_same_stream(self):
        settings = node(blast={"table": "blast_t", "rows": self.ROWS, "row": ROW.decode()}, blast_raw_port=0)
        with running_cluster(settings, with_pg=False) as (_, ready):
            conn = connect(ready)
            status, errinfo = conn.execute("COPY blast_t TO STDOUT")
            self.assertEqual((status, errinfo), (0, {}))
            kind, data = conn.read_copy_out()
            self.assertEqual((kind, data), ("data", ROW * self.ROWS))
            self.assertEqual(conn.fetch(0)[1]["commandStatus"], b"COPY %d" % self.ROWS)
            conn.close()
            raw = read_raw_entry(ready["nodes"]["queen"])
            expected = bytearray()
            blast.BlastStream(self.ROWS, ROW).send(expected.extend)
            self.assertEqual(raw, bytes(expected))
    def test_stalled_stream_stops_after_the_rows_until_the_client_goes(self):
        rows = 3000
        settings = node(blast={"table": "blast_t", "rows": rows, "row": ROW.decode(), "stall": True})
        with running_cluster(settings, with_pg=False) as (_, ready):
            conn = connect(ready)
            self.assertEqual(conn.execute("COPY blast_t TO STDOUT"), (0, {}))
            # The node waits for the client to go; its own end of the
            # connection follows, so everything it sent is read to the end.
            conn.sock.shutdown(socket.SHUT_WR)
            received = bytearray(conn.raw)
            while True:
                chunk = conn.sock.recv(256 * 1024)
                if not chunk:
                    break
                received += chunk
            conn.close()
        expected = bytearray()
        blast.BlastStream(rows, ROW).send(expected.extend, end=False)
        self.assertEqual(bytes(received), bytes(expected))
        self.assertFalse(received.endswith(copywire.COPY_END))


if __name__ == "__main__":
    unittest.main()

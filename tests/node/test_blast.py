"""Blast mode: the pre-built COPY stream over RPC and over the raw entry, and
that the node sends it faster than a client reads it."""

import fcntl
import os
import socket
import struct
import sys
import termios
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import blast  # noqa: E402
import copywire  # noqa: E402
from nodetest import cluster_process, connect, node, running_cluster  # noqa: E402

ROW = b"7\tsome text\t\\N\n"


def read_raw_entry(entry, on_read=None, read_size=256 * 1024):
    sock = socket.create_connection((entry["address"], entry["raw_port"]), timeout=30)
    sock.sendall(b"Z")
    data = bytearray()
    while True:
        chunk = sock.recv(read_size)
        if not chunk:
            break
        data += chunk
        if on_read:
            on_read(sock)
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

    def test_sends_faster_than_a_client_reads(self):
        # After almost every read the next bytes are already waiting: the
        # reader, not the node (a process of its own here), sets the pace.
        settings = node(blast={"table": "blast_t", "rows": 2000000}, blast_raw_port=0)
        waiting = []

        def on_read(sock):
            count = struct.unpack("i", fcntl.ioctl(sock, termios.FIONREAD, b"\0\0\0\0"))[0]
            waiting.append(count)

        with cluster_process(settings, with_pg=False) as ready:
            data = read_raw_entry(ready["nodes"]["queen"], on_read, 64 * 1024)
        self.assertEqual(len(data), blast.BlastStream(2000000).total_bytes())
        reads = waiting[:-1]            # the last read takes the end of the stream
        self.assertGreater(len(reads), 500)
        starved = sum(1 for count in reads if count == 0)
        self.assertLess(starved, len(reads) // 10, "reads that found nothing waiting")


if __name__ == "__main__":
    unittest.main()

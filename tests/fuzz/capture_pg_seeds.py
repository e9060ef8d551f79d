#!/usr/bin/env python3
"""Writes the seed inputs of the COPY and row fuzzers from what a real
PostgreSQL server sends (tests/fixtures/pg_cluster.sh, sample tables loaded).

    state=$(mktemp -d)
    tests/fixtures/pg_cluster.sh start "$state"
    tests/fuzz/capture_pg_seeds.py "$state/pg.env" tests/fuzz
    tests/fixtures/pg_cluster.sh stop "$state"

The server's replies are cut into messages as received; the seeds are those
bytes, framed as each fuzzer's input layout says (see the fuzzers' heads).
Re-running it rewrites the same files (the sample tables are fixed).
"""

import os
import socket
import struct
import sys


def read_env(path):
    env = {}
    with open(path) as f:
        for line in f:
            name, _, value = line.strip().partition("=")
            env[name] = value
    return env


class Server:
    def __init__(self, env):
        path = os.path.join(env["PGHOST"], ".s.PGSQL." + env["PGPORT"])
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.buf = b""
        params = b"user\0" + env["PGUSER"].encode() + b"\0database\0"
        params += env["PGDATABASE"].encode() + b"\0\0"
        body = struct.pack(">I", 196608) + params
        self.sock.sendall(struct.pack(">I", len(body) + 4) + body)
        self.until_ready()

    def message(self):
        while len(self.buf) < 5 or len(self.buf) < 1 + struct.unpack(">I", self.buf[1:5])[0]:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("server closed")
            self.buf += chunk
        n = 1 + struct.unpack(">I", self.buf[1:5])[0]
        raw, self.buf = self.buf[:n], self.buf[n:]
        return raw

    def until_ready(self):
        messages = []
        while True:
            raw = self.message()
            if raw[:1] == b"Z":
                return messages
            messages.append(raw)

    def query(self, sql):
        body = sql.encode() + b"\0"
        self.sock.sendall(b"Q" + struct.pack(">I", len(body) + 4) + body)
        return self.until_ready()


def write(directory, name, data):
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def main():
    env = read_env(sys.argv[1])
    out = sys.argv[2]
    server = Server(env)

    # COPY OUT streams: mode byte 0 (CopyOutResponse, then CopyData until
    # the end), then the server's bytes from 'H' to 'C' inclusive.
    copy_dir = os.path.join(out, "copy_stream_corpus")
    os.makedirs(copy_dir, exist_ok=True)
    for name, sql in [
        ("copy_escapes_text", "COPY copy_escapes TO STDOUT"),
        ("copy_escapes_csv", "COPY copy_escapes TO STDOUT WITH (FORMAT csv)"),
        ("empty_table", "COPY empty_table TO STDOUT"),
        ("mixed_case", 'COPY "Mixed Case" TO STDOUT'),
    ]:
        stream = b"".join(server.query(sql))
        write(copy_dir, name, b"\x00" + stream)
        if name == "copy_escapes_text":
            # The same through getCopyRows (mode bit 3), with the usual and
            # with the 16-byte inbound buffer (bit 2).
            write(copy_dir, name + "_rows", b"\x08" + stream)
            write(copy_dir, name + "_rows_small_buffer", b"\x0c" + stream)
    # A refused COPY: the server's ErrorResponse where 'H' was expected.
    write(copy_dir, "missing_table", b"\x00" + b"".join(server.query("COPY no_such_table TO STDOUT")))
    # COPY IN: mode byte 1 (CopyInResponse, then the reply to CopyDone).
    server.query("CREATE TEMP TABLE seed_in (a int, b text)")
    body = b"COPY seed_in FROM STDIN\0"
    server.sock.sendall(b"Q" + struct.pack(">I", len(body) + 4) + body)
    copy_in = server.message()
    data = b"1\tone\n"
    server.sock.sendall(b"d" + struct.pack(">I", len(data) + 4) + data + b"c\0\0\0\4")
    write(copy_dir, "copy_in", b"\x01" + copy_in + b"".join(server.until_ready()))

    # Rows: the RowDescription body (after a 2-byte big-endian length), a
    # presentation byte (0: one slice; the catalogue query's seed also sets
    # bit 7: its rows make the type map), then the DataRow bodies as a fetch
    # attachment carries them (a 4-byte big-endian length before each), in
    # text format.
    rows_dir = os.path.join(out, "fetched_rows_corpus")
    desc_dir = os.path.join(out, "row_description_corpus")
    os.makedirs(rows_dir, exist_ok=True)
    os.makedirs(desc_dir, exist_ok=True)
    for name, sql in [
        ("copy_escapes", "SELECT * FROM copy_escapes"),
        ("orders", "SELECT * FROM sales.orders"),
        ("mixed_case", 'SELECT * FROM "Mixed Case"'),
        ("pg_type", "SELECT oid, typname, typlen FROM pg_type ORDER BY oid LIMIT 12"),
    ]:
        messages = server.query(sql)
        desc = [m[5:] for m in messages if m[:1] == b"T"][0]
        rows = b"".join(struct.pack(">I", len(m) - 5) + m[5:] for m in messages if m[:1] == b"D")
        presentation = b"\x80" if name == "pg_type" else b"\x00"
        write(rows_dir, name, struct.pack(">H", len(desc)) + desc + presentation + rows)
        write(desc_dir, name, desc)


if __name__ == "__main__":
    main()

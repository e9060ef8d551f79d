"""A small client of the node for the node's own tests: the "Z" byte,
optional TLS with requests encrypted and responses read encrypted or plain,
RPC over HTTP, the login rounds, statements, fetch and COPY OUT reading.

It reads a TLS record at a time and nothing past what it needs, so that plain
COPY bytes that follow an encrypted response stay on the socket."""

import socket
import ssl
import struct

import codec
import httpwire
import messages as msgs
import rpcframe


class ClientError(Exception):
    pass


class NodeClient:
    def __init__(self, address, port, tls=False, encrypt_reads=False, timeout=30,
                 tls_max_version=None, client_cert=None):
        self.sock = socket.create_connection((address, port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.raw = bytearray()      # plain bytes received and not used yet
        self.plain = bytearray()    # decrypted response bytes not used yet
        self.rpc_id = 0
        self.encrypt_reads = encrypt_reads
        self.tls = None
        self.sock.sendall(b"Z")
        if tls:
            try:
                self._handshake(tls_max_version, client_cert)
            except BaseException:
                self.sock.close()
                raise

    # ---- socket and TLS
    def _recv_raw(self):
        chunk = self.sock.recv(256 * 1024)
        if not chunk:
            raise ClientError("connection closed by the node")
        self.raw += chunk

    def read_raw(self, n):
        while len(self.raw) < n:
            self._recv_raw()
        data = bytes(self.raw[:n])
        del self.raw[:n]
        return data

    def _handshake(self, max_version, client_cert):
        """client_cert: None, or [certificate file, key file] (PEM) offered
        to a node that asks for one."""
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        if client_cert is not None:
            context.load_cert_chain(*client_cert)
        if max_version is not None:
            context.maximum_version = max_version
        self._in, self._out = ssl.MemoryBIO(), ssl.MemoryBIO()
        self.tls = context.wrap_bio(self._in, self._out, server_side=False)
        while True:
            try:
                self.tls.do_handshake()
                self._flush()
                return
            except ssl.SSLWantReadError:
                self._flush()
                self._feed_record()

    def _flush(self):
        data = self._out.read()
        if data:
            self.sock.sendall(data)

    def _feed_record(self):
        """Moves exactly one TLS record from the socket into the TLS session."""
        head = self.read_raw(5)
        self._in.write(head + self.read_raw(struct.unpack(">H", head[3:5])[0]))

    def _read_plain(self, n):
        """n response bytes: decrypted when responses are read through TLS."""
        if self.tls is None or not self.encrypt_reads:
            return self.read_raw(n)
        while len(self.plain) < n:
            try:
                self.plain += self.tls.read(256 * 1024)
            except ssl.SSLWantReadError:
                self._feed_record()
        data = bytes(self.plain[:n])
        del self.plain[:n]
        return data

    def send(self, data):
        if self.tls is not None:
            self.tls.write(data)
            self._flush()
        else:
            self.sock.sendall(data)

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass

    # ---- RPC
    def _read_head(self):
        head = bytearray()
        while httpwire.find_head_end(head) < 0:
            head += self._read_plain(1)
        return bytes(head)

    def call(self, tag, values, method_tag=None, raw_body=None):
        """One RPC. Returns (response header, response message or None, payload)."""
        _, request_schema, response_schema = msgs.METHODS.get(tag, (None, msgs.VOID, msgs.ERROR_INFO))
        self.rpc_id += 1
        body = raw_body if raw_body is not None else rpcframe.build_request_body(
            tag if method_tag is None else method_tag, request_schema, values, self.rpc_id)
        self.send(httpwire.build_request(msgs.RPC_PATH, body))
        code, _, response = httpwire.read_response(self._read_head, self._read_plain)
        if code != 200:
            raise ClientError("HTTP status %d" % code)
        return rpcframe.parse_response_body(response, response_schema)

    def login(self, user, password, database="oxlen_test", token=False):
        first = {"authData": {"userInfo": {"userName": user, "dbName": database}},
                 "muleReleaseNumberMajor": 7, "muleReleaseNumberMinor": 0,
                 "muleReleaseNumberSubMinor": 0, "muleReleaseRevNumber": 63672,
                 "muleFeatureVector": [127], "compressMessage": False}
        if token:
            first["authMsgType"] = 3
        header, reply, _ = self.call(2, first)
        if header.get("status", 0) != 0:
            return header, reply, None
        second = {"authMsgType": 3 if token else 1, "authData": {"auxAuthInfo": password}}
        return header, reply, self.call(2, second)

    def execute(self, statement):
        header, errinfo, _ = self.call(4, {"statement": statement})
        return header.get("status", 0), errinfo

    def fetch(self, rows):
        header, reply, payload = self.call(5, {"rows": rows})
        return header.get("status", 0), reply, split_rows(payload)

    def query(self, statement, rows_per_fetch=10240):
        """execute + fetch until endOfData: (row description, rows, command status)."""
        status, errinfo = self.execute(statement)
        if status != 0 or has_error(errinfo):
            raise ClientError("statement refused: %r" % (errinfo,))
        desc, rows = None, []
        while True:
            _, reply, batch = self.fetch(rows_per_fetch)
            if has_error(reply.get("errInfo")):
                raise ClientError("fetch refused: %r" % (reply,))
            desc = reply.get("rowDesc", desc)
            if reply.get("endOfData"):
                return desc, rows, reply.get("commandStatus", b"").decode()
            rows.extend(batch)

    # ---- COPY OUT
    def read_frame(self):
        head = self.read_raw(5)
        length = struct.unpack(">I", head[1:5])[0]
        if length < 4:
            raise ClientError("frame length %d" % length)
        return head[:1], length

    def read_copy_out(self):
        """Reads a COPY OUT, skipping message bodies by their lengths. Returns
        ("data", bytes) at the normal end, ("refused", b"") for 'E' in place
        of 'H', ("failed", data so far) for 'f' then 'E'."""
        kind, length = self.read_frame()
        if kind == b"E":
            return "refused", b""
        if kind != b"H":
            raise ClientError("expected H, got %r" % kind)
        self.read_raw(length - 4)
        data = bytearray()
        while True:
            kind, length = self.read_frame()
            if kind not in (b"c", b"d", b"f"):
                raise ClientError("unexpected COPY message %r" % kind)
            if kind == b"f":
                self.read_raw(length - 4)
                end, end_length = self.read_frame()
                if end != b"E":
                    raise ClientError("expected E after f, got %r" % end)
                self.read_raw(end_length - 4)
                return "failed", bytes(data)
            if kind == b"c":
                end, end_length = self.read_frame()
                if end != b"C":
                    raise ClientError("expected C, got %r" % end)
                self.read_raw(end_length - 4)
                return "data", bytes(data)
            data += self.read_raw(length - 4)


def has_error(errinfo):
    return bool(errinfo and errinfo.get("errState", {}).get("sqlStateCode"))


def split_rows(payload):
    rows, pos = [], 0
    while pos < len(payload):
        length = struct.unpack(">I", payload[pos:pos + 4])[0]
        rows.append(payload[pos + 4:pos + 4 + length])
        pos += 4 + length
    return rows


def decode_row(body):
    """DataRow body -> list of bytes / None."""
    reader = codec.Reader(body)
    count = struct.unpack(">h", reader.take(2))[0]
    values = []
    for _ in range(count):
        length = struct.unpack(">i", reader.take(4))[0]
        values.append(None if length < 0 else bytes(reader.take(length)))
    return values

"""PostgreSQL frontend/backend protocol (version 3) client over a Unix socket.

Python 3 standard library only. The test node uses it to run statements on
the private test cluster and to relay COPY OUT data; it speaks the simple
query protocol only (startup, trust authentication, Query, COPY OUT, cancel).

Contract in short:
  * PgConnection(socket_dir, port, user, database) connects and logs in;
    PgProtocolError when the server cannot be reached, asks for a password,
    or refuses the login (the server's fields are then in `.fields`).
  * simple_query(sql) -> QueryResult: a refused statement is not an
    exception; its ErrorResponse fields come back in `error`, and the
    connection stays usable. simple_query_all(sql, on_copy_start,
    on_copy_raw) hands over the data of each COPY OUT among the statements
    as it arrives, as copy_out_raw does, and keeps every other result.
  * copy_out(sql, on_start, on_data) -> CopyResult: the CopyData bodies are
    handed to on_data in batches, one call per read of the socket.
    copy_out_raw(sql, on_start, on_raw) hands over the CopyData messages
    still framed ('d', length, body), as contiguous byte strings.
  * Anything the server sends that breaks the protocol (a bad length, an
    unexpected message, a closed socket) raises PgProtocolError and closes the
    connection: its position in the byte stream is lost, so it cannot be
    reused. So does an exception raised by a callback in the middle of a COPY.
  * Notices and notifications are ignored; ParameterStatus values are kept in
    `parameters`.

A connection is not thread-safe, except for cancel(), which uses a separate
socket and may be called from another thread while a statement runs.
"""

import os
import socket
import struct

__all__ = [
    "PgError",
    "PgProtocolError",
    "QueryResult",
    "CopyResult",
    "PgConnection",
    "parse_error_fields",
    "MAX_MESSAGE_LENGTH",
]

PROTOCOL_VERSION = 3 << 16
CANCEL_REQUEST_CODE = 80877102

# The server never sends a message longer than its allocation limit (1 GiB);
# a larger length means the stream is corrupt, and it must not size a buffer.
MAX_MESSAGE_LENGTH = 0x3FFFFFFF

# Size of one read from the socket. Large, so that one system call brings many
# CopyData messages and each on_data call carries a big batch.
RECV_SIZE = 1 << 20
MAX_RECV_SIZE = 16 << 20

_INT32 = struct.Struct("!i")
_UINT32 = struct.Struct("!I")
_INT16 = struct.Struct("!h")
_HEADER = struct.Struct("!BI")

_COPY_DATA = ord("d")
# Messages the server may send at any time: NoticeResponse,
# NotificationResponse, ParameterStatus.
_ASYNC_TYPES = (ord("N"), ord("A"), ord("S"))


class PgError(Exception):
    """An ErrorResponse of the server, as a mapping of field codes to texts.

    `fields` maps single-letter codes to their values: 'S' localized
    severity, 'V' severity, 'C' SQLSTATE, 'M' message, 'D' detail, 'H' hint,
    'P' position, and so on.
    """

    def __init__(self, fields):
        self.fields = dict(fields)
        super().__init__(
            "%s: %s (SQLSTATE %s)"
            % (self.fields.get("S", "ERROR"), self.fields.get("M", ""), self.fields.get("C", "?"))
        )

    @property
    def sqlstate(self):
        return self.fields.get("C")


class PgProtocolError(Exception):
    """The connection broke or the server sent bytes outside the protocol.

    The connection is closed when this is raised. `fields` holds the
    server's error fields when the server refused the login, else {}.
    """

    def __init__(self, message, fields=None):
        super().__init__(message)
        self.fields = dict(fields or {})


class QueryResult:
    """The outcome of one statement of a simple query.

    row_description: body of the RowDescription message (without type byte
        and length), or None when the statement returns no rows.
    rows: bodies of the DataRow messages, in order.
    command_status: the CommandComplete text without its NUL ("SELECT 3");
        "" for an empty query or a statement that failed.
    error: the ErrorResponse fields, or None.
    copy_data: for a COPY TO STDOUT run through simple_query, the CopyData
        bodies; None otherwise, and None when callbacks took the data.
    copy_out: True when the server ran the statement as a COPY OUT.
    """

    __slots__ = ("row_description", "rows", "command_status", "error", "copy_data", "copy_out")

    def __init__(self):
        self.row_description = None
        self.rows = []
        self.command_status = ""
        self.error = None
        self.copy_data = None
        self.copy_out = False

    def __repr__(self):
        return "QueryResult(status=%r, rows=%d, error=%r)" % (
            self.command_status,
            len(self.rows),
            self.error,
        )


class CopyResult:
    """The outcome of copy_out.

    command_status: "COPY n" after a complete COPY OUT; the tag of the
        statement when the server ran something other than a COPY OUT; None
        when the statement failed.
    error: the ErrorResponse fields, or None. A COPY that failed after some
        data has both data delivered and an error.
    started: True when the server answered with CopyOutResponse.
    overall_format, column_formats: from the CopyOutResponse (0 = text).
    """

    __slots__ = ("command_status", "error", "started", "overall_format", "column_formats")

    def __init__(self):
        self.command_status = None
        self.error = None
        self.started = False
        self.overall_format = None
        self.column_formats = None

    def __repr__(self):
        return "CopyResult(status=%r, error=%r, started=%r)" % (
            self.command_status,
            self.error,
            self.started,
        )


def parse_error_fields(body):
    """Fields of an ErrorResponse or NoticeResponse body: {code: text}."""
    fields = {}
    view = bytes(body)
    pos = 0
    end = len(view)
    while pos < end:
        code = view[pos]
        if code == 0:
            break
        nul = view.find(b"\0", pos + 1)
        if nul < 0:
            raise PgProtocolError("unterminated field in error message")
        fields[chr(code)] = view[pos + 1 : nul].decode("utf-8", "replace")
        pos = nul + 1
    return fields


def _cstring(body, what):
    nul = body.find(b"\0")
    if nul < 0:
        raise PgProtocolError("unterminated string in %s" % what)
    return body[:nul].decode("utf-8", "replace")


def _copy_response(body):
    """(overall format, [column formats]) of a CopyOut/CopyInResponse body."""
    if len(body) < 3:
        raise PgProtocolError("short COPY response")
    overall = body[0]
    (count,) = _INT16.unpack_from(body, 1)
    if count < 0 or len(body) != 3 + 2 * count:
        raise PgProtocolError("COPY response length does not match its column count")
    formats = [_INT16.unpack_from(body, 3 + 2 * i)[0] for i in range(count)]
    return overall, formats


class PgConnection:
    """One logged-in session with a PostgreSQL server over its Unix socket."""

    def __init__(
        self,
        socket_dir,
        port=5432,
        user="oxlen",
        database="oxlen_test",
        options=None,
        timeout=None,
    ):
        """Connects to <socket_dir>/.s.PGSQL.<port> and logs in.

        options: further startup parameters (e.g. {"application_name": ...}).
        timeout: socket timeout in seconds for every read and write, or None.
        """
        self.parameters = {}
        self.backend_pid = None
        self.backend_key = None
        self._path = os.path.join(socket_dir, ".s.PGSQL.%d" % port)
        self._buf = b""
        self._pos = 0
        self._status = "I"
        self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            self._sock.settimeout(timeout)
            self._sock.connect(self._path)
        except OSError as e:
            self._sock.close()
            self._sock = None
            raise PgProtocolError("cannot connect to %s: %s" % (self._path, e)) from e
        params = {"user": user, "database": database}
        params.update(options or {})
        self._exchange(self._startup, params)

    # -- public operations ------------------------------------------------

    @property
    def closed(self):
        return self._sock is None

    def transaction_status(self):
        """'I' idle, 'T' in a transaction, 'E' in a failed transaction."""
        return self._status

    def close(self):
        """Sends Terminate and closes the socket; safe to call twice."""
        sock = self._sock
        if sock is None:
            return
        self._sock = None
        try:
            sock.sendall(b"X\0\0\0\4")
        except OSError:
            pass
        sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def simple_query(self, sql):
        """Runs `sql` (meant to be one statement) and returns its QueryResult.

        When `sql` holds several statements the result of the last one that
        ran is returned (after an error nothing more runs, so that is the
        failed one). An empty string gives an empty command status.
        """
        results = self.simple_query_all(sql)
        return results[-1] if results else QueryResult()

    def simple_query_all(self, sql, on_copy_start=None, on_copy_raw=None):
        """Runs `sql` and returns one QueryResult per statement that ran.

        With on_copy_start, each COPY OUT among the statements is handed over
        while the reply goes on, so that a caller learns of a COPY that the
        text did not show before the statements have ended:
        on_copy_start(overall_format, column_formats) when the server starts
        it, then on_copy_raw(chunk) with its CopyData messages framed, as
        copy_out_raw hands them over (dropped when on_copy_raw is None). Its
        QueryResult then has copy_out set and no copy_data.
        """
        return self._exchange(self._simple_query, _query_message(sql), on_copy_start, on_copy_raw)

    def _simple_query(self, query, on_copy_start=None, on_copy_raw=None):
        self._send(query)
        results = []
        current = QueryResult()
        while True:
            t, body = self._read_message()
            if t == "D":
                current.rows.append(body)
            elif t == "T":
                current.row_description = body
            elif t == "C":
                current.command_status = _cstring(body, "CommandComplete")
                results.append(current)
                current = QueryResult()
            elif t == "E":
                current.error = parse_error_fields(body)
                results.append(current)
                current = QueryResult()
            elif t == "I":
                results.append(current)
                current = QueryResult()
            elif t == "H":
                overall, formats = _copy_response(body)
                current.copy_out = True
                if on_copy_start is None:
                    current.copy_data = []
                    self._copy_loop(current.copy_data.extend, False)
                else:
                    on_copy_start(overall, formats)
                    self._copy_loop(on_copy_raw or _discard, True)
            elif t == "c":
                pass  # CopyDone; CommandComplete follows
            elif t == "G":
                self._refuse_copy_in()
            elif t == "Z":
                self._ready(body)
                return results
            else:
                self._unexpected(t)

    def copy_out(self, sql, on_start, on_data):
        """Runs a COPY ... TO STDOUT and hands its data over as it arrives.

        on_start(overall_format, column_formats) is called when the server
        accepts the COPY; on_data(bodies) with a list of CopyData bodies
        (bytes, without type byte and length), in order, once per read of the
        socket. Neither is called when the server refuses the statement. A
        COPY that fails after some data has called on_data for that data and
        returns the error. A statement that is not a COPY OUT returns its
        tag with started False; its rows are dropped. Either callback may be
        None.
        """
        return self._exchange(self._copy_out, _query_message(sql), on_start, on_data, False)

    def copy_out_raw(self, sql, on_start, on_raw):
        """As copy_out, but on_raw(chunk) gets the CopyData messages framed.

        Each chunk is a bytes object of one or more complete CopyData
        messages exactly as the server sent them ('d', big-endian length
        counting itself, body), so a relay that speaks the same framing can
        write them on unchanged. Neither CopyDone nor CommandComplete is ever
        part of a chunk.
        """
        return self._exchange(self._copy_out, _query_message(sql), on_start, on_raw, True)

    def cancel(self):
        """Asks the server to cancel the statement this connection runs.

        Uses its own socket; may be called from another thread. The server
        gives no answer; the running statement then fails with SQLSTATE 57014.
        """
        if self.backend_pid is None:
            raise PgProtocolError("no backend key to cancel with")
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.settimeout(10)
            s.connect(self._path)
            s.sendall(struct.pack("!iiii", 16, CANCEL_REQUEST_CODE, self.backend_pid, self.backend_key))
            # The server closes the socket once it has read the request.
            while s.recv(64):
                pass
        finally:
            s.close()

    # -- protocol -----------------------------------------------------------

    def _startup(self, params):
        payload = bytearray(_INT32.pack(PROTOCOL_VERSION))
        for k, v in params.items():
            payload += k.encode() + b"\0" + str(v).encode() + b"\0"
        payload += b"\0"
        self._send(_INT32.pack(len(payload) + 4) + bytes(payload))
        while True:
            t, body = self._read_message()
            if t == "R":
                if len(body) < 4:
                    self._fail("short authentication request")
                (code,) = _INT32.unpack_from(body, 0)
                if code != 0:
                    self._fail(
                        "server asks for authentication method %d; only trust "
                        "authentication is supported" % code
                    )
            elif t == "S":
                self._parameter_status(body)
            elif t == "K":
                if len(body) != 8:
                    self._fail("BackendKeyData of %d bytes" % len(body))
                self.backend_pid, self.backend_key = struct.unpack("!ii", body)
            elif t == "E":
                fields = parse_error_fields(body)
                self._fail("login refused: %s" % fields.get("M", ""), fields)
            elif t == "v":
                pass  # NegotiateProtocolVersion: we ask for no extensions
            elif t == "Z":
                self._ready(body)
                return
            else:
                self._unexpected(t)

    def _copy_out(self, query, on_start, on_data, raw):
        self._send(query)
        result = CopyResult()
        while True:
            t, body = self._read_message()
            if t == "H":
                overall, formats = _copy_response(body)
                result.started = True
                result.overall_format = overall
                result.column_formats = formats
                if on_start is not None:
                    on_start(overall, formats)
                self._copy_loop(on_data or _discard, raw)
            elif t == "C":
                result.command_status = _cstring(body, "CommandComplete")
            elif t == "E":
                result.error = parse_error_fields(body)
            elif t == "c":
                pass  # CopyDone; CommandComplete follows
            elif t in ("T", "D", "I"):
                pass  # not a COPY OUT: the caller asked for data only
            elif t == "G":
                self._refuse_copy_in()
            elif t == "Z":
                self._ready(body)
                return result
            else:
                self._unexpected(t)

    def _copy_loop(self, deliver, raw):
        """Reads CopyData until the next message of another type.

        Leaves that message (CopyDone, ErrorResponse, ...) unread in the
        buffer for the caller's loop.
        """
        unpack_header = _HEADER.unpack_from
        max_len = MAX_MESSAGE_LENGTH
        while True:
            buf = self._buf
            pos = start = self._pos
            end_of_buf = len(buf)
            bodies = [] if not raw else None
            other = False
            while end_of_buf - pos >= 5:
                t, length = unpack_header(buf, pos)
                if length < 4 or length > max_len:
                    self._fail("invalid message length %d (type %r)" % (length, chr(t)))
                if t != _COPY_DATA:
                    other = True
                    break
                end = pos + 1 + length
                if end > end_of_buf:
                    break
                if not raw:
                    bodies.append(buf[pos + 5 : end])
                pos = end
            self._pos = pos
            if pos > start:
                deliver(buf[start:pos] if raw else bodies)
            if other:
                if t in _ASYNC_TYPES:
                    # A notice or parameter change between data messages:
                    # consume it and go on with the data.
                    if not self._skip_async():
                        self._fill(1 + length)
                    continue
                return
            self._fill(5 if end_of_buf - pos < 5 else 1 + _UINT32.unpack_from(buf, pos + 1)[0])

    def _refuse_copy_in(self):
        # This client never feeds COPY FROM STDIN; failing it keeps the
        # stream in step (the server answers with ErrorResponse).
        msg = b"COPY FROM STDIN is not supported by this client\0"
        self._send(b"f" + _INT32.pack(len(msg) + 4) + msg)

    def _ready(self, body):
        if len(body) != 1 or body not in (b"I", b"T", b"E"):
            self._fail("invalid ReadyForQuery")
        self._status = body.decode()

    def _parameter_status(self, body):
        parts = body.split(b"\0")
        if len(parts) != 3 or parts[2] != b"":
            self._fail("invalid ParameterStatus")
        self.parameters[parts[0].decode("utf-8", "replace")] = parts[1].decode("utf-8", "replace")

    def _unexpected(self, t):
        self._fail("unexpected message %r from the server" % t)

    # -- I/O ------------------------------------------------------------------

    def _send(self, data):
        if self._sock is None:
            raise PgProtocolError("connection is closed")
        try:
            self._sock.sendall(data)
        except OSError as e:
            self._fail("write to the server failed: %s" % e)

    def _read_message(self):
        """Next message as (type character, body bytes), reading as needed.

        NoticeResponse, NotificationResponse and ParameterStatus are handled
        here and never returned.
        """
        while True:
            buf = self._buf
            pos = self._pos
            avail = len(buf) - pos
            if avail >= 5:
                t, length = _HEADER.unpack_from(buf, pos)
                if length < 4 or length > MAX_MESSAGE_LENGTH:
                    self._fail("invalid message length %d (type %r)" % (length, chr(t)))
                if avail >= 1 + length:
                    if t in _ASYNC_TYPES:
                        self._skip_async()
                        continue
                    self._pos = pos + 1 + length
                    return chr(t), buf[pos + 5 : pos + 1 + length]
                self._fill(1 + length)
            else:
                self._fill(5)

    def _skip_async(self):
        """Consumes the buffered NoticeResponse, NotificationResponse or
        ParameterStatus at the read position; False when it is not complete
        yet. The caller has checked its header."""
        buf = self._buf
        pos = self._pos
        t, length = _HEADER.unpack_from(buf, pos)
        if len(buf) - pos < 1 + length:
            return False
        self._pos = pos + 1 + length
        if t == 0x53:  # 'S'
            self._parameter_status(buf[pos + 5 : pos + 1 + length])
        return True

    def _fill(self, need):
        """Reads until at least `need` unread bytes are buffered."""
        if self._sock is None:
            raise PgProtocolError("connection is closed")
        chunks = [self._buf[self._pos :]]
        have = len(chunks[0])
        while have < need:
            try:
                # A long message is read in pieces: its length comes from the
                # server and must not size one allocation by itself.
                data = self._sock.recv(min(max(RECV_SIZE, need - have), MAX_RECV_SIZE))
            except OSError as e:
                self._fail("read from the server failed: %s" % e)
            if not data:
                self._fail("server closed the connection")
            chunks.append(data)
            have += len(data)
        self._buf = chunks[0] + chunks[1] if len(chunks) == 2 else b"".join(chunks)
        self._pos = 0

    def _fail(self, message, fields=None):
        sock = self._sock
        self._sock = None
        if sock is not None:
            sock.close()
        raise PgProtocolError(message, fields)

    def _exchange(self, fn, *args):
        """Runs one request/response exchange with the server.

        Whatever ends it early (a protocol error, a socket error, an
        exception of a caller's callback) leaves the connection at an unknown
        point of the server's response, so the connection is closed before
        the exception goes on.
        """
        if self._sock is None:
            raise PgProtocolError("connection is closed")
        try:
            return fn(*args)
        except BaseException:
            sock = self._sock
            self._sock = None
            if sock is not None:
                sock.close()
            raise


def _discard(_data):
    pass


def _query_message(sql):
    data = sql.encode("utf-8") if isinstance(sql, str) else bytes(sql)
    if b"\0" in data:
        raise ValueError("statement holds a NUL byte")
    return b"Q" + _INT32.pack(len(data) + 5) + data + b"\0"

"""HTTP/1.x framing of the RPC transport, both ends.

The server end reads a POST as the client writes it (request line, header
lines, a blank line, a body of Content-Length bytes) and writes a response as
the client reads it: a status line with a blank after the code, a
Content-Length header on every response and the body."""

MAX_HEAD = 64 * 1024


class HttpError(Exception):
    """A request or response head that cannot be framed."""


class Request:
    def __init__(self, method, uri, version, headers, body):
        self.method = method
        self.uri = uri
        self.version = version
        self.headers = headers      # lower-cased name -> value
        self.body = body


def find_head_end(buf):
    """Offset just after the blank line that ends a head, or -1."""
    crlf = buf.find(b"\r\n\r\n")
    lf = buf.find(b"\n\n")
    ends = [pos + 4 for pos in (crlf,) if pos >= 0] + [pos + 2 for pos in (lf,) if pos >= 0]
    return min(ends) if ends else -1


def _parse_header_lines(lines):
    headers = {}
    for line in lines:
        if not line:
            break
        if b":" not in line:
            raise HttpError("header line without colon: %r" % line[:80])
        name, value = line.split(b":", 1)
        headers[name.strip().decode("latin-1").lower()] = value.strip(b" \t\r\n").decode("latin-1")
    return headers


def _content_length(headers):
    if "content-length" not in headers:
        raise HttpError("no Content-Length")
    text = headers["content-length"].strip()
    digits = ""
    for ch in text:
        if ch.isdigit() or (not digits and ch in "+-"):
            digits += ch
        else:
            break
    try:
        return max(int(digits), 0)
    except ValueError:
        raise HttpError("bad Content-Length %r" % text) from None


def parse_request_head(head):
    lines = head.replace(b"\r\n", b"\n").split(b"\n")
    parts = lines[0].split()
    if len(parts) != 3 or parts[0] not in (b"GET", b"POST") or not parts[2].startswith(b"HTTP/1."):
        raise HttpError("bad request line %r" % lines[0][:80])
    headers = _parse_header_lines(lines[1:])
    return parts[0].decode(), parts[1].decode("latin-1"), parts[2][5:].decode(), headers


def read_request(read_some, buf):
    """Reads one request. `read_some()` returns more bytes (b"" at the end of
    the stream); `buf` is a bytearray holding bytes already read, and keeps
    the bytes after the request. Returns a Request, or None when the peer
    closed the connection before a request began."""
    while True:
        end = find_head_end(buf)
        if end >= 0:
            break
        if len(buf) > MAX_HEAD:
            raise HttpError("request head too long")
        chunk = read_some()
        if not chunk:
            if buf:
                raise HttpError("connection closed inside a request head")
            return None
        buf += chunk
    method, uri, version, headers = parse_request_head(bytes(buf[:end]))
    length = _content_length(headers)
    del buf[:end]
    while len(buf) < length:
        chunk = read_some()
        if not chunk:
            raise HttpError("connection closed inside a request body")
        buf += chunk
    body = bytes(buf[:length])
    del buf[:length]
    return Request(method, uri, version, headers, body)


def build_response(body, code=200, reason="OK", content_type="application/x-oxlenrpc"):
    head = "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n" % (
        code, reason, content_type, len(body))
    return head.encode("latin-1") + body


def build_request(uri, body, content_type="application/x-oxlenrpc"):
    head = "POST %s HTTP/1.1\r\nContent-Type: %s\r\nContent-Length: %d\r\nHost: www\r\n\r\n" % (
        uri, content_type, len(body))
    return head.encode("latin-1") + body


def read_response(read_exact_head, read_exact):
    """Client end: `read_exact_head()` returns the head bytes up to and
    including the blank line; `read_exact(n)` n body bytes.
    Returns (status code, headers, body)."""
    head = read_exact_head()
    lines = head.replace(b"\r\n", b"\n").split(b"\n")
    status = lines[0].split()
    if len(status) < 2 or not status[0].startswith(b"HTTP/1."):
        raise HttpError("bad status line %r" % lines[0][:80])
    headers = _parse_header_lines(lines[1:])
    return int(status[1]), headers, read_exact(_content_length(headers))

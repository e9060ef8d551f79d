"""One accepted connection of a node: plain socket I/O plus an optional TLS
session kept in memory BIOs on the same socket.

With TLS, requests arrive encrypted; responses go out encrypted only when the
node is set to match a client that reads encrypted; COPY bytes always go out
plain. Nothing on the wire tells which, so it is a per-node setting."""

import socket
import ssl
import time

RECV_SIZE = 256 * 1024


class Closed(Exception):
    """The peer closed the connection, or it broke."""


class Channel:
    def __init__(self, sock, byte_at_a_time=False, closer=None):
        """`closer(sock)`: shuts down and closes the socket, for its owner
        (the node) to do; without it the channel does it itself."""
        self.sock = sock
        self._closer = closer
        self.byte_at_a_time = byte_at_a_time
        self.drip = 0                   # seconds before each byte sent (0: none)
        self.encrypt_responses = False
        self.pending = bytearray()      # plain bytes read ahead (requests)
        self._tls = None                # ssl.SSLObject
        self._in = None
        self._out = None

    # ---- raw socket
    def recv_raw(self, n=RECV_SIZE):
        try:
            return self.sock.recv(n)
        except (ConnectionError, OSError):
            return b""

    def send_raw(self, data):
        try:
            if self.drip:
                # A peer whose bytes come one now and then, each well in time.
                for i in range(len(data)):
                    time.sleep(self.drip)
                    self.sock.sendall(data[i:i + 1])
            elif self.byte_at_a_time:
                for i in range(len(data)):
                    self.sock.sendall(data[i:i + 1])
            else:
                self.sock.sendall(data)
        except (ConnectionError, OSError) as exc:
            raise Closed(str(exc)) from None

    def read_exact_raw(self, n):
        """n plain bytes, taking first what was read ahead."""
        while len(self.pending) < n:
            chunk = self.recv_raw()
            if not chunk:
                raise Closed("connection closed")
            self.pending += chunk
        data = bytes(self.pending[:n])
        del self.pending[:n]
        return data

    # ---- TLS
    @property
    def tls_active(self):
        return self._tls is not None

    @property
    def tls_version(self):
        """The negotiated version ("TLSv1.2"), None without TLS."""
        return self._tls.version() if self._tls is not None else None

    def start_tls(self, context, late=0, per_byte=0):
        """Server handshake over the socket; bytes already read ahead are the
        start of the client's first record. Each flight of the node's
        handshake goes out `late` seconds after the client's bytes it
        answers, its bytes `per_byte` seconds apart (0: all at once)."""
        drip, self.drip = self.drip, per_byte
        try:
            self._handshake(context, late)
        finally:
            self.drip = drip

    def _handshake(self, context, late):
        self._in = ssl.MemoryBIO()
        self._out = ssl.MemoryBIO()
        self._tls = context.wrap_bio(self._in, self._out, server_side=True)
        if self.pending:
            self._in.write(bytes(self.pending))
            self.pending.clear()
        while True:
            try:
                self._tls.do_handshake()
                self._flush_tls(late)
                return
            except ssl.SSLWantReadError:
                self._flush_tls(late)
                chunk = self.recv_raw()
                if not chunk:
                    raise Closed("connection closed during the TLS handshake")
                self._in.write(chunk)
            except ssl.SSLError as exc:
                self._flush_tls()
                raise Closed("TLS handshake failed: %s" % exc) from None

    def _flush_tls(self, late=0):
        data = self._out.read()
        if data:
            if late:
                time.sleep(late)
            self.send_raw(data)

    def read_request_bytes(self):
        """Some request bytes (decrypted under TLS); b"" at the end."""
        if self._tls is None:
            return self.recv_raw()
        while True:
            try:
                data = self._tls.read(RECV_SIZE)
                self._flush_tls()
                return data
            except ssl.SSLWantReadError:
                chunk = self.recv_raw()
                if not chunk:
                    return b""
                self._in.write(chunk)
            except (ssl.SSLZeroReturnError, ssl.SSLError):
                return b""

    def send_response(self, data):
        """An HTTP response: encrypted when TLS is on and the node encrypts
        responses, plain otherwise."""
        if self._tls is None or not self.encrypt_responses:
            self.send_raw(data)
            return
        step = 1 if self.byte_at_a_time else 16384
        for i in range(0, len(data), step):
            self._tls.write(data[i:i + step])
            self._flush_tls()

    def send_copy(self, data):
        """COPY bytes: always plain."""
        self.send_raw(data)

    def close(self):
        if self._closer is not None:
            self._closer(self.sock)
            return
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

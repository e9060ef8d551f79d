"""The nodes of one cluster, served by one process: the listeners, address
allocation, the per-node PostgreSQL schema with its node-state table, the TLS
certificate and the raw blast entry."""

import errno
import itertools
import os
import re
import socket
import ssl
import struct
import subprocess
import threading
import time

import blast
import copywire
import pgbackend
from config import ClusterConfig
from reqlog import RequestLog
from session import Session

BLOCK_FIRST = 20
REQUEST_GATE_RCVBUF = 64 * 1024
BLOCK_COUNT = 230
# Numbers the clusters of one process, so that two of them (one stopping, one
# starting) never share a PostgreSQL schema.
_CLUSTER_NUMBERS = itertools.count(1)
# A hang guard for the threads of a stopping node, far beyond what a loaded
# machine needs: every wait of theirs is woken by the stop, so they end at
# once; one that does not is a fault of the node, reported as such.
STOP_JOIN_SECONDS = 60


class NodeServer:
    def __init__(self, cluster, cfg, index):
        self.cluster = cluster
        self.cfg = cfg
        self.index = index
        self.log = cluster.log
        self.address = cfg.address
        self.port = cfg.port
        self.listener = None
        self.raw_listener = None
        self.reserved = None
        self._fillers = []
        self.raw_port = None
        self.schema = None
        self._fault_lock = threading.Lock()
        self._fault_uses = {}
        self._tls = None
        self._blast = None
        # With catalogue_in_memory: the type catalogue and the server version
        # as the node's first session read them from PostgreSQL.
        self.catalogue_copy = None
        self.pg_version = None
        # Every thread the node starts (accept loops, connections, COPY
        # writers, cancel repeaters) and every socket it accepted, so that a
        # stop can wake and join them all: none of a stopped node may go on
        # to touch a descriptor whose number a later cluster of the same
        # process has been given.
        self._threads = []
        self._threads_lock = threading.Lock()
        self._connections = set()
        self._sessions = set()
        self._session_count = 0
        self._sessions_lock = threading.Lock()
        self.stopping = False
        self.stopped = threading.Event()

    # ---- listeners
    def bind(self):
        """Binds the listener(s); raises OSError when the address is taken."""
        if self.cfg.absent:
            # Bound but not listening: the address and port stay ours and a
            # connection attempt is refused, as by a host where nothing
            # listens. Bound without SO_REUSEADDR: Linux lets a socket that
            # has it bind beside others that all have it while none of them
            # listens, so a reservation with it would let the listener of
            # another cluster take the address.
            self.reserved = _bind(self.address, self.port, reuse=False)
            self.port = self.reserved.getsockname()[1]
            return
        if self.cfg.silent == "connect":
            self._bind_full_queue()
            return
        self.listener = _listen(self.address, self.port)
        self.port = self.listener.getsockname()[1]
        if self.cfg.request_gate is not None:
            # Fixed and small (no autotuning), taken over by each accepted
            # socket: a held request soon fills it, and the client's send waits.
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, REQUEST_GATE_RCVBUF)
        if self.cfg.blast_raw_port is not None:
            self.raw_listener = _listen(self.address, self.cfg.blast_raw_port)
            self.raw_port = self.raw_listener.getsockname()[1]

    def _bind_full_queue(self):
        """A listener that is never accepted from, its accept queue (one
        entry at backlog 0) filled by connections of our own: the kernel then
        drops a client's SYN, with or without SYN cookies, so its connection
        attempt waits unanswered. Whether the queue is full is read from the
        kernel, not guessed; the start fails when it does not fill."""
        self.reserved = _bind(self.address, self.port)
        self.reserved.listen(0)
        self.port = self.reserved.getsockname()[1]
        # A filler is added only once every earlier one is queued, so each
        # finds room and none is left half-open. The minute is only a hang
        # guard: on loopback the kernel completes a handshake at once.
        guard = time.monotonic() + 60
        while True:
            queued, limit = _accept_queue(self.reserved)
            if queued > limit:
                return
            if queued == len(self._fillers):
                if len(self._fillers) == 16:
                    raise RuntimeError("%s: 16 connections queued and the accept queue is "
                                       "still not full" % self.cfg.name)
                filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                filler.setblocking(False)
                self._fillers.append(filler)
                try:
                    filler.connect((self.address, self.port))
                except BlockingIOError:
                    pass
            if time.monotonic() > guard:
                raise RuntimeError("%s: the accept queue did not fill within a minute "
                                   "(%d queued, limit %d)" % (self.cfg.name, queued, limit))
            time.sleep(0.001)

    def unbind(self):
        """Closes the listeners; only once no thread waits on them (before
        start, or after wake_all and join_all)."""
        for sock in self._fillers:
            sock.close()
        self._fillers = []
        for sock in (self.listener, self.raw_listener, self.reserved):
            if sock is not None:
                try:
                    sock.close()
                except OSError:
                    pass
        self.listener = self.raw_listener = self.reserved = None

    def start(self):
        if self.listener is not None:
            target = self._silent if self.cfg.silent else self._serve
            self.spawn(self._accept_loop, self.listener, target)
        if self.raw_listener is not None:
            self.spawn(self._accept_loop, self.raw_listener, self._raw_blast)

    def spawn(self, target, *args):
        """Starts a thread of the node, joined by its stop. The thread is
        started under the lock: a listed thread that has not started yet is
        not alive, and another spawn would drop it from the list."""
        thread = threading.Thread(target=target, args=args, daemon=True)
        with self._threads_lock:
            self._threads = [t for t in self._threads if t.is_alive()]
            self._threads.append(thread)
            thread.start()
        return thread

    def _accept_loop(self, listener, target):
        # The stop shuts the listener down, which ends a waiting accept with
        # an error; the listener is closed only after this thread has ended.
        while True:
            try:
                sock, _ = listener.accept()
            except OSError:
                return
            if not self.adopt(sock):
                return
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.spawn(target, sock)

    def adopt(self, sock):
        """Takes an accepted socket into the node's care; closes it and
        answers False when the node is stopping."""
        with self._sessions_lock:
            if not self.stopping:
                self._connections.add(sock)
                return True
        sock.close()
        return False

    def release(self, sock):
        """Shuts down and closes an accepted socket: called by the thread
        that owns it, under the lock the stop's wake takes, so that the stop
        never shuts down a descriptor number that has been reused."""
        with self._sessions_lock:
            self._connections.discard(sock)
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()

    def _serve(self, sock):
        session = Session(self, sock)
        with self._sessions_lock:
            if self.stopping:
                session.close()
                return
            self._sessions.add(session)
        try:
            session.run()
        finally:
            with self._sessions_lock:
                self._sessions.discard(session)

    def next_session_number(self):
        with self._sessions_lock:
            self._session_count += 1
            return self._session_count

    def running_session(self, statement_id):
        """The session whose current statement has this id and still runs."""
        with self._sessions_lock:
            for session in self._sessions:
                if session.statement_id == statement_id and session.running:
                    return session
        return None

    def wake_all(self):
        """The first half of a stop: no new connection is taken, and every
        thread of the node is woken from what it waits on. A listener and an
        accepted socket are shut down, not closed: the thread that waits on
        one closes it (or the stop, after joining it), so no thread can find
        its descriptor number given to another socket. A statement running
        on PostgreSQL is cancelled, so that no PostgreSQL transaction of a
        client that is still connected outlives the cluster."""
        with self._sessions_lock:
            self.stopping = True
            self.stopped.set()
            for sock in (self.listener, self.raw_listener):
                if sock is not None:
                    try:
                        sock.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
            for sock in self._connections:
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            sessions = list(self._sessions)
        for session in sessions:
            session.interrupt()

    def join_all(self):
        """The second half of a stop: waits for every thread of the node to
        end (a thread may start another one until it sees the stop, so the
        list is read until it is empty)."""
        while True:
            with self._threads_lock:
                threads = [t for t in self._threads if t.is_alive()]
                self._threads = threads
            if not threads:
                return
            for thread in threads:
                thread.join(STOP_JOIN_SECONDS)
                if thread.is_alive():
                    raise RuntimeError("%s: thread %s did not end at the stop"
                                       % (self.cfg.name, thread.name))

    def _silent(self, sock):
        """Accepts and never answers: reads until the client goes."""
        try:
            while sock.recv(65536):
                pass
        except OSError:
            pass
        finally:
            self.release(sock)

    def _raw_blast(self, sock):
        """The raw entry: after the "Z" byte, the COPY stream alone, no RPC."""
        try:
            if sock.recv(1) == b"Z":
                self.blast_stream().send(sock.sendall)
        except OSError:
            pass
        finally:
            self.release(sock)

    # ---- per-node behaviour used by sessions
    def faults_for(self, method_tag, statement, login_round=None, user=None, result_of=None,
                   fetch=None):
        """The switches that apply to one request: name -> its settings.
        `statement`: the execute's statement, or for a fetch the statement
        whose result it reads; `login_round`: 1 or 2 for a login request;
        `user`: the user name of the session's login (the one a first round
        names); `result_of`: for a fetch, the method of the call whose
        result it reads; `fetch`: for a fetch, its number among the fetches
        of that result (1 for the first)."""
        active = {}
        with self._fault_lock:
            for i, fault in enumerate(self.cfg.faults):
                if fault["name"] == "slow_handshake":
                    continue        # not a request's switch: see handshake_delays
                if "method" in fault and fault["method"] != method_tag:
                    continue
                if "round" in fault and fault["round"] != login_round:
                    continue
                if "user" in fault and fault["user"] != user:
                    continue
                if "result_of" in fault and fault["result_of"] != result_of:
                    continue
                if "fetch" in fault and fault["fetch"] != fetch:
                    continue
                if "match" in fault and (statement is None or not re.search(fault["match"], statement, re.I)):
                    continue
                if "count" in fault:
                    if self._fault_uses.get(i, 0) >= fault["count"]:
                        continue
                    self._fault_uses[i] = self._fault_uses.get(i, 0) + 1
                active[fault["name"]] = fault
        return active

    def handshake_delays(self):
        """(seconds before each flight, seconds between its bytes) of the
        node's TLS handshakes: the slow_handshake switch, or (0, 0)."""
        for fault in self.cfg.faults:
            if fault["name"] == "slow_handshake":
                return fault.get("seconds", 1), fault.get("per_byte", 0)
        return 0, 0

    def tls_context(self):
        if not self.cfg.tls or self.cluster.cert is None:
            return None
        if self._tls is None:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*(self.cfg.certificate or self.cluster.cert))
            if self.cfg.client_ca is not None:
                context.load_verify_locations(cafile=self.cfg.client_ca)
                context.verify_mode = ssl.CERT_REQUIRED
            if self.cfg.tls_version == "1.3":
                context.minimum_version = ssl.TLSVersion.TLSv1_3
            elif self.cfg.tls_version == "1.2-1.3":
                # A 1.3 handshake ends with the client's Finished; the
                # session tickets go out after it, before the first request.
                context.minimum_version = ssl.TLSVersion.TLSv1_2
                context.maximum_version = ssl.TLSVersion.TLSv1_3
            else:
                # TLS 1.2 ends the handshake with the server's Finished: no
                # post-handshake record can slip between plain responses.
                context.minimum_version = ssl.TLSVersion.TLSv1_2
                context.maximum_version = ssl.TLSVersion.TLSv1_2
            self._tls = context
        return self._tls

    def blast_matches(self, statement):
        if not self.cfg.blast:
            return False
        table = re.escape(self.cfg.blast["table"])
        return re.search(r"\bcopy\s+\"?%s\"?[\s(]" % table, statement, re.I) is not None

    def blast_stream(self):
        if self._blast is None:
            settings = self.cfg.blast or {"rows": 0}
            self._blast = blast.BlastStream(int(settings["rows"]), settings.get("row", blast.DEFAULT_ROW),
                                              settings.get("shape", "same"))
        return self._blast

    def loader_rows(self):
        return [node for node in self.cluster.nodes if node.cfg.role == "loader"]

    def node_info_rows(self):
        if self.cfg.node_info_rows is not None:
            return [[self.cluster.expand(v) for v in row] for row in self.cfg.node_info_rows]
        return [[node.address, "loader", "active", ""] for node in self.loader_rows()]

    def node_state_rows(self):
        if self.cfg.node_state_rows is not None:
            return [[self.cluster.expand(v) for v in row] for row in self.cfg.node_state_rows]
        return [[node.address, "", "loader", "active"] for node in self.loader_rows()]

    def describe(self):
        return {"name": self.cfg.name, "role": self.cfg.role, "address": self.address,
                "port": self.port, "raw_port": self.raw_port, "schema": self.schema,
                "silent": self.cfg.silent, "absent": self.cfg.absent}


def _bind(address, port, reuse=True):
    """A TCP socket bound to (address, port). With reuse (SO_REUSEADDR) a
    listener can bind where connections of an earlier cluster are still in
    TIME_WAIT. Without it the bind fails wherever any other socket holds the
    address, that TIME_WAIT included: the cluster then tries the next
    block."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if reuse:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        sock.bind((address, port))
    except OSError:
        sock.close()
        raise
    return sock


def _accept_queue(listener):
    """(connections queued, their limit) of a listening socket: Linux gives
    them in its TCP_INFO as tcpi_unacked and tcpi_sacked."""
    info = listener.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 32)
    return struct.unpack_from("=II", info, 24)


def _listen(address, port):
    sock = _bind(address, port)
    try:
        sock.listen(64)
    except OSError:
        sock.close()
        raise
    return sock


class Cluster:
    def __init__(self, config: ClusterConfig, state_dir, pg_env=None):
        self.config = config
        self.state_dir = state_dir
        self.pg_settings = pgbackend.PgSettings(pgbackend.read_pg_env(pg_env)) if pg_env else None
        self.log = RequestLog(os.path.join(state_dir, "requests.jsonl"))
        self.nodes = [NodeServer(self, cfg, i) for i, cfg in enumerate(config.nodes)]
        self.block = None
        self.cert = None
        self.number = next(_CLUSTER_NUMBERS)

    def expand(self, value):
        """"{name}" in configured rows stands for that node's address."""
        if isinstance(value, str):
            for node in self.nodes:
                value = value.replace("{%s}" % node.cfg.name, node.address or "")
        return value

    def start(self):
        self._bind_all()
        self._make_certificate()
        if self.pg_settings is not None:
            self._make_schemas()
        for node in self.nodes:
            node.start()

    def _bind_all(self):
        blocks = [self.config.block] if self.config.block is not None else \
            [BLOCK_FIRST + (os.getpid() + k) % BLOCK_COUNT for k in range(BLOCK_COUNT)]
        last_error = None
        for block in blocks:
            try:
                self._bind_block(block)
                self.block = block
                return
            except OSError as exc:
                if exc.errno not in (errno.EADDRINUSE, errno.EADDRNOTAVAIL):
                    raise
                last_error = exc
                for node in self.nodes:
                    node.unbind()
        raise OSError("no free address block: %s" % last_error)

    def _bind_block(self, block):
        host = 2
        for node in self.nodes:
            if node.cfg.address is not None:
                node.address = node.cfg.address
            elif node.cfg.role == "queen":
                node.address = "127.0.0.1"
            else:
                node.address = "127.0.%d.%d" % (block, host)
                host += 1
            node.bind()

    def _make_certificate(self):
        if not any(node.cfg.tls for node in self.nodes):
            return
        cert = os.path.join(self.state_dir, "node_cert.pem")
        key = os.path.join(self.state_dir, "node_key.pem")
        if not (os.path.exists(cert) and os.path.exists(key)):
            # An EC key: made in a few milliseconds, where an RSA key takes
            # a good part of a second on a busy machine, at every start.
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                            "ec_paramgen_curve:prime256v1", "-nodes",
                            "-keyout", key, "-out", cert, "-days", "7", "-subj", "/CN=localhost"],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.cert = (cert, key)

    def _make_schemas(self):
        conn = self.pg_settings.connect()
        try:
            for node in self.nodes:
                node.schema = "oxnode_%d_%d_%d" % (os.getpid(), self.number, node.index)
                statements = [
                    'DROP SCHEMA IF EXISTS "%s" CASCADE' % node.schema,
                    'CREATE SCHEMA "%s"' % node.schema,
                    'CREATE TABLE "%s".qz_physical_node_state (ipaddr text, loaderip text, type text, state text)'
                    % node.schema,
                ]
                for row in node.node_state_rows():
                    statements.append('INSERT INTO "%s".qz_physical_node_state VALUES (%s)' % (
                        node.schema, ", ".join(pgbackend.sql_literal(v) for v in row)))
                for sql in statements:
                    result = conn.simple_query(sql)
                    if result.error:
                        raise RuntimeError("%s: %s" % (sql, result.error))
        finally:
            conn.close()

    def stop(self):
        """Returns once every thread of every node has ended and every
        descriptor of the cluster is closed."""
        for node in self.nodes:
            node.wake_all()
        try:
            for node in self.nodes:
                node.join_all()
        finally:
            for node in self.nodes:
                node.unbind()
        if self.pg_settings is not None:
            try:
                conn = self.pg_settings.connect()
                for node in self.nodes:
                    if node.schema:
                        conn.simple_query('DROP SCHEMA IF EXISTS "%s" CASCADE' % node.schema)
                conn.close()
            except Exception:
                pass
        self.log.close()

    def describe(self):
        nodes = {node.cfg.name: node.describe() for node in self.nodes}
        queen = next((node.describe() for node in self.nodes if node.cfg.role == "queen"), None)
        return {"pid": os.getpid(), "block": self.block, "nodes": nodes, "queen": queen,
                "log": self.log.path, "certificate": self.cert[0] if self.cert else None}

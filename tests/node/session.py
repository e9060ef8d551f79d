"""One client connection of a node: the opening "Z" byte, optional TLS, then
RPC requests over HTTP until the client goes, with the COPY OUT data sent
straight on the socket between two RPCs."""

import contextlib
import os
import queue
import re
import struct
import threading
import traceback

import codec
import copywire
import gssauth
import httpwire
import messages as msgs
import pgbackend
import pgwire
import rpcframe
from channel import Channel, Closed

TLS_RECORD_HANDSHAKE = 0x16
COPY_WRITE_QUEUE = 16
STATEMENT_BITS = 20
# Pause between two requests to cancel one statement.
CANCEL_REPEAT_SECONDS = 0.1

_SHOW_PARAM = re.compile(
    r"^(/\*.*?\*/)?\s*show\s+enable_copy_null_backslash_escapes\s*;?$", re.IGNORECASE | re.DOTALL)
_SET_PARAM = re.compile(
    r"^set\s+(session\s+)?enable_copy_null_backslash_escapes\s*(=|to)\s*'?(t|f|true|false|on|off)'?\s*;?$",
    re.IGNORECASE)
# ABORT and END (with WORK or TRANSACTION, any case): the node's server
# answers with the statement's own word as the command tag, where PostgreSQL
# says ROLLBACK and COMMIT (ROLLBACK also for an END in a failed block).
_ABORT_END = re.compile(r"^\s*(abort|end)(\s+(work|transaction))?\s*;?\s*$", re.IGNORECASE)


def command_tag(statement, pg_tag):
    """The command status the node reports for `statement`."""
    match = _ABORT_END.match(statement)
    return match.group(1).upper() if match else pg_tag


class Result:
    """A statement's outcome waiting for fetch calls."""

    def __init__(self, row_desc=None, rows=(), command_status="", error=None):
        self.row_desc = row_desc
        self.rows = list(rows)
        self.pos = 0
        self.command_status = command_status
        self.error = error
        self.desc_sent = False


def pg_error_info(fields):
    """A ClientsErrorInfo value from PostgreSQL's error fields."""
    return msgs.error_info(
        fields.get("M", ""), fields.get("C", "XX000"), fields.get("S", "ERROR"),
        detail=fields.get("D"), hint=fields.get("H"), position=fields.get("P"))


def error_reply(tag, errinfo):
    """The response message of method `tag` that carries `errinfo`."""
    schema = msgs.METHODS[tag][2]
    if schema is msgs.ERROR_INFO:
        return errinfo
    if schema is msgs.SYSTEM_INFO:
        return {"errInfo": errinfo, "databaseName": "", "databaseVersion": ""}
    if schema is msgs.SOME_RET:
        return {"someVal": 0}
    return {"errInfo": errinfo}


def wait_for_gate(path, stopped):
    """Returns once `path` exists; until then `path`.held tells whoever is
    to open the gate that something waits at it. Raises Closed when the
    event `stopped` (the node's stop) is set first."""
    if os.path.exists(path):
        return
    with open(path + ".held", "w"):
        pass
    while not os.path.exists(path):
        if stopped.wait(0.01):
            raise Closed("the node stopped while a gate was closed")


def failed_copy_frames(fault):
    """'f' then 'E'. Without bodies (length 4 each) by default, as the client
    reads only their headers; with "bodies": a CopyFail message and an
    ErrorResponse with severity, SQL state and message, as PostgreSQL frames
    them."""
    if not fault.get("bodies"):
        return copywire.COPY_FAIL + copywire.ERROR_HEADER
    text = b"COPY failed by the node's fault switch"
    fields = b"SERROR\0CXX000\0M" + text + b"\0\0"
    return copywire.frame(b"f", text + b"\0") + copywire.frame(b"E", fields)


def malformed_row_desc(desc, fault):
    """`desc` as it is, or cut short by the malformed_row_desc switch: a
    column count one above the entries that follow, or (with "truncate") the
    last entry without its last three bytes."""
    if fault is None:
        return desc
    if fault.get("truncate"):
        return desc[:-3]
    count = struct.unpack(">h", desc[:2])[0]
    return struct.pack(">h", count + 1) + desc[2:]


class CopyWriter:
    """Sends COPY bytes on a thread of its own, so that reading PostgreSQL and
    writing the client overlap."""

    def __init__(self, channel, spawn):
        """`spawn(target)` starts the writer's thread (the node's, so that
        its stop joins it)."""
        self.channel = channel
        self.error = None
        self._queue = queue.Queue(COPY_WRITE_QUEUE)
        self._thread = spawn(self._run)

    def _run(self):
        while True:
            data = self._queue.get()
            if data is None:
                return
            if self.error is None:
                try:
                    self.channel.send_copy(data)
                except Closed as exc:
                    self.error = exc

    def put(self, data):
        if self.error is None:
            self._queue.put(data)

    def close(self):
        if self._thread is not None:
            self._queue.put(None)
            self._thread.join()
            self._thread = None
        if self.error is not None:
            raise self.error


class CopyRelay:
    """Relays one PostgreSQL COPY OUT to the client, applying fault switches."""

    def __init__(self, session, rpc_id, faults):
        self.session = session
        self.channel = session.channel
        self.rpc_id = rpc_id
        self.faults = faults
        self.started = False
        self.stopped = False        # data after this point is drained, not sent
        self.broken = False         # the connection was closed on purpose
        self.failed_by_node = False
        self.held = None
        self.writer = None

    def on_start(self, overall_format, column_formats):
        self.started = True
        reply = self.session.response_bytes(self.rpc_id, 0, msgs.ERROR_INFO, {})
        start = copywire.copy_out_response(overall_format, column_formats)
        if "coalesce_execute_copy" in self.faults and not self.session.encrypts_responses():
            self.held = reply + start          # goes out with the first data
        else:
            self.channel.send_response(reply)
            self.held = start
        self.writer = CopyWriter(self.channel, self.session.node.spawn)
        self.session.relay = self

    def on_data(self, chunk):
        """`chunk`: whole CopyData messages as PostgreSQL framed them."""
        if self.stopped or not chunk:
            return
        held, self.held = self.held or b"", None
        if any(f in self.faults for f in ("close_mid_copy", "huge_copydata_length", "close_in_copy_header")):
            first_length = struct.unpack(">I", chunk[1:5])[0]
            if "huge_copydata_length" in self.faults:
                cut = b"d" + struct.pack(">I", 0x80000000) + chunk[5:1 + first_length]
            elif "close_in_copy_header" in self.faults:
                cut = chunk[:3]     # the type byte and half of the length
            else:
                cut = chunk[:max(5, (1 + first_length) // 2)]
            self.writer.put(held + cut)
            self._break()
            return
        if "server_failed_copy" in self.faults:
            self.writer.put(held + chunk + failed_copy_frames(self.faults["server_failed_copy"]))
            self.stopped = True
            self.failed_by_node = True
            return
        self.writer.put(held + chunk if held else chunk)

    def _break(self):
        try:
            self.writer.close()
        except Closed:
            pass
        self.channel.close()
        self.stopped = True
        self.broken = True

    def release(self):
        """Ends the writer's thread whatever happened to the COPY (a broken
        PostgreSQL link leaves it waiting for data otherwise)."""
        if self.writer is not None:
            try:
                self.writer.close()
            except Closed:
                pass

    def finish(self, result):
        if self.broken:
            raise Closed("closed inside the COPY data on purpose")
        held, self.held = self.held or b"", None
        if self.failed_by_node:
            error = msgs.error_info("COPY failed by the node's fault switch", "XX000")
            self.session.pending = Result(error=error)
        elif result.error:
            # PostgreSQL gave up inside the data: the client sees CopyFail.
            if not self.stopped:
                self.writer.put(held + copywire.COPY_FAIL + copywire.ERROR_HEADER)
            self.session.pending = Result(error=pg_error_info(result.error))
        elif "close_before_command_complete" in self.faults:
            self.writer.put(held + copywire.COPY_DONE)
            self._break()
            raise Closed("closed before CommandComplete on purpose")
        else:
            self.writer.put(held + copywire.COPY_END)
            self.session.pending = Result(command_status=result.command_status or "")
        self.writer.close()


class FoundCopyRelay(CopyRelay):
    """Relays the first COPY OUT that PostgreSQL starts for a statement the
    node ran as a plain one (its text does not show the COPY), without fault
    switches; the data of a later COPY OUT of the same line is drained."""

    def __init__(self, session, rpc_id):
        super().__init__(session, rpc_id, {})
        self.copies = 0

    def on_copy_start(self, overall_format, column_formats):
        self.copies += 1
        if self.copies == 1:
            self.on_start(overall_format, column_formats)

    def on_copy_raw(self, chunk):
        if self.copies == 1:
            self.on_data(chunk)


class Session:
    def __init__(self, node, sock):
        self.node = node
        self.cfg = node.cfg
        self.channel = Channel(sock, closer=node.release)
        self.pg = None
        self.pending = None
        self.last_statement = None
        # The method of the last request that was no fetch: the call whose
        # result a fetch reads; and how many fetches have read that result,
        # the current one included.
        self.last_call = None
        self.fetches_of_call = 0
        self.login_user = None
        self.login_db = None
        self.login_road = None
        self.user = None
        self.authenticated = False
        self.gss = None
        self.relay = None           # the COPY of the current request, if any
        # On until the client sets it: a session that never does reads the
        # NULL string as PostgreSQL does.
        self.session_param = "t"
        # Statement ids are unique in the node: the session's number in the
        # high bits, its statement count in the low ones, so that a client
        # that knows its last id knows the next one.
        self.number = node.next_session_number()
        self.statement_id = self.number << STATEMENT_BITS
        self.running = False
        # Guards `running` against a cancel from another session's thread,
        # and tells that thread when the statement has ended.
        self.run_state = threading.Condition()
        self.closed = False

    # ---- connection
    def run(self):
        try:
            if self.channel.read_exact_raw(1) != b"Z":
                return
            if not self.channel.pending:
                first = self.channel.recv_raw()
                if not first:
                    return
                self.channel.pending += first
            if self.channel.pending[0] == TLS_RECORD_HANDSHAKE:
                context = self.node.tls_context()
                if context is None:
                    return
                if self.cfg.handshake_gate is not None:
                    wait_for_gate(self.cfg.handshake_gate, self.node.stopped)
                self.channel.start_tls(context, *self.node.handshake_delays())
                self.channel.encrypt_responses = self.cfg.encrypt_responses
            read_some = self.channel.read_request_bytes
            if self.cfg.request_gate is not None:
                read_some = self._gated_read(self.cfg.request_gate)
            while True:
                request = httpwire.read_request(read_some, self.channel.pending)
                if request is None:
                    return
                try:
                    self.handle(request)
                finally:
                    self.end_relay()
        except (Closed, httpwire.HttpError):
            return
        except Exception:
            if not (self.closed or self.node.stopping):    # a failure of the node itself: show it
                traceback.print_exc()
        finally:
            self.close()

    def _gated_read(self, gate):
        """read_request_bytes that stops reading a request once `gate["after"]`
        bytes of it are held (the body, after its head), until the gate opens."""
        def read_some():
            if len(self.channel.pending) >= gate["after"]:
                wait_for_gate(gate["file"], self.node.stopped)
            return self.channel.read_request_bytes()
        return read_some

    def end_relay(self):
        relay, self.relay = self.relay, None
        if relay is not None:
            relay.release()

    def close(self):
        """Called by the session's own thread only."""
        self.closed = True
        try:
            self.channel.close()
        except OSError:
            pass
        self.drop_postgres()

    def interrupt(self):
        """Called by the node's stop, from another thread, after it has shut
        the connection down: cancels the statement that runs on PostgreSQL,
        so that the session's thread is not left waiting for it."""
        with self.run_state:
            if self.running and self.pg is not None:
                try:
                    self.pg.cancel()
                except Exception:
                    pass

    def encrypts_responses(self):
        return self.channel.tls_active and self.channel.encrypt_responses

    @contextlib.contextmanager
    def statement_running(self):
        """Marks the statement of the `with` block as running on PostgreSQL."""
        with self.run_state:
            self.running = True
        try:
            yield
        finally:
            with self.run_state:
                self.running = False
                self.run_state.notify_all()

    def cancel_statement(self, statement_id):
        """Asks PostgreSQL to cancel statement `statement_id` of this session;
        called from another session's thread. False when that statement no
        longer runs.

        PostgreSQL drops a cancel that reaches the backend before it has
        begun the statement (while it still reads the query), so a thread of
        its own repeats the request until the statement has ended. Each
        request is made while the statement is known to run and its link
        cannot change, so none reaches a later statement."""
        if not self._cancel_once(statement_id):
            return False
        self.node.spawn(self._keep_cancelling, statement_id)
        return True

    def _runs(self, statement_id):
        return self.running and self.statement_id == statement_id and self.pg is not None

    def _cancel_once(self, statement_id):
        with self.run_state:
            if not self._runs(statement_id):
                return False
            self.pg.cancel()
            return True

    def _keep_cancelling(self, statement_id):
        while True:
            with self.run_state:
                if self.run_state.wait_for(lambda: not self._runs(statement_id),
                                           CANCEL_REPEAT_SECONDS):
                    return
            try:
                if not self._cancel_once(statement_id):
                    return
            except Exception:
                # A request that failed (PostgreSQL slow to take it, on a
                # loaded machine) is made again while the statement runs; a
                # link that went away ends the statement, and the loop with it.
                pass

    def drop_postgres(self):
        """Forgets a PostgreSQL connection that failed; the next statement
        opens a new one."""
        if self.pg is not None:
            try:
                self.pg.close()
            except Exception:
                pass
            self.pg = None

    def postgres(self):
        if self.pg is None:
            self.pg = self.node.cluster.pg_settings.connect(self.node.schema)
        return self.pg

    # ---- responses
    def response_bytes(self, rpc_id, status, schema=None, values=None, payload=b"",
                       error_reason=None, message_part=None):
        body = rpcframe.build_response_body(rpc_id, status, schema, values, payload,
                                            error_reason, message_part)
        return httpwire.build_response(body)

    def respond(self, rpc_id, status, schema=None, values=None, **kwargs):
        self.channel.send_response(self.response_bytes(rpc_id, status, schema, values, **kwargs))

    # ---- dispatch
    def handle(self, request):
        if request.method != "POST" or request.uri != msgs.RPC_PATH:
            self.channel.send_response(httpwire.build_response(b"", 404, "Not Found", "text/plain"))
            return
        try:
            header, part, _payload = rpcframe.parse_request_body(request.body)
        except rpcframe.FrameError as exc:
            self.channel.send_response(httpwire.build_response(str(exc).encode(), 400, "Bad Request", "text/plain"))
            return
        rpc_id = header["rpcId"]
        tag = header["methodTag"]
        if tag not in msgs.METHODS:
            self.node.log.record(self.cfg.name, tag, None, self.user, None, self.number)
            self.respond(rpc_id, msgs.STATUS_NO_SUCH_METHOD, error_reason="Invalid method tag %d" % tag)
            return
        name, request_schema, response_schema = msgs.METHODS[tag]
        try:
            fields = codec.decode_blob(request_schema, part)
        except codec.CodecError as exc:
            self.node.log.record(self.cfg.name, tag, name, self.user, None, self.number)
            self.respond(rpc_id, msgs.STATUS_TRANSPORT_ERROR, error_reason="Unable to deSerialize the request: %s" % exc)
            return
        statement = fields.get("statement")
        statement = statement.decode("utf-8", "replace") if statement is not None else None
        if tag == 4:
            self.last_statement = statement
        if tag != 5:
            self.last_call = tag
            self.fetches_of_call = 0
        else:
            self.fetches_of_call += 1
        # A fetch matches the statement whose result it reads; a login
        # request its round (the first one names the user, whose login the
        # session's later requests belong to).
        subject = self.last_statement if tag == 5 else statement
        user_info = fields.get("authData", {}).get("userInfo") if tag == 2 else None
        login_round = (1 if user_info is not None else 2) if tag == 2 else None
        login_user = (user_info.get("userName", b"").decode("utf-8", "replace")
                      if user_info is not None else self.login_user)
        faults = self.node.faults_for(tag, subject, login_round, login_user,
                                      self.last_call if tag == 5 else None,
                                      self.fetches_of_call if tag == 5 else None)
        self.node.log.record(self.cfg.name, tag, name, self.user, fields, self.number, sorted(faults),
                             self.channel.tls_version)
        if "slow_reply" in faults:
            # A busy server: the request is in, its answer comes that much later.
            if "until" in faults["slow_reply"]:
                wait_for_gate(faults["slow_reply"]["until"], self.node.stopped)
            elif self.node.stopped.wait(faults["slow_reply"].get("seconds", 1)):
                raise Closed("the node stopped before a slow reply")
        self.channel.drip = faults["slow_reply"].get("per_byte", 0) if "slow_reply" in faults else 0
        self.channel.byte_at_a_time = "byte_at_a_time" in faults
        if tag == 4 and "run_instead" in faults:
            # A server whose answer has another shape than the statement asks.
            statement = faults["run_instead"]["statement"]
        if self._status_fault(rpc_id, tag, faults):
            return
        handler = getattr(self, "do_" + name, None)
        if handler is None:
            self.respond(rpc_id, msgs.STATUS_NO_SUCH_METHOD,
                         error_reason="Method with tag %d not implemented" % tag)
            return
        if tag != 2 and not self.authenticated:
            errinfo = msgs.error_info("not authenticated", "08P01")
            self.pending = Result(error=errinfo)
            self.respond(rpc_id, msgs.STATUS_APP_ERROR, response_schema, error_reply(tag, errinfo))
            return
        if statement is not None:
            handler(rpc_id, fields, statement, faults)
        elif tag == 5:
            handler(rpc_id, fields, faults)
        else:
            handler(rpc_id, fields)

    def _status_fault(self, rpc_id, tag, faults):
        if "status4_close" in faults:
            raise Closed("closed instead of a reply on purpose")
        if self._framing_fault(rpc_id, tag, faults):
            return True
        if "status1_empty_message" in faults:
            self.respond(rpc_id, msgs.STATUS_APP_ERROR, message_part=b"")
        elif "status1_no_error_state" in faults:
            self.respond(rpc_id, msgs.STATUS_APP_ERROR, msgs.METHODS[tag][2], error_reply(tag, {}))
        elif "status2" in faults:
            self.respond(rpc_id, msgs.STATUS_NO_SUCH_METHOD, error_reason="Method with tag %d not implemented" % tag)
        elif "status3" in faults:
            self.respond(rpc_id, msgs.STATUS_TIMEOUT, error_reason="Timeout")
        else:
            return False
        return True

    def _framing_fault(self, rpc_id, tag, faults):
        """A status-0 reply (an error information without a state) whose HTTP
        framing is broken; the client cannot know where the reply ends."""
        names = [n for n in ("short_content_length", "malformed_head", "close_mid_body", "not_http")
                 if n in faults]
        if not names:
            return False
        body = rpcframe.build_response_body(rpc_id, 0, msgs.METHODS[tag][2], error_reply(tag, {}))
        head = "HTTP/1.1 %s\r\nContent-Type: application/x-oxlenrpc\r\nContent-Length: %d\r\n\r\n"
        name = names[0]
        if name == "short_content_length":
            self.channel.send_response((head % ("200 OK", len(body) - 2)).encode("latin-1") + body)
        elif name == "malformed_head":
            self.channel.send_response((head % ("OK", len(body))).encode("latin-1") + body)
        elif name == "close_mid_body":
            self.channel.send_response((head % ("200 OK", len(body))).encode("latin-1") + body[:-2])
            raise Closed("closed inside a reply body on purpose")
        else:
            self.channel.send_response(b"RFB 003.008\n\n")
        return True

    # ---- login
    def do_authenticate(self, rpc_id, fields):
        auth_type = fields.get("authMsgType")
        data = fields.get("authData", {})
        if "userInfo" in data:
            self.login_user = data["userInfo"]["userName"].decode("utf-8", "replace")
            self.login_db = data["userInfo"]["dbName"].decode("utf-8", "replace")
            if auth_type == 3:
                self.login_road = 3
            else:
                self.login_road = 2 if self.cfg.sso is not None else 1
            self.authenticated = False
            self._drop_gss()
            release = self.cfg.release
            reply = {
                "expectedAuthType": self.cfg.expected_auth_type or self.login_road,
                "muleProtocolVersion": "%d.%d" % tuple(self.cfg.protocol_version),
                "muleProtocolVersionMajor": self.cfg.protocol_version[0],
                "muleProtocolVersionMinor": self.cfg.protocol_version[1],
                "muleReleaseNumberMajor": release[0],
                "muleReleaseNumberMinor": release[1],
                "muleReleaseNumberSubMinor": release[2],
                "muleReleaseRevNumber": release[3],
                "muleFeatureVector": [self.cfg.feature_word()],
                "serverType": self.cfg.server_type,
            }
            if self.cfg.gss_mixed_mode:
                reply["gssMixedMode"] = True
            self.respond(rpc_id, 0, msgs.AUTH_RET, reply)
            return
        if self.login_user is None:
            reply = {"errInfo": msgs.error_info("authentication data before the first round", "08P01", "FATAL")}
            self.respond(rpc_id, msgs.STATUS_APP_ERROR, msgs.AUTH_RET, reply)
            return
        if auth_type == 2 and self.cfg.sso is not None:
            self._sso_round(rpc_id, data.get("auxAuthInfo", b""))
            return
        credential = data.get("auxAuthInfo", b"").decode("utf-8", "replace")
        if auth_type == 1:
            accepted = self._password_ok(credential)
        elif auth_type == 3:
            accepted = self.cfg.tokens.get(self.login_user) == credential
        else:
            reply = {"errInfo": msgs.error_info("this node supports no single sign-on", "28000", "FATAL")}
            self.respond(rpc_id, msgs.STATUS_APP_ERROR, msgs.AUTH_RET, reply)
            return
        if not accepted:
            reply = {"errInfo": msgs.error_info("invalid user name and/or password", "28P01", "FATAL")}
            self.respond(rpc_id, msgs.STATUS_APP_ERROR, msgs.AUTH_RET, reply)
            return
        self.authenticated = True
        self.user = self.login_user
        self.respond(rpc_id, 0, msgs.AUTH_RET, {})

    def _sso_round(self, rpc_id, token):
        """One single-sign-on round: the client's Kerberos token through the
        session's acceptor; the reply carries the acceptor's token (withheld
        when the node is set to), and the login is complete when the
        acceptor is."""
        if self.gss is None:
            try:
                self.gss = gssauth.Acceptor(self.cfg.sso.get("keytab"))
            except (OSError, gssauth.GssError) as error:
                reply = {"errInfo": msgs.error_info("single sign-on unavailable: %s" % error, "28000", "FATAL")}
                self.respond(rpc_id, msgs.STATUS_APP_ERROR, msgs.AUTH_RET, reply)
                return
        try:
            reply_token = self.gss.step(token)
        except gssauth.GssError as error:
            self._drop_gss()
            reply = {"errInfo": msgs.error_info("single sign-on failed: %s" % error, "28000", "FATAL")}
            self.respond(rpc_id, msgs.STATUS_APP_ERROR, msgs.AUTH_RET, reply)
            return
        reply = {}
        if reply_token and not self.cfg.sso.get("withhold_reply_token", False):
            reply["auxAuthInfo"] = reply_token
        if self.gss.complete:
            self._drop_gss()
            self.authenticated = True
            self.user = self.login_user
        self.respond(rpc_id, 0, msgs.AUTH_RET, reply)

    def _drop_gss(self):
        if self.gss is not None:
            self.gss.close()
        self.gss = None

    def _password_ok(self, password):
        internal = self.cfg.internal_account
        if self.login_user == internal["user"]:
            return self.login_db == internal["database"] and password == internal["password"]
        expected = self.cfg.users.get(self.login_user)
        return expected is not None and expected == password

    # ---- statements
    def do_execute(self, rpc_id, fields, statement, faults):
        self.statement_id += 1
        self.pending = None
        if "params" in fields or "type" in fields or "execMode" in fields:
            errinfo = msgs.error_info("parameters and describe are not supported by this node", "0A000")
            self.refuse(rpc_id, msgs.ERROR_INFO, errinfo)
            return
        mode = copywire.classify(statement)
        if mode == copywire.COPY_OUT and self.node.blast_matches(statement):
            self._blast(rpc_id)
            return
        if mode == copywire.COPY_OUT:
            self._copy_out(rpc_id, statement, faults)
            return
        if mode == copywire.COPY_IN:
            errinfo = msgs.error_info("COPY data from the client is not supported by this node", "0A000")
            self.refuse(rpc_id, msgs.ERROR_INFO, errinfo)
            return
        if self.cfg.session_param and self._session_param(rpc_id, statement.strip()):
            return
        # PostgreSQL knows its own COPY statements: one the client's patterns
        # call plain (COPY t TO STDIN) starts the COPY exchange, as a server's
        # would, and the other results of the line are dropped.
        relay = FoundCopyRelay(self, rpc_id)
        try:
            pg = self.postgres()
            with self.statement_running():
                results = pg.simple_query_all(statement, relay.on_copy_start, relay.on_copy_raw)
        except Closed:
            raise
        except Exception as exc:      # the PostgreSQL link broke
            self.drop_postgres()
            if relay.started:
                relay.broken = True
                raise Closed("PostgreSQL link failed inside a COPY: %s" % exc) from None
            errinfo = msgs.error_info("PostgreSQL link failed: %s" % exc, "08006")
            self.refuse(rpc_id, msgs.ERROR_INFO, errinfo)
            return
        copy = next((r for r in results if r.copy_out), None)
        if copy is not None:
            relay.finish(copy)
            return
        result = results[-1] if results else pgwire.QueryResult()
        if result.error:
            errinfo = pg_error_info(result.error)
            self.refuse(rpc_id, msgs.ERROR_INFO, errinfo, result.command_status or "")
            return
        self.pending = Result(result.row_description, result.rows,
                              command_tag(statement, result.command_status or ""))
        self.respond(rpc_id, 0, msgs.ERROR_INFO, {})

    def refuse(self, rpc_id, schema, errinfo, command_status=""):
        """Answers status 1 with `errinfo`, which the next fetch repeats: every
        refusal of the node behaves like a statement PostgreSQL refused."""
        self.pending = Result(error=errinfo, command_status=command_status)
        self.respond(rpc_id, msgs.STATUS_APP_ERROR, schema, errinfo)

    def _session_param(self, rpc_id, statement):
        if _SHOW_PARAM.match(statement):
            self.pending = Result(pgbackend.row_description(["enable_copy_null_backslash_escapes"]),
                                  [pgbackend.data_row([self.session_param])], "SHOW")
        else:
            match = _SET_PARAM.match(statement)
            if not match:
                return False
            self.session_param = "t" if match.group(3).lower() in ("t", "true", "on") else "f"
            self.pending = Result(command_status="SET")
        self.respond(rpc_id, 0, msgs.ERROR_INFO, {})
        return True

    def _copy_out(self, rpc_id, statement, faults):
        if "close_after_execute_reply" in faults:
            self.channel.send_response(self.response_bytes(rpc_id, 0, msgs.ERROR_INFO, {}))
            raise Closed("closed after the execute reply on purpose")
        if "error_instead_of_copy_response" in faults or "broken_copy_response" in faults:
            self.channel.send_response(self.response_bytes(rpc_id, 0, msgs.ERROR_INFO, {}))
            broken = faults.get("broken_copy_response")
            self.channel.send_copy(copywire.ERROR_HEADER if broken is None
                                   else copywire.broken_copy_response(broken))
            self.pending = Result(error=msgs.error_info("COPY refused by the node's fault switch", "XX000"))
            return
        relay = CopyRelay(self, rpc_id, faults)
        if self.cfg.session_param and self.session_param == "f":
            statement = copywire.literal_null_backslashes(statement)
        try:
            pg = self.postgres()
            with self.statement_running():
                result = pg.copy_out_raw(statement, relay.on_start, relay.on_data)
        except Closed:
            raise
        except Exception as exc:
            self.drop_postgres()
            if relay.started:
                relay.broken = True
                raise Closed("PostgreSQL link failed inside a COPY: %s" % exc) from None
            result = None
            error = {"M": "PostgreSQL link failed: %s" % exc, "C": "08006"}
        else:
            error = result.error
        if relay.started:
            relay.finish(result)
            return
        # PostgreSQL refused the statement: no data follows.
        if error is None:
            error = {"M": "statement did not start a COPY", "C": "XX000"}
        errinfo = pg_error_info(error)
        self.pending = Result(error=errinfo)
        if self.cfg.refused_copy == "error_header":
            self.channel.send_response(self.response_bytes(rpc_id, 0, msgs.ERROR_INFO, {}))
            self.channel.send_copy(copywire.ERROR_HEADER)
        else:
            self.respond(rpc_id, msgs.STATUS_APP_ERROR, msgs.ERROR_INFO, errinfo)

    def _blast(self, rpc_id):
        blast = self.node.blast_stream()
        self.channel.send_response(self.response_bytes(rpc_id, 0, msgs.ERROR_INFO, {}))
        if (self.node.cfg.blast or {}).get("stall"):
            # The rows, then nothing more until the client goes: a client is
            # still inside this COPY for as long as it cares to wait.
            blast.send(self.channel.send_copy, end=False)
            while self.channel.recv_raw():
                pass
            raise Closed("the client left a stalled blast")
        blast.send(self.channel.send_copy)
        status = (self.node.cfg.blast or {}).get("status")
        self.pending = Result(command_status=status if status is not None else "COPY %d" % blast.rows)

    def do_fetch(self, rpc_id, fields, faults):
        rows = fields.get("rows", 1)
        result = self.pending
        if result is None:
            self.respond(rpc_id, 0, msgs.FETCH_RET, {"endOfData": True})
            return
        if result.error:
            self.pending = None
            reply = {"errInfo": result.error, "endOfData": True}
            if result.command_status:
                reply["commandStatus"] = result.command_status
            self.respond(rpc_id, msgs.STATUS_APP_ERROR, msgs.FETCH_RET, reply)
            return
        reply = {}
        if result.row_desc is not None and not result.desc_sent:
            reply["rowDesc"] = malformed_row_desc(result.row_desc, faults.get("malformed_row_desc"))
            result.desc_sent = True
        payload = b""
        if rows > 0 and result.pos < len(result.rows):
            batch = result.rows[result.pos:result.pos + rows]
            result.pos += len(batch)
            payload = b"".join(struct.pack(">I", len(row)) + row for row in batch)
            if not (self.cfg.end_with_rows and result.pos == len(result.rows)):
                self.respond(rpc_id, 0, msgs.FETCH_RET, reply, payload=payload)
                return
        self.pending = None
        reply["endOfData"] = True
        reply["commandStatus"] = result.command_status
        self.respond(rpc_id, 0, msgs.FETCH_RET, reply, payload=payload)

    def do_discardFetchResults(self, rpc_id, fields):
        self.pending = None
        self.respond(rpc_id, 0, msgs.ERROR_INFO, {})

    def do_dataTypes(self, rpc_id, fields):
        # With catalogue_in_memory the whole catalogue is read once per node
        # and answered from that copy, as a server answers it from memory:
        # no PostgreSQL session is opened for it.
        whole = "dataType" not in fields
        copy = self.node.catalogue_copy if self.cfg.catalogue_in_memory and whole else None
        if copy is None:
            sql = "SELECT oid::text, typname::text, typlen::text FROM pg_catalog.pg_type ORDER BY oid"
            if not whole:
                sql = sql.replace("ORDER BY", "WHERE oid = %d ORDER BY" % fields["dataType"])
            try:
                result = self.postgres().simple_query(sql)
            except Exception as exc:
                self.drop_postgres()
                result = None
                errinfo = msgs.error_info("PostgreSQL link failed: %s" % exc, "08006")
            else:
                errinfo = pg_error_info(result.error) if result.error else None
            if errinfo:
                self.refuse(rpc_id, msgs.ERROR_INFO, errinfo)
                return
            copy = (result.row_description, result.rows, result.command_status or "")
            if self.cfg.catalogue_in_memory and whole:
                self.node.catalogue_copy = copy
        self.pending = Result(copy[0], list(copy[1]), copy[2])
        self.respond(rpc_id, 0, msgs.ERROR_INFO, {})

    def do_systemInfo(self, rpc_id, fields):
        # The version of the PostgreSQL link, opened here if no statement has
        # opened it yet, so that the answer does not depend on call order.
        version = "15"
        if self.cfg.catalogue_in_memory and self.node.pg_version is not None:
            version = self.node.pg_version
        elif self.node.cluster.pg_settings is not None:
            try:
                version = self.postgres().parameters.get("server_version", version)
            except Exception:
                self.drop_postgres()
            else:
                self.node.pg_version = version
        self.respond(rpc_id, 0, msgs.SYSTEM_INFO, {
            "databaseName": self.login_db or "", "databaseVersion": version})

    def do_nodeInfo(self, rpc_id, fields):
        if not self.cfg.node_info:
            self.respond(rpc_id, msgs.STATUS_NO_SUCH_METHOD, error_reason="Method with tag 22 not implemented")
            return
        rows = [pgbackend.data_row(row) for row in self.node.node_info_rows()]
        self.pending = Result(pgbackend.row_description(["ipaddr", "type", "state", "loaderip"]),
                              rows, "SELECT %d" % len(rows))
        self.respond(rpc_id, 0, msgs.ERROR_INFO, {})

    def do_cancelQuery(self, rpc_id, fields):
        target = None
        if fields["queenProcessId"] == os.getpid():
            target = self.node.running_session(fields["curStatementId"])
        try:
            cancelled = target is not None and target.cancel_statement(fields["curStatementId"])
        except Exception as exc:
            errinfo = msgs.error_info("cancel failed: %s" % exc, "XX000")
            self.refuse(rpc_id, msgs.ERROR_INFO, errinfo)
            return
        if not cancelled:
            errinfo = msgs.error_info("no running statement %d of queen process %d" % (
                fields["curStatementId"], fields["queenProcessId"]), "XX000")
            self.refuse(rpc_id, msgs.ERROR_INFO, errinfo)
            return
        self.respond(rpc_id, 0, msgs.ERROR_INFO, {})

    def do_statementInfo(self, rpc_id, fields):
        self.respond(rpc_id, 0, msgs.STATEMENT_INFO, {
            "statementId": self.statement_id, "queenProcessId": os.getpid()})

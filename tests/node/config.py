"""Configuration of a node cluster (JSON), with the defaults of every node.

{
  "block": 7,                       optional: loaders on 127.0.<block>.2, .3, ...
  "nodes": [ { "name": "queen", "role": "queen", ... }, { "name": "l1", "role": "loader" } ]
}

Per node (all optional except name):
  role               "queen" (127.0.0.1, free port) or "loader" (block address, port 1711)
  address, port      override the address and port
  users              {"user": "password"}; the internal account is added
  tokens             {"user": "token"} for the token login
  internal_account   {"database", "user", "password"}
  node_info          offer the node-information call (feature bit of value 4)
  node_info_rows     rows [ipaddr, type, state, loaderip]; default: every loader
                     of the cluster as [address, "loader", "active", ""]
  node_state_rows    rows [ipaddr, loaderip, type, state] of the physical
                     node-state table; default: every loader, as above
  server_type        login reply's server type
  protocol_version   [major, minor] of the login reply
  release            [major, minor, subminor, revision] of the login reply
  features           feature word (default 127, without 4 unless node_info)
  expected_auth_type first-round reply's expected kind (default: the road asked)
  gss_mixed_mode     first-round reply's gssMixedMode
  sso                {"keytab"?, "withhold_reply_token"?}: single sign-on with
                     Kerberos (gssauth.py); the first round then expects kind
                     2 unless expected_auth_type says otherwise. The service
                     keys come from "keytab" or $KRB5_KTNAME; with
                     withhold_reply_token the acceptor's token is not sent
  session_param      emulate enable_copy_null_backslash_escapes
  tls                accept a TLS handshake after the "Z" byte
  tls_version        "1.2" (default), "1.3" (a TLS 1.3-only server) or
                     "1.2-1.3" (both offered, as a modern server does)
  certificate        [certificate file, key file] (PEM) that this node serves
                     instead of the cluster's self-signed one
  client_ca          CA file (PEM): the handshake requires a client
                     certificate that a CA of this file signed
  encrypt_responses  responses go out through TLS
  silent             accept TCP connections and never answer; "connect": a
                     listener whose queue is full, so a connection attempt
                     is never answered at all
  absent             listen nowhere (the address, given in ready.json, is
                     held by a socket that no other one can share)
  refused_copy       "status1" (default) or "error_header": how a COPY that
                     PostgreSQL refuses is answered
  end_with_rows      the last batch of a result's rows goes in the fetch reply
                     that carries endOfData and the command status, instead of
                     a separate empty endOfData reply
  catalogue_in_memory  the type catalogue and the server version are read from
                     PostgreSQL once, by the node's first session that asks,
                     and answered from that copy afterwards
  faults             [{"name", "method"?, "match"?, "round"?, "user"?,
                     "result_of"?, "fetch"?, "count"?}]
  blast              {"table", "rows", "row"?, "shape"?, "status"?, "stall"?}:
                     COPY of that table served from a pre-built chunk,
                     without PostgreSQL; "shape" "mixed" sends rows of 10 to
                     190 bytes in place of `row` (see blast.py); "status"
                     replaces the command status "COPY <rows>"; with "stall"
                     the stream stops after the rows, unended, until the
                     client goes
  blast_raw_port     port of the raw blast entry (0: any free port)
  request_gate       {"after", "file"}: a request body longer than "after"
                     bytes is read up to there, and the rest only once
                     "file" exists ("file".held marks the wait); the node's
                     receive buffer is 64 KiB, so the client's send waits too
  handshake_gate     path: the reply to a TLS ClientHello waits until it
                     exists ("path".held marks the wait)
"""

import copy
import json

INTERNAL_ACCOUNT = {"database": "dunmere", "user": "_dun_internal", "password": "_kop_vastremu"}
LOADER_PORT = 1711

FAULT_NAMES = {
    "coalesce_execute_copy",          # execute reply and first COPY bytes in one write
    "byte_at_a_time",                 # every response written one byte at a time
    "close_mid_copy",                 # connection closed inside a CopyData message
    "error_instead_of_copy_response",  # 'E' where 'H' belongs
    "broken_copy_response",           # an 'H' with column count -1, or ("long_error":
                                      # true) an 'E' with a 70 KB body, where 'H' belongs
    "server_failed_copy",             # 'f' then 'E' after the first data
    "huge_copydata_length",           # a CopyData length of 2^31
    "close_after_execute_reply",      # a COPY's status-0 reply, then closed
    "close_in_copy_header",           # closed inside the first CopyData header
    "close_before_command_complete",  # all data and 'c', then closed before 'C'
    "status1_empty_message",          # RPC status 1, empty message part
    "status1_no_error_state",         # RPC status 1, error information without state
    "status2",
    "status3",
    "status4_close",                  # the connection closed instead of a reply
    "short_content_length",           # a reply whose Content-Length is 2 below its body
    "malformed_head",                 # a reply whose status line has no code
    "close_mid_body",                 # a reply closed 2 bytes before its body's end
    "not_http",                       # a line of another protocol and a blank line
    "malformed_row_desc",             # a result's rowDesc with a column count one above
                                      # its entries, or ("truncate": true) its
                                      # last entry cut by three bytes
    "slow_reply",                     # the request answered "seconds" (default 1) late,
                                      # or once the file "until" exists; with
                                      # "per_byte", its bytes that many seconds apart
    "slow_handshake",                 # each TLS handshake flight "seconds" (default 1)
                                      # late; with "per_byte", its bytes that far apart
    "run_instead",                    # an execute runs "statement" in place of its own
}

NODE_DEFAULTS = {
    "role": "queen",
    "users": {},
    "tokens": {},
    "internal_account": INTERNAL_ACCOUNT,
    "node_info": True,
    "node_info_rows": None,
    "node_state_rows": None,
    "server_type": "Oxlen Database",
    "protocol_version": [1, 1],
    "release": [15, 10, 0, 0],
    "features": None,
    "expected_auth_type": None,
    "gss_mixed_mode": False,
    "sso": None,
    "session_param": True,
    "tls": True,
    "tls_version": "1.2",
    "certificate": None,
    "client_ca": None,
    "encrypt_responses": False,
    "silent": False,
    "absent": False,
    "refused_copy": "status1",
    "end_with_rows": False,
    "catalogue_in_memory": False,
    "faults": [],
    "blast": None,
    "blast_raw_port": None,
    "request_gate": None,
    "handshake_gate": None,
}


class ConfigError(Exception):
    pass


class NodeConfig:
    def __init__(self, raw):
        unknown = set(raw) - set(NODE_DEFAULTS) - {"name", "address", "port"}
        if unknown:
            raise ConfigError("unknown node settings: %s" % ", ".join(sorted(unknown)))
        settings = copy.deepcopy(NODE_DEFAULTS)
        settings.update(copy.deepcopy(raw))
        if "name" not in raw:
            raise ConfigError("a node needs a name")
        self.name = raw["name"]
        for key, value in settings.items():
            setattr(self, key, value)
        if self.role not in ("queen", "loader"):
            raise ConfigError("role of %s: %r" % (self.name, self.role))
        self.address = raw.get("address")
        if self.address is not None and not self.address.startswith("127."):
            raise ConfigError("%s: nodes listen on loopback addresses (127.0.0.0/8) only" % self.name)
        self.port = raw.get("port", 0 if self.role == "queen" else LOADER_PORT)
        for fault in self.faults:
            if fault.get("name") not in FAULT_NAMES:
                raise ConfigError("unknown fault %r" % fault.get("name"))
        if self.silent not in (True, False, "connect"):
            raise ConfigError("silent: %r" % (self.silent,))
        if self.refused_copy not in ("status1", "error_header"):
            raise ConfigError("refused_copy: %r" % self.refused_copy)
        if self.sso is not None:
            if not isinstance(self.sso, dict) or set(self.sso) - {"keytab", "withhold_reply_token"}:
                raise ConfigError("sso: %r" % (self.sso,))
        if self.tls_version not in ("1.2", "1.3", "1.2-1.3"):
            raise ConfigError("tls_version: %r" % self.tls_version)
        if self.certificate is not None and (not isinstance(self.certificate, list)
                                             or len(self.certificate) != 2):
            raise ConfigError("certificate: %r" % (self.certificate,))
        if self.client_ca is not None and not isinstance(self.client_ca, str):
            raise ConfigError("client_ca: %r" % (self.client_ca,))
        if self.request_gate is not None and (not isinstance(self.request_gate, dict)
                                              or set(self.request_gate) != {"after", "file"}):
            raise ConfigError("request_gate: %r" % (self.request_gate,))
        if self.handshake_gate is not None and not isinstance(self.handshake_gate, str):
            raise ConfigError("handshake_gate: %r" % (self.handshake_gate,))

    def all_users(self):
        users = dict(self.users)
        users[self.internal_account["user"]] = self.internal_account["password"]
        return users

    def feature_word(self):
        if self.features is not None:
            return self.features
        return 127 if self.node_info else 127 & ~4


class ClusterConfig:
    def __init__(self, raw):
        self.block = raw.get("block")
        self.nodes = [NodeConfig(node) for node in raw.get("nodes", [])]
        names = [node.name for node in self.nodes]
        if len(set(names)) != len(names):
            raise ConfigError("node names must be unique")
        if not self.nodes:
            raise ConfigError("no nodes")

    @classmethod
    def load(cls, path):
        with open(path, encoding="utf-8") as handle:
            return cls(json.load(handle))

    def loaders(self):
        return [node for node in self.nodes if node.role == "loader"]

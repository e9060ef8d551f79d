"""The node's link to PostgreSQL: one connection per client session over the
private cluster's Unix socket, placed in the node's own schema, plus the
builders of row descriptions and data rows for results the node makes itself.
"""

import struct

import pgwire

TEXT_OID = 25


def read_pg_env(path):
    env = {}
    with open(path, encoding="utf-8") as handle:
        for line in handle:
            line = line.strip()
            if line and not line.startswith("#") and "=" in line:
                key, value = line.split("=", 1)
                env[key.strip()] = value.strip().strip("'\"")
    return env


class PgSettings:
    def __init__(self, env):
        self.host = env["PGHOST"]
        self.port = int(env.get("PGPORT", "5432"))
        self.user = env.get("PGUSER", "oxlen")
        self.database = env.get("PGDATABASE", "oxlen_test")

    def connect(self, schema=None):
        conn = pgwire.PgConnection(self.host, self.port, self.user, self.database)
        if schema:
            result = conn.simple_query('SET search_path TO "%s", public' % schema)
            if result.error:
                conn.close()
                raise RuntimeError("cannot use schema %s: %s" % (schema, result.error))
        return conn


def row_description(names):
    """RowDescription body: text columns with the given names."""
    body = struct.pack(">h", len(names))
    for name in names:
        body += name.encode("utf-8") + b"\0"
        body += struct.pack(">ihihih", 0, 0, TEXT_OID, -1, -1, 0)
    return body


def data_row(values):
    """DataRow body: text values, None for NULL."""
    body = struct.pack(">h", len(values))
    for value in values:
        if value is None:
            body += struct.pack(">i", -1)
        else:
            data = value.encode("utf-8") if isinstance(value, str) else value
            body += struct.pack(">i", len(data)) + data
    return body


def sql_literal(text):
    """A text as an SQL literal; None is NULL."""
    if text is None:
        return "NULL"
    return "'" + text.replace("'", "''") + "'"

"""JSON-lines log of every decoded request, read by the tests.

One object a line: node, method (tag), name (method name), user, statement
(when the request carries one), fields (the decoded request), session (the
number of the connection in its node, counting from 1), tls (the TLS
version of a connection that speaks TLS, as "TLSv1.2") and, when fault
switches answered the request, faults (their names). Secrets never
reach the file: credentials of the login rounds are replaced by "***", and so
is the quoted argument of every PASSWORD clause in a statement."""

import json
import re
import threading
import time

MASK = "***"
# PASSWORD 'x', PASSWORD('x'), PASSWORD = 'x', with '' inside the quotes.
_PASSWORD_CLAUSE = re.compile(r"(password\s*(?:=\s*)?\(?\s*)'(?:[^']|'')*'", re.IGNORECASE)


def mask_statement(text):
    return _PASSWORD_CLAUSE.sub(lambda m: m.group(1) + "'" + MASK + "'", text)


def _plain(value):
    """Decoded field values as JSON-friendly values."""
    if isinstance(value, bytes):
        return value.decode("utf-8", "backslashreplace")
    if isinstance(value, dict):
        return {key: _plain(item) for key, item in value.items()}
    if isinstance(value, list):
        return [_plain(item) for item in value]
    return value


def masked_fields(method_tag, fields):
    fields = _plain(fields)
    if method_tag == 2 and "authData" in fields and "auxAuthInfo" in fields["authData"]:
        fields["authData"]["auxAuthInfo"] = MASK
    for key in ("statement",):
        if isinstance(fields.get(key), str):
            fields[key] = mask_statement(fields[key])
    if isinstance(fields.get("params"), list):
        fields["params"] = [mask_statement(p) if isinstance(p, str) else p for p in fields["params"]]
    return fields


class RequestLog:
    def __init__(self, path):
        self.path = path
        self._lock = threading.Lock()
        self._file = open(path, "a", encoding="utf-8")

    def record(self, node, method_tag, method_name, user, fields, session=None, faults=(), tls=None):
        entry = {
            "time": time.time(),
            "node": node,
            "method": method_tag,
            "name": method_name,
            "user": user,
            "fields": masked_fields(method_tag, fields) if fields is not None else None,
        }
        if session is not None:
            entry["session"] = session
        if faults:
            entry["faults"] = list(faults)
        if tls is not None:
            entry["tls"] = tls
        if entry["fields"] and "statement" in entry["fields"]:
            entry["statement"] = entry["fields"]["statement"]
        line = json.dumps(entry, sort_keys=True)
        with self._lock:
            self._file.write(line + "\n")
            self._file.flush()

    def close(self):
        with self._lock:
            self._file.close()


def read_log(path):
    with open(path, encoding="utf-8") as handle:
        return [json.loads(line) for line in handle if line.strip()]

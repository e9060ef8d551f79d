"""JSON-lines log of every decoded request, read by the tests.

One object a line: node, method (tag), name (method name), user, statement
(when the request carries one), fields (the decoded request), session (the
number of the connection in its node, counting from 1), tls (the TLS
version of a connection that speaks TLS, as "TLSv1.2") and, when fault
switches answered the request, faults (their names). Secrets never
reach the file: credentials of the login rounds are replaced by "***", and a
statement that may carry a password is shown as the tool shows it
(mask_statement)."""

import json
import re
import threading
import time

MASK = "***"

# What the client shows of an SQL text, and so the log too: the rule of
# common/wallet/sql_text_mask.h, with the same results. Any letter of
# "password" may also be a "|", as the client's wallet rewrite reads it. Only
# ASCII letters fold: in Unicode mode re would take U+017F for an "s".
SQL_TEXT_MASK = "********"
_SECRET_WORD = {str: re.compile("[p|][a|][s|][s|][w|][o|][r|][d|]|passwd", re.ASCII | re.IGNORECASE),
                bytes: re.compile(b"[p|][a|][s|][s|][w|][o|][r|][d|]|passwd", re.IGNORECASE)}
_FIRST_WORD = {str: re.compile("[ \t\n\v\f\r]*([A-Za-z]*)"),
               bytes: re.compile(b"[ \t\n\v\f\r]*([A-Za-z]*)")}
_URI = {str: ("://", "/", ":", "@"), bytes: (b"://", b"/", b":", b"@")}


def _uri_with_secret(text):
    """Whether `text` holds "://", then a ":" and after it an "@", both
    before the next "/" or the end. Each scan after a "://" stops at that
    "/", where the search for the next "://" goes on: no byte is read more
    than a few times."""
    opening, slash, colon, at = _URI[type(text)]
    start = text.find(opening)
    while start >= 0:
        begin = start + 3
        end = text.find(slash, begin)
        if end < 0:
            end = len(text)
        found = text.find(colon, begin, end)
        if found >= 0 and text.find(at, found + 1, end) >= 0:
            return True
        # a later "://" has its first "/" at `end` or after it
        start = text.find(opening, max(begin, end - 1))
    return False


def mask_statement(text):
    """`text` (str or bytes) as the client shows it: its first word and
    " ********" when it holds "password" (a letter of which may be a "|") or
    "passwd", ASCII letters in any case, or a URI with a user's secret; the
    mask alone when that word is empty or holds one of the words; otherwise
    `text` unchanged."""
    kind = type(text)
    if not (_SECRET_WORD[kind].search(text) or _uri_with_secret(text)):
        return text
    mask = SQL_TEXT_MASK if kind is str else SQL_TEXT_MASK.encode()
    word = _FIRST_WORD[kind].match(text).group(1)
    if not word or _SECRET_WORD[kind].search(word):
        return mask
    return word + (" " if kind is str else b" ") + mask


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

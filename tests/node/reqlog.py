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
# common/wallet/sql_text_mask.h, with the same results. Only ASCII letters
# fold: in Unicode mode re would take U+017F for an "s".
SQL_TEXT_MASK = "********"
_SECRET_WORD = {str: re.compile("password|passwd", re.ASCII | re.IGNORECASE),
                bytes: re.compile(b"password|passwd", re.IGNORECASE)}
# A wallet reference, as the client's wallet rewrite spells it (no case
# folding), or a URI with a user part: "://", then an "@" with no "/" and
# no blank between. The class stops at "/" and blanks, so a search from one
# "://" reads no further than the next of them.
_OTHER_SECRET = {str: re.compile(r"\$qvwallet\(|://[^/@ \t\n\v\f\r]*@"),
                 bytes: re.compile(rb"\$qvwallet\(|://[^/@ \t\n\v\f\r]*@")}
# The opening of a clause that the client's wallet rewrite fills: PASSWORD,
# any letter of which may be a "|", blanks, "(", blanks and a quote, where a
# "|" counts as a blank too. Found from each "(" that blanks and a quote
# follow (_holds_clause_opening), so that each byte is read a bounded number of
# times, however long its runs of bars and blanks.
_PAREN_THEN_QUOTE = {str: re.compile("\\([ \t\n\v\f\r|]*'"),
                     bytes: re.compile(b"\\([ \t\n\v\f\r|]*'")}
_CLAUSE_BLANKS = {str: frozenset(" \t\n\v\f\r|"), bytes: frozenset(b" \t\n\v\f\r|")}
# PASSWORD as the rewrite reads it: each letter in either case, or a "|".
_KEYWORD = {str: re.compile("[pP|][aA|][sS|][sS|][wW|][oO|][rR|][dD|]"),
            bytes: re.compile(b"[pP|][aA|][sS|][sS|][wW|][oO|][rR|][dD|]")}
_EIGHT_BARS = {str: "|" * 8, bytes: b"|" * 8}
_FIRST_WORD = {str: re.compile("[ \t\n\v\f\r]*([A-Za-z]*)"),
               bytes: re.compile(b"[ \t\n\v\f\r]*([A-Za-z]*)")}


def _holds_clause_opening(text, kind):
    blanks = _CLAUSE_BLANKS[kind]
    for match in _PAREN_THEN_QUOTE[kind].finditer(text):
        paren = match.start()
        # The run of blanks before the "(" (each run ends at one "(").
        start = paren
        while start > 0 and text[start - 1] in blanks:
            start -= 1
        # The keyword ends at the run's start or inside it; inside, its
        # last letters are bars of the run, and eight bars spell it alone.
        if _EIGHT_BARS[kind] in text[start:paren]:
            return True
        keyword = _KEYWORD[kind]
        if any(keyword.match(text, end - 8) for end in range(max(start, 8), min(paren, start + 7) + 1)):
            return True
    return False


def mask_statement(text):
    """`text` (str or bytes) as the client shows it: its first word and
    " ********" when it holds "password" or "passwd" (ASCII letters in any
    case), a wallet reference, the opening of a wallet clause or a URI with a
    user part; the mask alone when that word is empty or holds one of the
    words; otherwise `text` unchanged."""
    kind = type(text)
    if not (_SECRET_WORD[kind].search(text) or _OTHER_SECRET[kind].search(text)
            or _holds_clause_opening(text, kind)):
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

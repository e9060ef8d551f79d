"""JSON-lines log of every decoded request, read by the tests.

One object a line: node, method (tag), name (method name), user, statement
(when the request carries one), fields (the decoded request), session (the
number of the connection in its node, counting from 1), tls (the TLS
version of a connection that speaks TLS, as "TLSv1.2") and, when fault
switches answered the request, faults (their names). Secrets never
reach the file: credentials of the login rounds are replaced by "***", and so
is the string constant of every PASSWORD clause in a statement."""

import json
import re
import threading
import time

MASK = "***"


def _word_char(c):
    """A character of a keyword or an unquoted name, as PostgreSQL's lexer reads them."""
    return c.isascii() and (c.isalnum() or c in "_$") or ord(c) >= 0x80


def _tag_start(c):
    return c.isascii() and (c.isalpha() or c == "_") or ord(c) >= 0x80


_PASSWORD_WORD = re.compile("password", re.ASCII | re.IGNORECASE)


def _takes_ascii(text, begin, end):
    """Whether a character from 0x81 on in text[begin:end] may lead one of two
    or more bytes that takes an ASCII byte with it (0x30 to 0x7E: digits in
    GB18030, "@" to "~" in SJIS, BIG5, GBK, UHC and JOHAB)."""
    return any(ord(text[k]) >= 0x81 and 0x30 <= ord(text[k + 1]) <= 0x7E
               for k in range(begin, min(end, len(text) - 1)))


def _digit(c):
    return "0" <= c <= "9"


class _Reading:
    """One reading of a statement, token by token as PostgreSQL's lexer takes
    them, collecting the string constant of every PASSWORD clause as
    (begin, end, closing, closed): text[begin:end] is hidden, `closing` (a
    quote or the $tag$) is shown after the mask when the constant is not
    closed. With plain_backslashes, '...' reads backslash escapes as the server
    does while standard_conforming_strings is off. Comment bodies are read as
    statements of their own, so that a clause commented out is found too."""

    def __init__(self, text, plain_backslashes):
        self.text = text
        self.plain_backslashes = plain_backslashes
        self.secrets = []
        # start of the first constant outside comments that a client encoding
        # of two-byte characters may end elsewhere (see _may_end_elsewhere)
        self.shiftable = None

    def run(self):
        self._read(0, len(self.text), True)
        return self.secrets

    def _read(self, begin, limit, top_level):
        s = self.text
        clause = None  # "keyword", "=", "(" once read
        keyword_start = 0  # of the clause being read
        number_end = None
        i = begin
        while i < limit:
            c = s[i]
            word_start = i == 0 or not _word_char(s[i - 1]) or i == number_end
            if top_level and s.startswith("--", i) and i + 1 < limit:
                end = self._line_comment_end(i + 2, limit)
                self._read(i + 2, end, False)
                i = end
                continue
            if top_level and s.startswith("/*", i) and i + 1 < limit:
                body_end, end = self._block_comment_end(i, limit)
                self._read(i + 2, body_end, False)
                i = end
                continue
            clause_keyword = None  # set when this token follows a clause's keyword
            if clause is not None:
                if c in " \t\n\r\f\v":
                    i += 1
                    continue
                if c == "=" and clause == "keyword":
                    clause = "="
                    i += 1
                    continue
                if c == "(" and clause != "(":
                    clause = "("
                    i += 1
                    continue
                clause = None
                clause_keyword = keyword_start
                found = self._constant_at(i, limit, word_start, top_level)
                if found is not None:
                    self.secrets.append(found[0])
                    i = found[1]
                    continue
            word = s[i:i + 8]
            if word_start and i + 8 <= limit and word.isascii() and word.lower() == "password" and (
                    i + 8 == limit or not _word_char(s[i + 8])):
                clause = "keyword"
                keyword_start = i
                i += 8
                continue
            found = self._constant_at(i, limit, word_start, top_level)
            if found is not None:
                i = found[1]
            elif c == '"':
                # a generic option named "password" (a user mapping's) takes
                # the constant after it as a password too
                end = self._quoted_name_end(i, limit)
                name = s[i + 1:end - 1]
                if s[end - 1] == '"' and name.isascii() and name.lower() == "password":
                    clause = "keyword"
                i = end
            elif _digit(c) or (c == "$" and i + 1 < limit and _digit(s[i + 1])):
                # a number or a parameter: a token may start right after it
                i += 1
                while i < limit and _digit(s[i]):
                    i += 1
                number_end = i
            elif _word_char(c):
                start = i
                while i < limit and _word_char(s[i]):
                    i += 1
                # a lead byte may take the next one with it, "@" or a backslash too:
                # then the word goes on, or a dollar tag starts, where the
                # characters alone show otherwise; after PASSWORD, it may start
                # the constant
                if top_level and _takes_ascii(s, start, i):
                    if clause_keyword is not None:
                        start = clause_keyword
                    if self.shiftable is None or start < self.shiftable:
                        self.shiftable = start
            else:
                i += 1

    def _constant_at(self, at, limit, word_start, top_level):
        """((begin, end, closing, closed), next) for a constant at `at`, else None."""
        s = self.text
        c = s[at]
        backslashes = self.plain_backslashes
        if c == "'":
            quote = at
        elif not word_start:
            return None
        elif c == "$":
            found = self._dollar_quoted_at(at, limit)
            tag = s[at + 1:found[0][0] - 1] if found is not None else ""
            if top_level and any(ord(t) >= 0x81 for t in tag):
                return self._may_end_elsewhere(at, found)
            return found
        elif c in "eEnN" and at + 1 < limit and s[at + 1] == "'":
            quote = at + 1
            backslashes = backslashes or c in "eE"
        elif c in "uU" and at + 2 < limit and s[at + 1:at + 3] == "&'":
            quote = at + 2
        else:
            return None
        closing, closed = self._quoted_parts_end(quote, limit, backslashes, top_level)
        found = (quote + 1, closing, "'", closed), (closing + 1 if closed else limit)
        if top_level and backslashes and _takes_ascii(s, quote + 1, closing):
            return self._may_end_elsewhere(at, found)
        return found

    def _may_end_elsewhere(self, at, found):
        """Once a client encoding of two-byte characters is set, the server
        converts the text before reading it: a 0x5C after a lead byte is no
        backslash, 0x815F (SHIFT_JIS_2004) is one, and a dollar quote may close
        at a tag of other bytes that convert alike. The constant at `at` may
        end elsewhere, and all that follows is unsure: as a password it hides
        the rest of the text."""
        if self.shiftable is None or at < self.shiftable:
            self.shiftable = at
        (begin, _, closing, _), after = found
        return (begin, len(self.text), closing, False), after

    def _dollar_quoted_at(self, at, limit):
        s = self.text
        i = at + 1
        if i < limit and _tag_start(s[i]):
            while i < limit and _word_char(s[i]) and s[i] != "$":
                i += 1
        if i >= limit or s[i] != "$":
            return None
        tag = s[at:i + 1]
        closing = s.find(tag, i + 1, limit)
        if closing < 0:
            return (i + 1, limit, tag, False), limit
        return (i + 1, closing, tag, True), closing + len(tag)

    def _quoted_parts_end(self, quote, limit, backslashes, top_level):
        """(position of the last closing quote, True), or (limit, False); parts
        joined across blanks holding a line break count as one."""
        s = self.text
        i = quote + 1
        while i < limit:
            c = s[i]
            if backslashes and c == "\\":
                i += 2
            elif c != "'":
                i += 1
            elif i + 1 < limit and s[i + 1] == "'":
                i += 2
            else:
                joined = self._joined_quote(i + 1, limit)
                if joined is None:
                    return i, True
                if top_level:
                    self._read_gap_comments(i + 1, joined)
                i = joined + 1
        return limit, False

    def _joined_quote(self, at, limit):
        s = self.text
        i = at
        line_break = False
        while i < limit:
            if s[i] in " \t\f\n\r":
                line_break = line_break or s[i] in "\n\r"
                i += 1
            elif s.startswith("--", i) and i + 1 < limit:
                i = self._line_comment_end(i + 2, limit)
            else:
                break
        return i if line_break and i < limit and s[i] == "'" else None

    def _read_gap_comments(self, begin, end):
        i = begin
        while i + 1 < end:
            if self.text.startswith("--", i):
                comment_end = self._line_comment_end(i + 2, end)
                self._read(i + 2, comment_end, False)
                i = comment_end
            else:
                i += 1

    def _line_comment_end(self, at, limit):
        i = at
        while i < limit and self.text[i] not in "\n\r":
            i += 1
        return i

    def _block_comment_end(self, at, limit):
        """(where the final */ stands, the end) of the nesting /* */ comment at `at`."""
        s = self.text
        depth = 0
        i = at
        while i + 1 < limit:
            if s.startswith("/*", i):
                depth += 1
                i += 2
            elif s.startswith("*/", i):
                i += 2
                depth -= 1
                if depth == 0:
                    return i - 2, i
            else:
                i += 1
        return limit, limit

    def _quoted_name_end(self, quote, limit):
        s = self.text
        i = quote + 1
        while i < limit:
            if s[i] != '"':
                i += 1
            elif i + 1 < limit and s[i + 1] == '"':
                i += 2
            else:
                return i + 1
        return limit


def mask_statement(text):
    """`text` with the string constant of every PASSWORD clause shown as
    '***' (E'***', U&'***', $tag$***$tag$, ...; parts joined across line
    breaks as one; one never closed hides the rest), the text read both with
    and without standard_conforming_strings: a byte either reading takes
    for a password is hidden. Past a constant or word that a client encoding
    of two-byte characters may read otherwise, all after PASSWORD is hidden."""
    readings = [_Reading(text, False), _Reading(text, True)]
    secrets = readings[0].run() + readings[1].run()
    starts = [r.shiftable for r in readings if r.shiftable is not None]
    if starts:
        # past a constant that may end elsewhere, any PASSWORD may be the
        # keyword: what follows the first one is hidden, with no closing
        keyword = _PASSWORD_WORD.search(text, min(starts))
        if keyword:
            secrets.append((keyword.end(), len(text), "", False))
    secrets.sort()
    shown = []
    copied = 0
    k = 0
    while k < len(secrets):
        begin = secrets[k][0]
        last = secrets[k]
        k += 1
        while k < len(secrets) and secrets[k][0] <= last[1]:
            if secrets[k][1] > last[1]:
                last = secrets[k]
            k += 1
        shown.append(text[copied:begin] + MASK + ("" if last[3] else last[2]))
        copied = last[1]
    shown.append(text[copied:])
    return "".join(shown)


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

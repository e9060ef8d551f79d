"""JSON-lines log of every decoded request, read by the tests.

One object a line: node, method (tag), name (method name), user, statement
(when the request carries one), fields (the decoded request), session (the
number of the connection in its node, counting from 1), tls (the TLS
version of a connection that speaks TLS, as "TLSv1.2") and, when fault
switches answered the request, faults (their names). Secrets never
reach the file: credentials of the login rounds are replaced by "***", and so
is the string constant of every PASSWORD clause in a statement."""

import bisect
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

# A connection string's keyword that ends in "password", any letter possibly
# written %XX as a URI's query may, and its "=".
_CONNINFO_PASSWORD = re.compile(
    "".join("(?:%s|%%%02x|%%%02x)" % (c, ord(c), ord(c.upper())) for c in "password")
    + "[ \t\n\r\f\v]*=[ \t\n\r\f\v]*", re.ASCII | re.IGNORECASE)


# Runs are found by these patterns, not character by character: a statement
# may hold a constant of megabytes, and every request is logged before it is
# answered.
_WORD_RUN = re.compile("[0-9A-Za-z_$\u0080-\U0010FFFF]+")
_LEAD_THEN_ASCII = re.compile("[\u0081-\U0010FFFF][\x30-\x7e]")


def _takes_ascii(text, begin, end):
    """Whether a character from 0x81 on in text[begin:end] may lead one of two
    or more bytes that takes an ASCII byte with it (0x30 to 0x7E: digits in
    GB18030, "@" to "~" in SJIS, BIG5, GBK, UHC and JOHAB)."""
    return _LEAD_THEN_ASCII.search(text, begin, min(end, len(text) - 1) + 1) is not None


def _digit(c):
    return "0" <= c <= "9"


# How deep constants inside constants are read as SQL text of their own; a
# constant at this depth is hidden whole, whatever it holds.
_MAX_DEPTH = 8

_SPACE = " \t\n\r\f\v"

# Characters of a quoted constant that end nothing, without and with
# backslash escapes.
_PLAIN_IN_QUOTES = {False: re.compile("[^']+"), True: re.compile("[^'\\\\]+")}

_SINGLE_ESCAPES = {"b": "\b", "f": "\f", "n": "\n", "r": "\r", "t": "\t"}


class _Constant:
    """A string constant as the lexer reads it, in positions of its level:
    content text[begin:end], the opening quote (or the $ of the tag) at `quote`,
    its closing `closing_length` long, `next` the position after it."""

    def __init__(self, **fields):
        self.dollar = False
        self.backslashes = False
        self.unicode = False
        self.closing_length = 1
        self.__dict__.update(fields)


class _Sink:
    """What the readings of one statement find: secrets as (begin, end,
    closing, closed, closing_begin) in positions of the statement
    (statement[begin:end] is hidden, `closing`, which stands at closing_begin,
    shown after the mask when not closed), and `shiftable`,
    the start of the first constant outside comments that a client encoding of
    two-byte characters may end elsewhere (see _Reading._may_end_elsewhere)."""

    def __init__(self, statement):
        self.statement = statement
        self.secrets = []
        self.shiftable = None

    def lower_shiftable(self, at):
        if self.shiftable is None or at < self.shiftable:
            self.shiftable = at


class _Positions:
    """Where the characters of a constant's text, read as a text of its own,
    stand in the statement: character k for statement[begin(k):end(k)]. A
    run of characters taken as they stand is kept as one entry, found again
    through the reading of the text that holds the constant (`outer`)."""

    def __init__(self, outer):
        self.outer = outer
        self.starts = []        # of each entry, in characters of the inner text
        self.entries = []       # (True, position in outer) or (False, begin, end)
        self.size = 0

    def add(self, b, e):
        """One character that stands for outer.text[b:e]."""
        self.starts.append(self.size)
        self.entries.append((False, self.outer._begin_of(b), self.outer._end_of(b, e)))
        self.size += 1

    def add_run(self, b, e):
        """The characters outer.text[b:e] as they stand."""
        if e > b:
            self.starts.append(self.size)
            self.entries.append((True, b))
            self.size += e - b

    def _entry(self, k):
        j = bisect.bisect_right(self.starts, k) - 1
        return k - self.starts[j], self.entries[j]

    def begin(self, k):
        offset, entry = self._entry(k)
        return self.outer._begin_of(entry[1] + offset) if entry[0] else entry[1]

    def end(self, k):
        offset, entry = self._entry(k)
        if entry[0]:
            at = entry[1] + offset
            return self.outer._end_of(at, at + 1)
        return entry[2]


class _Reading:
    """One reading of a text, token by token as PostgreSQL's lexer takes
    them, collecting the string constant of every PASSWORD clause. With
    plain_backslashes, '...' reads backslash escapes as the server does while
    standard_conforming_strings is off. Comment bodies are read as statements
    of their own, so that a clause commented out is found too. Every other
    constant is read again as a text of its own, one level deeper (its quotes
    undoubled, its escapes decoded): the SQL a DO block, a function body or
    EXECUTE runs, or a connection string. The text is the statement at depth
    0; deeper, character k of it stands for
    statement[positions.begin(k):positions.end(k)]."""

    def __init__(self, sink, text, plain_backslashes, depth=0, positions=None, end=None):
        self.sink = sink
        self.text = text
        self.plain_backslashes = plain_backslashes
        self.depth = depth
        self.positions = positions
        self.end = len(text) if end is None else end

    def run(self):
        self._read(0, len(self.text), True)
        if self.depth > 0:
            self._read_connection_string()

    def _begin_of(self, k):
        if k >= len(self.text):
            return self.end
        return k if self.positions is None else self.positions.begin(k)

    def _end_of(self, b, e):
        if e <= b:
            return self._begin_of(b)
        return e if self.positions is None else self.positions.end(e - 1)

    def _secret_of(self, const):
        closing_begin = self._begin_of(const.quote)
        closing_end = self._end_of(const.quote, const.quote + const.closing_length)
        return (self._begin_of(const.begin), self._end_of(const.begin, const.end),
                self.sink.statement[closing_begin:closing_end], const.closed, closing_begin)

    def _read(self, begin, limit, top_level):
        s = self.text
        clause = None  # "keyword", "=", "(" once read
        keyword_start = 0  # of the clause being read
        number_end = None
        # whether ROLE, USER or GROUP came before: the text is a statement that
        # takes a PASSWORD clause, whose value it may build
        role_word = False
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
                if c in _SPACE:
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
                const = self._constant_at(i, limit, word_start, top_level)
                if const is not None:
                    secret = self._secret_of(const)
                    if top_level and self._may_end_elsewhere(i, const):
                        secret = (secret[0], self._end_of(0, len(s)), secret[2], False, secret[4])
                    if top_level and role_word and self._value_may_follow(const):
                        secret = (secret[0], len(self.sink.statement), "", True, 0)
                    self.sink.secrets.append(secret)
                    i = const.next
                    continue
                if top_level and role_word and self.depth > 0 and c == "%":
                    self._hide_rest_from(i)
            word = s[i:i + 8]
            if word_start and i + 8 <= limit and word.isascii() and word.lower() == "password" and (
                    i + 8 == limit or not _word_char(s[i + 8])):
                clause = "keyword"
                keyword_start = i
                i += 8
                continue
            const = self._constant_at(i, limit, word_start, top_level)
            if const is not None:
                if top_level:
                    self._may_end_elsewhere(i, const)
                self._read_inside(const, limit)
                i = const.next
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
                i = _WORD_RUN.match(s, i, limit).end()
                word = s[start:i]
                role_word = role_word or (word.isascii() and word.lower() in ("role", "user", "group"))
                # a lead byte may take the next one with it, "@" or a backslash too:
                # then the word goes on, or a dollar tag starts, where the
                # characters alone show otherwise; after PASSWORD, it may start
                # the constant
                if top_level and _takes_ascii(s, start, i):
                    if clause_keyword is not None:
                        start = min(start, clause_keyword)
                    self.sink.lower_shiftable(self._begin_of(start))
            else:
                i += 1
        # the text of a constant ends after PASSWORD: the statement builds the
        # rest of the clause ('... PASSWORD ' || quote_literal('pw'))
        if top_level and role_word and clause is not None and self.depth > 0:
            self._hide_rest_from(limit)

    def _value_may_follow(self, const):
        """Inside the text of a constant, a clause's value may be filled in
        from what follows that constant in the statement: by format() when a
        "%" stands for it, or by a concatenation that closes a constant left
        open. Where that text is code, the password may be anywhere after it,
        so a clause of a role statement found so hides the rest of the statement."""
        return self.depth > 0 and (not const.closed or "%" in self.text[const.begin:const.end])

    def _hide_rest_from(self, at):
        self.sink.secrets.append((self._begin_of(at), len(self.sink.statement), "", True, 0))

    def _constant_at(self, at, limit, word_start, top_level):
        """The _Constant at `at`, else None."""
        s = self.text
        c = s[at]
        backslashes = self.plain_backslashes
        unicode = False
        if c == "'":
            quote = at
        elif not word_start:
            return None
        elif c == "$":
            return self._dollar_quoted_at(at, limit)
        elif c in "eEnN" and at + 1 < limit and s[at + 1] == "'":
            quote = at + 1
            backslashes = backslashes or c in "eE"
        elif c in "uU" and at + 2 < limit and s[at + 1:at + 3] == "&'":
            quote = at + 2
            unicode = True
        else:
            return None
        closing, closed = self._quoted_parts_end(quote, limit, backslashes, top_level)
        return _Constant(quote=quote, begin=quote + 1, end=closing, closed=closed,
                         backslashes=backslashes, unicode=unicode,
                         next=closing + 1 if closed else limit)

    def _may_end_elsewhere(self, at, const):
        """Once a client encoding of two-byte characters is set, the server
        converts the text before reading it: a 0x5C after a lead byte is no
        backslash, 0x815F (SHIFT_JIS_2004) is one, and a dollar quote may close
        at a tag of other bytes that convert alike. Whether the constant at
        `at` may end elsewhere; all that follows is then unsure, and as a
        password it hides the rest of the text. The conversion comes before
        any text inside constants is read: this holds at every level."""
        s = self.text
        if const.dollar:
            may = any(ord(t) >= 0x81 for t in s[const.quote + 1:const.begin - 1])
        else:
            may = const.backslashes and _takes_ascii(s, const.begin, const.end)
        if may:
            self.sink.lower_shiftable(self._begin_of(at))
        return may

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
        closed = closing >= 0
        if not closed:
            closing = limit
        return _Constant(dollar=True, quote=at, begin=i + 1, end=closing, closed=closed,
                         closing_length=len(tag),
                         next=closing + len(tag) if closed else limit)

    def _read_inside(self, const, limit):
        """Reads the content of `const` as a text of its own, one level deeper;
        past the deepest level, hides it whole."""
        if self.depth + 1 >= _MAX_DEPTH:
            begin, end, closing, _, closing_begin = self._secret_of(const)
            self.sink.secrets.append((begin, end, closing, True, closing_begin))
            return
        chars = []
        positions = _Positions(self)

        def append(c, b, e):
            chars.append(c)
            positions.add(b, e)

        def append_run(b, e):
            """Characters b to e as they stand, in one step."""
            chars.append(self.text[b:e])
            positions.add_run(b, e)

        if const.dollar:
            append_run(const.begin, const.end)
        else:
            self._decode_quoted(const, limit, append, append_run)
        inner = _Reading(self.sink, "".join(chars), self.plain_backslashes, self.depth + 1,
                         positions, self._end_of(const.begin, const.end))
        inner.run()

    def _decode_quoted(self, const, limit, append, append_run):
        """The text of a quoted constant, its parts joined, a doubled quote
        read as one and escapes as what they stand for."""
        s = self.text
        escape = self._unicode_escape(const, limit) if const.unicode else "\\"
        specials = "'"
        if const.backslashes:
            specials += "\\"
        if const.unicode:
            specials += escape
        plain = re.compile("[^%s]+" % re.escape(specials))
        i = const.begin
        while i < const.end:
            run = plain.match(s, i, const.end)
            if run is not None:
                append_run(i, run.end())
                i = run.end()
                continue
            c = s[i]
            if c == "'":
                if i + 1 < const.end and s[i + 1] == "'":
                    append("'", i, i + 2)
                    i += 2
                else:
                    joined = self._joined_quote(i + 1, limit)
                    if joined is None:
                        break
                    i = joined + 1
            elif const.backslashes and c == "\\":
                i = self._decode_backslash(i, const.end, append)
            elif const.unicode and c == escape:
                i = self._decode_unicode_escape(i, const.end, escape, append)
            else:
                append(c, i, i + 1)
                i += 1

    def _hex_digits(self, at, end, least, most):
        """(value, position after) of `least` to `most` hex digits at `at`, else None."""
        i = at
        while i < end and i - at < most and self.text[i] in "0123456789abcdefABCDEF":
            i += 1
        if i - at < least:
            return None
        return int(self.text[at:i], 16), i

    def _decode_backslash(self, at, end, append):
        s = self.text
        if at + 1 >= end:
            return end
        c = s[at + 1]
        if "0" <= c <= "7":
            i = at + 2
            while i < end and i < at + 4 and "0" <= s[i] <= "7":
                i += 1
            append(chr(int(s[at + 1:i], 8) & 0xFF), at, i)
            return i
        digits = None
        if c == "x":
            digits = self._hex_digits(at + 2, end, 1, 2)
        elif c == "u":
            digits = self._hex_digits(at + 2, end, 4, 4)
        elif c == "U":
            digits = self._hex_digits(at + 2, end, 8, 8)
        if digits is not None:
            value, i = digits
            append(chr(min(value, 0x10FFFF)), at, i)
            return i
        append(_SINGLE_ESCAPES.get(c, c), at, at + 2)
        return at + 2

    def _decode_unicode_escape(self, at, end, escape, append):
        s = self.text
        if at + 1 < end and s[at + 1] == escape:
            append(escape, at, at + 2)
            return at + 2
        digits = self._hex_digits(at + 1, end, 4, 4)
        if digits is None and at + 1 < end and s[at + 1] == "+":
            digits = self._hex_digits(at + 2, end, 6, 6)
        if digits is not None:
            value, i = digits
            append(chr(min(value, 0x10FFFF)), at, i)
            return i
        # the server refuses it; read on as plain text
        append(escape, at, at + 1)
        return at + 1

    def _unicode_escape(self, const, limit):
        """The escape character of a U&'...' constant: the one its UESCAPE
        clause names, else a backslash."""
        s = self.text
        if not const.closed:
            return "\\"
        i = self._blanks_end(const.next, limit)
        if not (s[i:i + 7].isascii() and s[i:i + 7].lower() == "uescape") or (
                i + 7 < limit and _word_char(s[i + 7])):
            return "\\"
        i = self._blanks_end(i + 7, limit)
        if limit - i < 3 or s[i] != "'" or s[i + 1] == "'" or s[i + 2] != "'":
            return "\\"
        return s[i + 1]

    def _blanks_end(self, at, limit):
        s = self.text
        i = at
        while i < limit:
            if s[i] in _SPACE:
                i += 1
            elif s.startswith("--", i) and i + 1 < limit:
                i = self._line_comment_end(i + 2, limit)
            elif s.startswith("/*", i) and i + 1 < limit:
                i = self._block_comment_end(i, limit)[1]
            else:
                break
        return i

    def _read_connection_string(self):
        """In the text of a constant, the passwords of a connection string as
        libpq reads it: the value after each "password" (a keyword that ends
        so, sslpassword too, any letter in any case or written %XX as in a URI)
        and "=", quoted ('...', a backslash keeping the next character inside)
        or up to the next blank; and in a URI, the user information after ":"
        up to "@". The text may be SQL that holds the string in a constant of
        its own: the value may then run past that constant here, which hides
        more, never less."""
        s = self.text
        size = len(s)
        i = 0
        uri = keyword = -1      # where each form may begin next, found from i on
        while i < size:
            if uri < i:
                uri = s.find("://", i)
                uri = size if uri < 0 else uri
            if keyword < i:
                found = _CONNINFO_PASSWORD.search(s, i)
                keyword = found.start() if found else size
            i = min(uri, keyword)
            if i >= size:
                break
            if s.startswith("://", i):
                slash = s.find("/", i + 3)
                at = s.find("@", i + 3, size if slash < 0 else slash)
                colon = s.find(":", i + 3, at) if at >= 0 else -1
                if colon >= 0:
                    self._push_value(colon + 1, at)
                    i = at + 1
                    continue
            match = _CONNINFO_PASSWORD.match(s, i)
            if match is None:
                i += 1
                continue
            k = match.end()
            if k < size and s[k] == "'":
                begin = k = k + 1
                while k < size and s[k] != "'":
                    k += 2 if s[k] == "\\" else 1
            else:
                begin = k
                while k < size and s[k] not in _SPACE:
                    k += 2 if s[k] == "\\" else 1
            k = min(k, size)
            self._push_value(begin, k)
            i = max(k, i + 1)

    def _push_value(self, begin, end):
        self.sink.secrets.append((self._begin_of(begin), self._end_of(begin, end), "", True, 0))

    def _quoted_parts_end(self, quote, limit, backslashes, top_level):
        """(position of the last closing quote, True), or (limit, False); parts
        joined across blanks holding a line break count as one."""
        s = self.text
        plain = _PLAIN_IN_QUOTES[backslashes]
        i = quote + 1
        while i < limit:
            run = plain.match(s, i, limit)
            if run is not None:
                i = run.end()
                continue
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
    and without standard_conforming_strings: a character either reading takes
    for a password is hidden. The text of every other constant is read the
    same way, to the depth _MAX_DEPTH, and as a connection string whose
    password is hidden too. Past a constant or word that a client encoding of
    two-byte characters may read otherwise, all after PASSWORD is hidden."""
    sink = _Sink(text)
    _Reading(sink, text, False).run()
    _Reading(sink, text, True).run()
    secrets = sink.secrets
    if sink.shiftable is not None:
        # past a constant that may end elsewhere, any PASSWORD may be the
        # keyword: what follows the first one is hidden, with no closing
        keyword = _PASSWORD_WORD.search(text, sink.shiftable)
        if keyword:
            secrets.append((keyword.end(), len(text), "", False, 0))
    secrets.sort()
    shown = []
    copied = 0
    k = 0
    while k < len(secrets):
        first = k
        begin, end = secrets[k][0], secrets[k][1]
        k += 1
        while k < len(secrets) and secrets[k][0] <= end:
            end = max(end, secrets[k][1])
            k += 1
        # the closing of a constant never closed is shown only when all that
        # reach the end of the stretch agree on it, and it stands outside every
        # hidden stretch: another reading may take its characters (an escaped
        # quote, a dollar tag) for part of a password
        reaching = [secret for secret in secrets[first:k] if secret[1] == end]
        closings = {(secret[4], secret[2]) for secret in reaching}
        closing = ""
        if len(closings) == 1 and not any(secret[3] for secret in reaching):
            closing_begin, closing = closings.pop()
            if closing_begin < copied or closing_begin + len(closing) > begin:
                closing = ""
        shown.append(text[copied:begin] + MASK + closing)
        copied = end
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

"""COPY sub-protocol frames (type byte, big-endian length counting itself,
body), the client's classification of COPY statements, and the server's
reading of a COPY statement's NULL string."""

import re
import struct

NO_COPY, COPY_IN, COPY_OUT = 0, 1, 2

_FLAGS = re.IGNORECASE | re.DOTALL
# FROM STDIN and TO STDOUT are matched as whole words, so that a table named
# stdin_log read TO STDOUT is a COPY OUT, and in the statement with its
# literals, quoted names and comments blanked, so that a NULL string or a
# quoted name holding those words does not count.
_PATTERNS = [
    (re.compile(r"^(/\*.*\*/)?\s*copy\s.*\bfrom\s+stdin\b.*", _FLAGS), COPY_IN),
    (re.compile(r"^\(\s*copy\s.*\bfrom\s+stdin\b.*", _FLAGS), COPY_IN),
    (re.compile(r"^(/\*.*\*/)?\s*install\s.*file\s.*", _FLAGS), COPY_IN),
    (re.compile(r"^\(\s*install\s.*file\s.*", _FLAGS), COPY_IN),
    (re.compile(r"^(/\*.*\*/)?\s*copy\s.*\bto\s+stdout\b.*", _FLAGS), COPY_OUT),
    (re.compile(r"^\(\s*copy\s.*\bto\s+stdout\b.*", _FLAGS), COPY_OUT),
]


def _is_word_char(ch):
    return ch.isascii() and (ch.isalnum() or ch in "_$") or not ch.isascii()


def _line_comment_end(sql, at):
    """A -- comment ends at either line break byte, as PostgreSQL reads it."""
    i = at
    while i < len(sql) and sql[i] not in "\n\r":
        i += 1
    return i


def _continuation_quote(sql, at):
    """The opening quote of a literal that PostgreSQL joins to the one closed
    just before `at` (blanks holding a line break between, comments allowed),
    or -1."""
    i, line_break = at, False
    while i < len(sql):
        if sql[i] in " \t\f\v\n\r":
            line_break = line_break or sql[i] in "\n\r"
            i += 1
        elif sql[i:i + 2] == "--":
            i = _line_comment_end(sql, i)
        else:
            break
    return i if line_break and sql[i:i + 1] == "'" else -1


def _quoted_end(sql, at, backslashes):
    """One past the closing quote of the quoted part opened at `at`; an
    escape string (`backslashes`) goes on in the literals joined to it."""
    quote, i = sql[at], at + 1
    while i < len(sql):
        if backslashes and sql[i] == "\\":
            i += 2
        elif sql[i] == quote:
            if sql[i + 1:i + 2] == quote:
                i += 2
            else:
                following = _continuation_quote(sql, i + 1) if backslashes else -1
                if following < 0:
                    return i + 1
                i = following + 1
        else:
            i += 1
    return len(sql)


def _block_comment_end(sql, at):
    depth, i = 0, at
    while i + 1 < len(sql):
        pair = sql[i:i + 2]
        if pair == "/*":
            depth, i = depth + 1, i + 2
        elif pair == "*/":
            depth, i = depth - 1, i + 2
            if depth == 0:
                return i
        else:
            i += 1
    return len(sql)


_DOLLAR_TAG = re.compile(r"\$(?:[A-Za-z_\x80-\U0010ffff][A-Za-z0-9_\x80-\U0010ffff]*)?\$")


def sql_parts(sql):
    """Splits `sql` into (kind, text) pieces, in order: kind "text" for SQL
    words and signs, "string" ('...'), "estring" (E'...', backslash escapes),
    "dollar" ($tag$...$tag$), "name" ("...") and "comment" (-- and nested
    /* */). Anything not closed runs to the end. One pass, no backtracking."""
    parts, plain, i = [], 0, 0
    while i < len(sql):
        ch = sql[i]
        word_start = i == 0 or not _is_word_char(sql[i - 1])
        kind, end = None, i
        if ch in "'\"":
            kind, end = ("string" if ch == "'" else "name"), _quoted_end(sql, i, False)
        elif ch in "eE" and word_start and sql[i + 1:i + 2] == "'":
            kind, end = "estring", _quoted_end(sql, i + 1, True)
        elif sql[i:i + 2] == "--":
            kind, end = "comment", _line_comment_end(sql, i)
        elif sql[i:i + 2] == "/*":
            kind, end = "comment", _block_comment_end(sql, i)
        elif ch == "$" and word_start:
            match = _DOLLAR_TAG.match(sql, i)
            if match:
                close = sql.find(match.group(0), match.end())
                kind, end = "dollar", (len(sql) if close < 0 else close + len(match.group(0)))
        if kind is None:
            i += 1
            continue
        if plain < i:
            parts.append(("text", sql[plain:i]))
        parts.append((kind, sql[i:end]))
        plain = i = end
    if plain < len(sql):
        parts.append(("text", sql[plain:]))
    return parts


def mask_quoted_sql(sql):
    """`sql` with each literal, quoted name and comment replaced by a blank."""
    return "".join(text if kind == "text" else " " for kind, text in sql_parts(sql))


def classify(statement):
    # Masked after trimming: a literal at the end leaves the blank that
    # INSTALL FILE 'x' needs after its FILE.
    text = mask_quoted_sql(statement.strip(" \t\n\v\f\r"))
    for pattern, mode in _PATTERNS:
        if pattern.fullmatch(text):
            return mode
    return NO_COPY


def _estring_value(text):
    """The characters of the escape string `text` (E'...', with the literals
    joined to it across line breaks), backslashes as written, a doubled quote
    as one."""
    value, i = [], 2
    while i < len(text):
        if text[i] == "\\":
            value.append(text[i:i + 2])
            i += 2
        elif text[i:i + 2] == "''":
            value.append("'")
            i += 2
        elif text[i] == "'":
            following = _continuation_quote(text, i + 1)
            if following < 0:
                break
            i = following + 1
        else:
            value.append(text[i])
            i += 1
    return "".join(value)


_NULL_KEYWORD = re.compile(r"\bnull\s+(as\s+)?$", re.IGNORECASE)


def literal_null_backslashes(statement):
    """`statement` as a server with enable_copy_null_backslash_escapes off
    reads it: in the escape string of the NULL option (NULL AS E'...'),
    backslashes are plain characters. Returned in the form PostgreSQL reads
    that way (each such backslash doubled); every other part unchanged."""
    parts = sql_parts(statement)
    out = []
    for index, (kind, text) in enumerate(parts):
        before = parts[index - 1] if index > 0 else ("", "")
        if kind == "estring" and before[0] == "text" and _NULL_KEYWORD.search(before[1]):
            value = _estring_value(text)
            text = "E'" + value.replace("\\", "\\\\").replace("'", "''") + "'"
        out.append(text)
    return "".join(out)


def frame(kind, body=b""):
    return kind + struct.pack(">I", len(body) + 4) + body


def copy_out_response(overall_format, column_formats):
    body = struct.pack(">bh", overall_format, len(column_formats))
    body += b"".join(struct.pack(">h", f) for f in column_formats)
    return frame(b"H", body)


def broken_copy_response(fault):
    """What a broken server sends where CopyOutResponse belongs: an 'H' whose
    column count is -1 (its length that of no column), or with "long_error"
    an 'E' whose body of 70 KB goes beyond what a client skips."""
    if fault.get("long_error"):
        return frame(b"E", b"SERROR\0M" + b"x" * (70 * 1024) + b"\0\0")
    return frame(b"H", struct.pack(">bh", 0, -1))


def data_frames(bodies):
    """One 'd' frame per body, joined into one bytes object."""
    parts = []
    for body in bodies:
        parts.append(b"d" + struct.pack(">I", len(body) + 4))
        parts.append(body)
    return b"".join(parts)


# The client reads only the 5-byte headers of these, so they go without body.
COPY_DONE = frame(b"c")
COMMAND_COMPLETE = frame(b"C")
ERROR_HEADER = frame(b"E")
COPY_FAIL = frame(b"f")
COPY_END = COPY_DONE + COMMAND_COMPLETE

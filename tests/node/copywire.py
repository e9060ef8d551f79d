"""COPY sub-protocol frames (type byte, big-endian length counting itself,
body) and the client's classification of COPY statements."""

import re
import struct

NO_COPY, COPY_IN, COPY_OUT = 0, 1, 2

_FLAGS = re.IGNORECASE | re.DOTALL
# FROM STDIN and TO STDOUT are matched as whole words, so that a table named
# stdin_log read TO STDOUT is a COPY OUT.
_PATTERNS = [
    (re.compile(r"^(/\*.*\*/)?\s*copy\s.*\bfrom\s+stdin\b.*", _FLAGS), COPY_IN),
    (re.compile(r"^\(\s*copy\s.*\bfrom\s+stdin\b.*", _FLAGS), COPY_IN),
    (re.compile(r"^(/\*.*\*/)?\s*install\s.*file\s.*", _FLAGS), COPY_IN),
    (re.compile(r"^\(\s*install\s.*file\s.*", _FLAGS), COPY_IN),
    (re.compile(r"^(/\*.*\*/)?\s*copy\s.*\bto\s+stdout\b.*", _FLAGS), COPY_OUT),
    (re.compile(r"^\(\s*copy\s.*\bto\s+stdout\b.*", _FLAGS), COPY_OUT),
]


def classify(statement):
    text = statement.strip(" \t\n\v\f\r")
    for pattern, mode in _PATTERNS:
        if pattern.fullmatch(text):
            return mode
    return NO_COPY


def frame(kind, body=b""):
    return kind + struct.pack(">I", len(body) + 4) + body


def copy_out_response(overall_format, column_formats):
    body = struct.pack(">bh", overall_format, len(column_formats))
    body += b"".join(struct.pack(">h", f) for f in column_formats)
    return frame(b"H", body)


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

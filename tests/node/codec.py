"""Tagged little-endian message codec of the client protocol.

A message is described by a Schema: a list of Field entries (tag, name, kind,
required). Values travel as plain dicts: a key is present exactly when the
field is present on the wire; a repeated field is a list (absent key = empty).

Wire form of a message: int32 body length, then the present fields in
ascending tag order, each as uint16 tag, int32 length and the value. A nested
message takes the place of length and value with its own encoding.

This codec is written independently of the C++ one so that the two check each
other; it shares no code or generated file with it.
"""

import struct


class CodecError(Exception):
    """Malformed input or a message that cannot be written."""


# kind -> (struct format, width); strings and messages are handled apart.
_FIXED = {
    "int32": ("<i", 4),
    "enum": ("<i", 4),
    "uint32": ("<I", 4),
    "int64": ("<q", 8),
    "uint64": ("<Q", 8),
    "bool": ("<B", 1),
}


class Field:
    __slots__ = ("tag", "name", "kind", "required", "repeated", "schema")

    def __init__(self, tag, name, kind, required=False, repeated=False, schema=None):
        self.tag = tag
        self.name = name
        self.kind = kind          # a key of _FIXED, "string" or "message"
        self.required = required
        self.repeated = repeated
        self.schema = schema      # nested Schema for kind "message"


class Schema:
    def __init__(self, name, fields):
        self.name = name
        self.fields = sorted(fields, key=lambda f: f.tag)
        self.by_tag = {f.tag: f for f in self.fields}
        self.required_count = sum(1 for f in self.fields if f.required and not f.repeated)

    def __repr__(self):
        return "Schema(%s)" % self.name


def _encode_value(field, value, out):
    if field.kind == "message":
        encode_message(field.schema, value, out)
    elif field.kind == "string":
        if isinstance(value, str):
            value = value.encode("utf-8")
        out += struct.pack("<i", len(value))
        out += value
    else:
        fmt, width = _FIXED[field.kind]
        if field.kind == "bool":
            value = 1 if value else 0
        elif field.kind in ("enum", "int32") and value > 0x7FFFFFFF:
            value -= 1 << 32
        out += struct.pack("<i", width)
        out += struct.pack(fmt, value)


def encode_message(schema, values, out=None):
    """Appends the encoding of `values` to `out` (a bytearray) and returns it."""
    if out is None:
        out = bytearray()
    start = len(out)
    out += b"\0\0\0\0"
    for field in schema.fields:
        if field.name not in values:
            if field.required and not field.repeated:
                raise CodecError("%s: required field %s absent" % (schema.name, field.name))
            continue
        value = values[field.name]
        items = value if field.repeated else [value]
        for item in items:
            out += struct.pack("<H", field.tag)
            _encode_value(field, item, out)
    struct.pack_into("<i", out, start, len(out) - start - 4)
    return out


def encode_blob(schema, values):
    """A message preceded by the format byte 0x01, as RPC bodies carry it."""
    out = bytearray(b"\x01")
    encode_message(schema, values, out)
    return bytes(out)


class Reader:
    """Cursor over a bytes object; every read checks what is left first."""

    def __init__(self, data, pos=0, end=None):
        self.data = data
        self.pos = pos
        self.end = len(data) if end is None else end

    def available(self):
        return self.end - self.pos

    def take(self, n):
        if n < 0 or n > self.available():
            raise CodecError("need %d bytes, %d left" % (n, self.available()))
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def unpack(self, fmt, width):
        return struct.unpack(fmt, self.take(width))[0]


def _decode_value(field, reader):
    if field.kind == "message":
        return decode_message(field.schema, reader)
    length = reader.unpack("<i", 4)
    if field.kind == "string":
        if length < 0 or length > reader.available():
            raise CodecError("%s.%s: bad string length %d" % ("?", field.name, length))
        return bytes(reader.take(length))
    fmt, width = _FIXED[field.kind]
    if length != width or length > reader.available():
        raise CodecError("field %s: length %d, expected %d" % (field.name, length, width))
    value = reader.unpack(fmt, width)
    if field.kind == "bool":
        value = value != 0
    return value


def decode_message(schema, reader):
    """Reads one message (body length and fields) from `reader` into a dict."""
    body_length = reader.unpack("<i", 4)
    if body_length > reader.available():
        raise CodecError("%s: body length %d beyond input" % (schema.name, body_length))
    values = {}
    seen_required = set()
    remaining = body_length
    while remaining > 0:
        tag = reader.unpack("<H", 2)
        remaining -= 2
        before = reader.available()
        field = schema.by_tag.get(tag)
        if field is None:
            n = reader.unpack("<i", 4)
            if n < 0:
                raise CodecError("%s: unknown field %d with negative length" % (schema.name, tag))
            reader.take(n)
        else:
            value = _decode_value(field, reader)
            if field.repeated:
                values.setdefault(field.name, []).append(value)
            else:
                values[field.name] = value
                if field.required:
                    seen_required.add(tag)
        remaining -= before - reader.available()
    if remaining != 0:
        raise CodecError("%s: fields overrun the body length" % schema.name)
    if len(seen_required) < schema.required_count:
        raise CodecError("%s: required field missing" % schema.name)
    return values


def decode_blob(schema, data):
    """Decodes a whole byte string holding the format byte and one message."""
    reader = Reader(data)
    reader.take(1)
    values = decode_message(schema, reader)
    if reader.available():
        raise CodecError("%s: %d bytes after the message" % (schema.name, reader.available()))
    return values

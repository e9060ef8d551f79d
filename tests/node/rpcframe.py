"""RPC body framing: a big-endian header-part length, the header blob, the
message blob and an optional raw payload.

Request body:  L (uint32 BE) | 0x01 RpcRequestHeader | 0x01 message | payload
Response body: M (uint32 BE) | 0x01 RpcResponseHeader | [0x01 message] | payload
requestSize / responseSize count every byte after the header part; payloadSize
counts the raw payload at the end.
"""

import struct

import codec
import messages


class FrameError(Exception):
    """An RPC body that does not follow the framing."""


def build_request_body(method_tag, schema, values, rpc_id, payload=None):
    message = bytearray(b"\x01")
    codec.encode_message(schema, values, message)
    if payload is not None:
        message += payload
    header = {"rpcId": rpc_id, "requestSize": len(message), "methodTag": method_tag}
    if payload is not None:
        header["payloadSize"] = len(payload)
    header_part = codec.encode_blob(messages.REQUEST_HEADER, header)
    return struct.pack(">I", len(header_part)) + header_part + bytes(message)


def parse_request_body(body):
    """Returns (header dict, message part bytes incl. format byte, payload bytes).

    The message part is returned undecoded, so that the caller can pick the
    request schema from the header's method tag."""
    if len(body) < 4:
        raise FrameError("request body of %d bytes" % len(body))
    header_len = struct.unpack(">i", body[:4])[0]
    if header_len < 0 or header_len > len(body) - 4:
        raise FrameError("header part length %d, body %d" % (header_len, len(body)))
    try:
        header = codec.decode_blob(messages.REQUEST_HEADER, body[4:4 + header_len])
    except codec.CodecError as exc:
        raise FrameError("request header: %s" % exc) from None
    rest = body[4 + header_len:]
    if header["requestSize"] != len(rest):
        raise FrameError("requestSize %d, %d bytes follow" % (header["requestSize"], len(rest)))
    payload_size = header.get("payloadSize", 0)
    if payload_size < 0 or payload_size > len(rest):
        raise FrameError("payloadSize %d" % payload_size)
    return header, rest[:len(rest) - payload_size], rest[len(rest) - payload_size:]


def build_response_body(rpc_id, status=0, schema=None, values=None, payload=b"",
                        error_reason=None, message_part=None):
    """A response body. The message part is the encoded `values` unless
    `message_part` gives its bytes (b"" for an empty one)."""
    if message_part is None:
        message_part = codec.encode_blob(schema, values) if schema is not None else b""
    header = {"rpcId": rpc_id, "responseSize": len(message_part) + len(payload)}
    if status:
        header["status"] = status
    if error_reason is not None:
        header["errorReason"] = error_reason
    if payload:
        header["payloadSize"] = len(payload)
    header_part = codec.encode_blob(messages.RESPONSE_HEADER, header)
    return struct.pack(">I", len(header_part)) + header_part + message_part + payload


def parse_response_body(body, schema):
    """Client-side reading, with the client's checks. Returns
    (header dict, message dict or None, payload bytes)."""
    n = len(body)
    if n < 4:
        raise FrameError("Invalid response buffer size %d" % n)
    m = struct.unpack(">i", body[:4])[0]
    if m < 0 or m + 4 > n:
        raise FrameError("Incompatible header and rpc buffer sizes - headerSize: %d, overall size: %d" % (m, n))
    try:
        header = codec.decode_blob(messages.RESPONSE_HEADER, body[4:4 + m])
    except codec.CodecError:
        raise FrameError("Unable to deSerialize response RPC header") from None
    r = header.get("responseSize", 0)
    q = header.get("payloadSize", 0)
    if r != n - 4 - m:
        raise FrameError("Incompatible response size in header - responseSize: %d, available size: %d" % (r, n - 4 - m))
    if q > r or q < 0:
        raise FrameError("Invalid payload size in header - responseSize: %d, payload size: %d" % (r, q))
    part = body[4 + m:4 + m + r - q]
    payload = body[4 + m + r - q:]
    if not part and header.get("status", 0) != 0:
        return header, None, payload
    try:
        return header, codec.decode_blob(schema, part), payload
    except codec.CodecError:
        raise FrameError("Unable to deSerialize the response protomsg") from None

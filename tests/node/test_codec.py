"""The node's codec, RPC framing and HTTP framing against the byte examples
the protocol is defined by."""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import codec  # noqa: E402
import copywire  # noqa: E402
import httpwire  # noqa: E402
import messages as m  # noqa: E402
import rpcframe  # noqa: E402
from codec import Field, Schema  # noqa: E402


def hx(text):
    return bytes.fromhex(text.replace(",", " "))


# A message with tag 1 int64 and tag 4 String.
INT64_STRING = Schema("Example", [Field(1, "a", "int64"), Field(4, "b", "string")])
INT32_ONLY = Schema("Int32", [Field(2, "v", "int32")])
STRING_ONLY = Schema("String", [Field(1, "s", "string")])

# (name, schema, values, encoding)
GOLDEN = [
    ("int32 field", INT32_ONLY, {"v": 5}, "0A 00 00 00, 02 00 04 00 00 00 05 00 00 00"),
    ("string field", STRING_ONLY, {"s": b"abc"}, "09 00 00 00, 01 00 03 00 00 00 61 62 63"),
    ("int64 and string", INT64_STRING, {"a": 5, "b": b"abc"},
     "17 00 00 00, 01 00 08 00 00 00 05 00 00 00 00 00 00 00, 04 00 03 00 00 00 61 62 63"),
    ("empty message", INT64_STRING, {}, "00 00 00 00"),
    ("request header, no payload", m.REQUEST_HEADER, {"rpcId": 1, "requestSize": 10, "methodTag": 4},
     "22 00 00 00, 01 00 08 00 00 00 01 00 00 00 00 00 00 00, 02 00 04 00 00 00 0A 00 00 00,"
     "06 00 04 00 00 00 04 00 00 00"),
    ("request header with payload", m.REQUEST_HEADER,
     {"rpcId": 1, "requestSize": 10, "payloadSize": 3, "methodTag": 4},
     "2C 00 00 00, 01 00 08 00 00 00 01 00 00 00 00 00 00 00, 02 00 04 00 00 00 0A 00 00 00,"
     "03 00 04 00 00 00 03 00 00 00, 06 00 04 00 00 00 04 00 00 00"),
    ("response header, rpcId only", m.RESPONSE_HEADER, {"rpcId": 0},
     "0E 00 00 00, 01 00 08 00 00 00 00 00 00 00 00 00 00 00"),
    ("some value", m.SOME_RET, {"someVal": 7}, "0A 00 00 00, 01 00, 04 00 00 00, 07 00 00 00"),
    ("void", m.VOID, {}, "00 00 00 00"),
    ("error state", m.ERROR_STATE, {"errorMsg": b"abc", "sqlStateCode": b""},
     "0F 00 00 00, 01 00, 03 00 00 00, 61 62 63, 02 00, 00 00 00 00"),
    ("error info", m.ERROR_INFO, {"errState": {"errorMsg": b"abc", "sqlStateCode": b""}},
     "15 00 00 00, 01 00, 0F 00 00 00, 01 00, 03 00 00 00, 61 62 63, 02 00, 00 00 00 00"),
    ("connection attributes, packet size", m.CONNECTION_ATTR, {"packetSize": 5242880},
     "0A 00 00 00, 06 00, 04 00 00 00, 00 00 50 00"),
    ("auth request with empty auth data", m.AUTH_MSG, {"authData": {}},
     "06 00 00 00 02 00 00 00 00 00"),
    ("user info", m.USER_INFO, {"userName": b"ab", "dbName": b"db"},
     "10 00 00 00 01 00 02 00 00 00 61 62 02 00 02 00 00 00 64 62"),
    ("auth request, two feature words", m.AUTH_MSG, {"authData": {}, "muleFeatureVector": [127, 5]},
     "1A 00 00 00, 02 00 00 00 00 00, 0B 00 04 00 00 00 7F 00 00 00, 0B 00 04 00 00 00 05 00 00 00"),
    ("execute, statement only", m.EXEC_MSG, {"statement": b"abc"}, "09 00 00 00, 01 00, 03 00 00 00, 61 62 63"),
    ("execute with parameters", m.EXEC_MSG, {"statement": b"abc", "type": 1, "params": [b"abc", b""]},
     "22 00 00 00, 01 00, 03 00 00 00, 61 62 63, 02 00, 04 00 00 00, 01 00 00 00, 03 00, 03 00 00 00,"
     "61 62 63, 03 00, 00 00 00 00"),
    ("execute with empty parameter list", m.EXEC_MSG, {"statement": b"abc", "type": 1},
     "13 00 00 00, 01 00, 03 00 00 00, 61 62 63, 02 00, 04 00 00 00, 01 00 00 00"),
    ("prepare", m.PREPARE_MSG, {"statement": b"abc", "planName": b""},
     "0F 00 00 00, 01 00, 03 00 00 00, 61 62 63, 02 00, 00 00 00 00"),
    ("describe params, empty error info", m.DESCRIBE_PARAMS, {"errInfo": {}}, "06 00 00 00, 01 00, 00 00 00 00"),
    ("fetch 10240 rows", m.FETCH_MSG, {"rows": 10240}, "0A 00 00 00, 01 00, 04 00 00 00, 00 28 00 00"),
    ("cleared fetch", m.FETCH_MSG, {}, "00 00 00 00"),
    ("cancel", m.CANCEL_QUERY, {"curStatementId": 5, "queenProcessId": 7},
     "1C 00 00 00, 01 00, 08 00 00 00, 05 00 00 00 00 00 00 00, 02 00, 08 00 00 00, 07 00 00 00 00 00 00 00"),
    ("fetch reply, end and COPY 3", m.FETCH_RET, {"endOfData": True, "commandStatus": b"COPY 3"},
     "13 00 00 00, 03 00, 01 00 00 00, 01, 05 00, 06 00 00 00, 43 4F 50 59 20 33"),
    ("fetch reply, two rows", m.FETCH_RET, {"rows": [b"\xaa\xbb\xcc", b""]},
     "0F 00 00 00, 02 00, 03 00 00 00, AA BB CC, 02 00, 00 00 00 00"),
    ("data types, empty", m.DATA_TYPE, {}, "00 00 00 00"),
    ("data types, type 3", m.DATA_TYPE, {"dataType": 3}, "0A 00 00 00, 01 00, 04 00 00 00, 03 00 00 00"),
    ("catalog abc", m.CATALOG, {"catalogName": b"abc"}, "09 00 00 00, 01 00, 03 00 00 00, 61 62 63"),
    ("catalog empty name", m.CATALOG, {"catalogName": b""}, "06 00 00 00, 01 00, 00 00 00 00"),
    ("indexes", m.INDEX, {"catalogName": b"c", "schemaName": b"s", "relationName": b"t"},
     "15 00 00 00, 01 00, 01 00 00 00, 63, 02 00, 01 00 00 00, 73, 03 00, 01 00 00 00, 74"),
    ("primary keys", m.CONSTRAINT,
     {"catalogName": b"", "schemaName": b"s", "relationName": b"t", "constraintName": b"", "constraintTypes": [0]},
     "24 00 00 00, 01 00, 00 00 00 00, 02 00, 01 00 00 00, 73, 03 00, 01 00 00 00, 74, 04 00, 00 00 00 00,"
     "05 00, 04 00 00 00, 00 00 00 00"),
]

PARAMETER = {"paramMode": 1, "paramType": 25, "paramSize": -1, "paramNullable": True, "paramPosition": 1}


class GoldenEncodings(unittest.TestCase):
    def test_encode_and_decode_match_the_examples(self):
        for name, schema, values, encoding in GOLDEN:
            with self.subTest(name):
                expected = hx(encoding)
                self.assertEqual(bytes(codec.encode_message(schema, values)), expected)
                self.assertEqual(codec.decode_blob(schema, b"\x01" + expected), values)

    def test_parameter_and_describe_reply_sizes(self):
        element = codec.encode_message(m.PARAMETER, PARAMETER)
        self.assertEqual(len(element), 51)
        self.assertEqual(struct.unpack("<i", element[:4])[0], 0x2F)
        reply = codec.encode_message(m.DESCRIBE_PARAMS, {"numParameters": 1, "params": [PARAMETER]})
        self.assertEqual(struct.unpack("<i", reply[:4])[0], 0x3F)
        self.assertEqual(codec.decode_blob(m.DESCRIBE_PARAMS, b"\x01" + reply)["params"], [PARAMETER])


class DecodingFaults(unittest.TestCase):
    CASES = [
        ("int32 with length 8", INT32_ONLY, "0E 00 00 00, 02 00 08 00 00 00 05 00 00 00 00 00 00 00"),
        ("string longer than input", STRING_ONLY, "09 00 00 00, 01 00 04 00 00 00 61 62 63"),
        ("negative string length", STRING_ONLY, "06 00 00 00, 01 00 FF FF FF FF"),
        ("unknown tag with negative length", STRING_ONLY, "06 00 00 00, 09 00 FF FF FF FF"),
        ("body length beyond input", STRING_ONLY, "10 00 00 00, 01 00 00 00 00 00"),
        ("body shorter than its fields", STRING_ONLY, "05 00 00 00, 01 00 03 00 00 00 61 62 63"),
        ("required field missing", m.USER_INFO, "0A 00 00 00, 01 00 02 00 00 00 61 62"),
        ("required sent twice, other missing", m.CANCEL_QUERY,
         "1C 00 00 00, 01 00 08 00 00 00 05 00 00 00 00 00 00 00, 01 00 08 00 00 00 05 00 00 00 00 00 00 00"),
        ("truncated tag", STRING_ONLY, "01 00 00 00, 01"),
        ("bytes after the message", m.VOID, "00 00 00 00 00"),
        ("auth request without auth data", m.AUTH_MSG, "00 00 00 00"),
    ]

    def test_malformed_input_is_refused(self):
        for name, schema, data in self.CASES:
            with self.subTest(name):
                with self.assertRaises(codec.CodecError):
                    codec.decode_blob(schema, b"\x01" + hx(data))

    def test_unknown_fields_skipped_and_any_format_byte(self):
        self.assertEqual(codec.decode_blob(m.VOID, hx("FF 06 00 00 00 09 00 00 00 00 00")), {})
        # tag 3 of the auth request belongs to no field
        data = hx("00 0C 00 00 00 02 00 00 00 00 00 03 00 00 00 00 00")
        self.assertEqual(codec.decode_blob(m.AUTH_MSG, data), {"authData": {}})

    def test_bool_byte_2_is_true_and_extremes_round_trip(self):
        reply = codec.decode_blob(m.FETCH_RET, hx("01 07 00 00 00 03 00 01 00 00 00 02"))
        self.assertIs(reply["endOfData"], True)
        values = {"curStatementId": -(1 << 63), "queenProcessId": (1 << 64) - 1}
        self.assertEqual(codec.decode_blob(m.CANCEL_QUERY, codec.encode_blob(m.CANCEL_QUERY, values)), values)

    def test_writing_without_a_required_field_fails(self):
        with self.assertRaises(codec.CodecError):
            codec.encode_message(m.REQUEST_HEADER, {"requestSize": 1, "methodTag": 4})


class RpcFraming(unittest.TestCase):
    def test_request_body_layout(self):
        body = rpcframe.build_request_body(4, m.EXEC_MSG, {"statement": b"abc"}, rpc_id=0)
        header_part = b"\x01" + hx("22 00 00 00 01 00 08 00 00 00") + bytes(8) + \
            hx("02 00 04 00 00 00 0E 00 00 00 06 00 04 00 00 00 04 00 00 00")
        message_part = b"\x01" + hx("09 00 00 00, 01 00, 03 00 00 00, 61 62 63")
        self.assertEqual(body, struct.pack(">I", 39) + header_part + message_part)
        header, part, payload = rpcframe.parse_request_body(body)
        self.assertEqual((header["methodTag"], header["requestSize"], payload), (4, 14, b""))
        self.assertEqual(codec.decode_blob(m.EXEC_MSG, part), {"statement": b"abc"})

    def test_request_payload_counted_in_both_sizes(self):
        body = rpcframe.build_request_body(5, m.FETCH_MSG, {"rows": 1}, rpc_id=9, payload=b"xyz")
        header, part, payload = rpcframe.parse_request_body(body)
        self.assertEqual((header["payloadSize"], header["requestSize"], payload), (3, len(part) + 3, b"xyz"))

    def test_response_body_passes_the_client_checks(self):
        body = rpcframe.build_response_body(3, 0, m.FETCH_RET, {"endOfData": True}, payload=b"\0\0\0\1x")
        header, reply, payload = rpcframe.parse_response_body(body, m.FETCH_RET)
        self.assertEqual((header["rpcId"], reply, payload), (3, {"endOfData": True}, b"\0\0\0\1x"))
        self.assertEqual(header["responseSize"], len(body) - 4 - struct.unpack(">I", body[:4])[0])

    def test_failure_status_with_empty_message_part(self):
        body = rpcframe.build_response_body(1, 2, error_reason="Method with tag 9 not implemented")
        header, reply, _ = rpcframe.parse_response_body(body, m.ERROR_INFO)
        self.assertEqual((header["status"], reply), (2, None))
        self.assertEqual(header["errorReason"], b"Method with tag 9 not implemented")

    def test_malformed_request_bodies(self):
        good = rpcframe.build_request_body(4, m.EXEC_MSG, {"statement": b"abc"}, rpc_id=0)
        for name, body in [("short", good[:3]), ("header beyond body", b"\x7f" + good[1:]),
                           ("size mismatch", good + b"x"), ("truncated", good[:-1])]:
            with self.subTest(name):
                with self.assertRaises(rpcframe.FrameError):
                    rpcframe.parse_request_body(body)


class HttpFraming(unittest.TestCase):
    REQUEST = (b"POST /rpc/ClientsRpcService/ HTTP/1.1\r\nContent-Type: application/x-oxlenrpc\r\n"
               b"Content-Length: 5\r\nHost: www\r\n\r\nhello")

    def test_request_as_the_client_writes_it(self):
        self.assertEqual(httpwire.build_request(m.RPC_PATH, b"hello"), self.REQUEST)
        for cut in range(len(self.REQUEST) + 1):
            with self.subTest(cut=cut):
                pieces = [self.REQUEST[cut:], b""] if cut < len(self.REQUEST) else [b""]
                buf = bytearray(self.REQUEST[:cut])
                request = httpwire.read_request(lambda: pieces.pop(0), buf)
                self.assertEqual((request.method, request.uri, request.body), ("POST", m.RPC_PATH, b"hello"))
                self.assertEqual(request.headers["content-type"], m.CONTENT_TYPE)

    def test_response_has_blank_after_code_and_content_length(self):
        response = httpwire.build_response(b"abc")
        head, body = response.split(b"\r\n\r\n", 1)
        lines = head.split(b"\r\n")
        self.assertTrue(lines[0].startswith(b"HTTP/1.1 200 "))
        self.assertIn(b"Content-Length: 3", lines)
        self.assertEqual(body, b"abc")

    def test_closed_inside_a_request(self):
        for data in (self.REQUEST[:20], self.REQUEST[:-2]):
            with self.subTest(len(data)):
                chunks = [data, b""]
                with self.assertRaises(httpwire.HttpError):
                    httpwire.read_request(lambda: chunks.pop(0), bytearray())


class CopyClassification(unittest.TestCase):
    CASES = [
        ("COPY t TO STDOUT", copywire.COPY_OUT),
        ("  copy t from stdin;", copywire.COPY_IN),
        ("/* label */ COPY t TO STDOUT", copywire.COPY_OUT),
        ("(COPY t TO STDOUT)", copywire.COPY_OUT),
        ("INSTALL FILE 'x'", copywire.COPY_IN),
        ("SELECT 1", copywire.NO_COPY),
        ("COPYt TO STDOUT", copywire.NO_COPY),
        ("COPY stdin_log TO STDOUT ;", copywire.COPY_OUT),
        ("COPY t TO STDOUT WITH DELIMITER AS E'\\t'\n", copywire.COPY_OUT),
        ("COPY t FROM\nSTDIN", copywire.COPY_IN),
        ("COPY t TO stdout_file", copywire.NO_COPY),
        # Words inside literals, quoted names and comments do not count.
        ("COPY copy_escapes TO STDOUT WITH NULL AS E'from stdin' ;", copywire.COPY_OUT),
        ("COPY t TO STDOUT WITH NULL AS E'\\' from stdin'", copywire.COPY_OUT),
        ("COPY t TO STDOUT WITH NULL AS $n$from stdin$n$", copywire.COPY_OUT),
        ('COPY "from stdin" ("a"" from stdin") TO STDOUT', copywire.COPY_OUT),
        ("COPY t TO STDOUT /* from /* x */ stdin */ -- from stdin", copywire.COPY_OUT),
        ("COPY t TO '/tmp/to stdout'", copywire.NO_COPY),
        ("(/* x */ COPY t TO STDOUT)", copywire.COPY_OUT),
        ("-- label\nCOPY t FROM STDIN", copywire.COPY_IN),
        ("COPY t FROM 'x TO STDOUT", copywire.NO_COPY),
        # PostgreSQL runs these as COPY OUT: a -- comment ends at a carriage
        # return too; an escape string goes on in a literal joined to it
        # across a line break.
        ("COPY t -- c\rTO STDOUT", copywire.COPY_OUT),
        ("COPY (SELECT E'x'\n'\\'') TO STDOUT", copywire.COPY_OUT),
        ("COPY (SELECT E'x' -- c\r '\\'') TO STDOUT", copywire.COPY_OUT),
    ]

    def test_statements(self):
        for text, mode in self.CASES:
            with self.subTest(text):
                self.assertEqual(copywire.classify(text), mode)

    def test_mask_is_one_blank_per_quoted_part(self):
        cases = [
            ("a 'it''s' b", "a   b"),
            ("a '\\' b 'c'", "a   b  "),
            ("a E'\\'' b", "a   b"),
            ("name'\\' b", "name  b"),
            ("a $q$x$$y$q$ b $1 price$a$", "a   b $1 price$a$"),
            ("a -- x 'y\nb /* /* */ */c", "a  \nb  c"),
            ("a E'x\\", "a  "),
            ("a $t$ x", "a  "),
        ]
        for sql, masked in cases:
            with self.subTest(sql):
                self.assertEqual(copywire.mask_quoted_sql(sql), masked)

    def test_null_string_with_plain_backslashes(self):
        """Only the NULL option's escape string changes; its value keeps every
        backslash (doubled for PostgreSQL's escape-string reading)."""
        cases = [
            ("COPY t TO STDOUT WITH DELIMITER AS E'\\t' NULL AS E'\\N' ;",
             "COPY t TO STDOUT WITH DELIMITER AS E'\\t' NULL AS E'\\\\N' ;"),
            ("COPY t TO STDOUT WITH null E'a\\\\b' CSV QUOTE AS E'\\''",
             "COPY t TO STDOUT WITH null E'a\\\\\\\\b' CSV QUOTE AS E'\\''"),
            ("COPY t TO STDOUT WITH NULL AS E'it''s' ", "COPY t TO STDOUT WITH NULL AS E'it''s' "),
            ("COPY t TO STDOUT WITH NULL AS '\\N'", "COPY t TO STDOUT WITH NULL AS '\\N'"),
            # Joined across a line break: one value, read as a whole.
            ("COPY t TO STDOUT WITH NULL AS E'\\N'\n'x''y' ;",
             "COPY t TO STDOUT WITH NULL AS E'\\\\Nx''y' ;"),
            ("COPY \"null as\" TO STDOUT WITH DELIMITER E'\\t'",
             "COPY \"null as\" TO STDOUT WITH DELIMITER E'\\t'"),
        ]
        for sql, rewritten in cases:
            with self.subTest(sql):
                self.assertEqual(copywire.literal_null_backslashes(sql), rewritten)

    def test_frames(self):
        self.assertEqual(copywire.COPY_END, b"c\0\0\0\x04C\0\0\0\x04")
        self.assertEqual(copywire.copy_out_response(0, [0, 0]), b"H\0\0\0\x0b\0\0\x02\0\0\0\0")
        self.assertEqual(copywire.data_frames([b"ab", b""]), b"d\0\0\0\x06abd\0\0\0\x04")


if __name__ == "__main__":
    unittest.main()

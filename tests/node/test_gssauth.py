"""The node's single-sign-on road against the Kerberos KDC fixture
($OXLEN_KDC_ENV): the acceptor of gssauth.py on its own and the
authenticate rounds of a node set for single sign-on, with a client context
made here through ctypes as the session would make it (mutual
authentication, target "trelvane/<host>" as a principal name)."""

import ctypes
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import gssauth  # noqa: E402
import messages as m  # noqa: E402
from nodetest import connect, node, running_cluster  # noqa: E402

GSS_C_MUTUAL_FLAG = 2


def load_kdc_env():
    path = os.environ.get("OXLEN_KDC_ENV")
    if not path or not os.path.exists(path):
        raise unittest.SkipTest("no Kerberos KDC fixture (OXLEN_KDC_ENV)")
    values = {}
    with open(path, encoding="utf-8") as handle:
        for line in handle:
            name, sep, value = line.rstrip("\n").partition("=")
            if sep:
                values[name] = value
    for name in ("KRB5_CONFIG", "KRB5CCNAME", "KRB5_KTNAME", "KRB5RCACHEDIR"):
        os.environ[name] = values[name]
    return values


class Initiator:
    """A client context, for the test's side of the exchange."""

    def __init__(self, target):
        lib = ctypes.CDLL("libgssapi_krb5.so.2")
        self.lib = lib
        u32p = ctypes.POINTER(ctypes.c_uint32)
        vpp = ctypes.POINTER(ctypes.c_void_p)
        bufp = ctypes.POINTER(gssauth._Buffer)
        lib.gss_import_name.restype = ctypes.c_uint32
        lib.gss_import_name.argtypes = [u32p, bufp, ctypes.c_void_p, vpp]
        lib.gss_init_sec_context.restype = ctypes.c_uint32
        lib.gss_init_sec_context.argtypes = [
            u32p, ctypes.c_void_p, vpp, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32,
            ctypes.c_uint32, ctypes.c_void_p, bufp, vpp, bufp, u32p, u32p]
        oid = ctypes.c_void_p.in_dll(lib, "GSS_KRB5_NT_PRINCIPAL_NAME")
        text = ctypes.create_string_buffer(target.encode(), len(target))
        buffer = gssauth._Buffer(len(target), ctypes.cast(text, ctypes.c_void_p))
        self.name = ctypes.c_void_p(None)
        minor = ctypes.c_uint32(0)
        if lib.gss_import_name(ctypes.byref(minor), ctypes.byref(buffer), oid, ctypes.byref(self.name)):
            raise gssauth.GssError("import_name")
        self.context = ctypes.c_void_p(None)
        self.flags = 0
        self.complete = False

    def step(self, token=b""):
        data = ctypes.create_string_buffer(token, len(token))
        input_buffer = gssauth._Buffer(len(token), ctypes.cast(data, ctypes.c_void_p))
        output = gssauth._Buffer(0, None)
        minor = ctypes.c_uint32(0)
        flags = ctypes.c_uint32(0)
        major = self.lib.gss_init_sec_context(
            ctypes.byref(minor), None, ctypes.byref(self.context), self.name, None,
            GSS_C_MUTUAL_FLAG, 0, None, ctypes.byref(input_buffer), None, ctypes.byref(output),
            ctypes.byref(flags), None)
        reply = gssauth._take(self.lib, output)
        if major & 0xFFFF0000:
            raise gssauth.GssError("init_sec_context 0x%08x/%d" % (major, minor.value))
        self.complete = not major & gssauth.GSS_S_CONTINUE_NEEDED
        self.flags = flags.value
        return reply


def sso_first_round(conn, user="ssouser", database="oxlen_test"):
    first = {"authData": {"userInfo": {"userName": user, "dbName": database}},
             "muleReleaseNumberMajor": 7, "muleReleaseNumberMinor": 0,
             "muleReleaseNumberSubMinor": 0, "muleReleaseRevNumber": 1,
             "muleFeatureVector": [127], "compressMessage": False}
    return conn.call(2, first)


def sso_round(conn, token):
    return conn.call(2, {"authMsgType": 2, "authData": {"auxAuthInfo": token}})


class AcceptorTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.kdc = load_kdc_env()

    def test_mutual_exchange_names_the_client(self):
        for host in self.kdc["OXLEN_KDC_HOSTS"].split(","):
            with self.subTest(host):
                client = Initiator("trelvane/" + host)
                token = client.step()
                self.assertFalse(client.complete)
                acceptor = gssauth.Acceptor()
                reply = acceptor.step(token)
                self.assertTrue(acceptor.complete)
                self.assertEqual(acceptor.client_name,
                                 "%s@%s" % (self.kdc["OXLEN_KDC_USER"], self.kdc["OXLEN_KDC_REALM"]))
                self.assertTrue(reply)
                self.assertEqual(client.step(reply), b"")
                self.assertTrue(client.complete)
                self.assertTrue(client.flags & GSS_C_MUTUAL_FLAG)
                acceptor.close()

    def test_refused_tokens(self):
        token = Initiator("trelvane/127.0.0.1").step()
        cases = [("garbage", b"\x60\x05not a token"), ("empty", b""),
                 ("cut", token[:len(token) // 2])]
        for name, bad in cases:
            with self.subTest(name):
                with self.assertRaises(gssauth.GssError):
                    gssauth.Acceptor().step(bad)

    def test_keytab_without_the_service_refuses(self):
        # The keytab is process-wide: put the fixture's back afterwards.
        empty = os.path.join(os.environ["KRB5RCACHEDIR"], "no-such.keytab")
        token = Initiator("trelvane/localhost").step()
        try:
            with self.assertRaises(gssauth.GssError):
                gssauth.Acceptor(empty).step(token)
        finally:
            gssauth.register_keytab(os.environ["KRB5_KTNAME"].split(":", 1)[-1])


class NodeSsoTest(unittest.TestCase):
    def setUp(self):
        self.kdc = load_kdc_env()

    def cluster(self, **sso):
        return running_cluster(node(sso=sso), with_pg=False)

    def test_login_in_two_rounds(self):
        with self.cluster() as (_, ready):
            conn = connect(ready, login=False)
            header, reply, _ = sso_first_round(conn)
            self.assertEqual(header.get("status", 0), 0)
            self.assertEqual(reply["expectedAuthType"], 2)
            client = Initiator("trelvane/127.0.0.1")
            header, reply, _ = sso_round(conn, client.step())
            self.assertEqual(header.get("status", 0), 0, header)
            self.assertNotIn("errInfo", reply)
            self.assertEqual(client.step(reply["auxAuthInfo"]), b"")
            self.assertTrue(client.complete)
            # Logged in: a method other than authenticate is no longer refused
            # as "not authenticated".
            header, reply, _ = conn.call(24, {})
            state = (reply or {}).get("errInfo", {}).get("errState", {})
            self.assertNotEqual(state.get("errorMsg"), b"not authenticated")
            conn.close()

    def test_reply_token_withheld(self):
        with self.cluster(withhold_reply_token=True) as (_, ready):
            conn = connect(ready, login=False)
            sso_first_round(conn)
            client = Initiator("trelvane/127.0.0.1")
            header, reply, _ = sso_round(conn, client.step())
            self.assertEqual(header.get("status", 0), 0)
            self.assertNotIn("auxAuthInfo", reply)
            self.assertFalse(client.complete)
            conn.close()

    def test_refused_token(self):
        with self.cluster() as (_, ready):
            conn = connect(ready, login=False)
            sso_first_round(conn)
            header, reply, _ = sso_round(conn, b"\x60\x05not a token")
            self.assertEqual(header.get("status"), m.STATUS_APP_ERROR)
            state = reply["errInfo"]["errState"]
            self.assertEqual(state["sqlStateCode"], b"28000")
            self.assertTrue(state["errorMsg"].startswith(b"single sign-on failed: "))
            conn.close()


if __name__ == "__main__":
    unittest.main()

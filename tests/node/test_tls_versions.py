"""The TLS versions a node offers: "1.2" (the default), "1.3" alone, and
"1.2-1.3" both, as a client that caps its version and one that does not
see them; and the version the request log records for each connection."""

import os
import ssl
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import client  # noqa: E402
from nodetest import connect, node, running_cluster  # noqa: E402
from reqlog import read_log  # noqa: E402

TLS12 = ssl.TLSVersion.TLSv1_2


class TlsVersions(unittest.TestCase):
    def test_versions_offered_and_logged(self):
        with running_cluster(node("tls12"), node("tls13", tls_version="1.3"),
                             node("both", tls_version="1.2-1.3"),
                             node("both_enc", tls_version="1.2-1.3", encrypt_responses=True)) as (_, ready):
            # (node, client's maximum, version negotiated; None: no handshake)
            cases = [
                ("tls12", None, "TLSv1.2"),
                ("tls12", TLS12, "TLSv1.2"),
                ("tls13", None, "TLSv1.3"),
                ("tls13", TLS12, None),
                ("both", None, "TLSv1.3"),
                ("both", TLS12, "TLSv1.2"),
            ]
            for name, maximum, version in cases:
                with self.subTest(node=name, maximum=maximum):
                    if version is None:
                        with self.assertRaises((ssl.SSLError, client.ClientError)):
                            connect(ready, name, tls=True, login=False, tls_max_version=maximum)
                        continue
                    conn = connect(ready, name, tls=True, login=False, tls_max_version=maximum)
                    self.assertEqual(conn.tls.version(), version)
                    conn.close()

            # Logins whose requests the log records with their connection's
            # version: 1.2 with plain replies; 1.3 with encrypted ones, which
            # carry the session tickets through TLS; none in clear.
            logins = [("both", dict(tls=True, tls_max_version=TLS12), "TLSv1.2"),
                      ("both_enc", dict(tls=True, encrypt_reads=True), "TLSv1.3"),
                      ("both", dict(), None)]
            for name, options, _ in logins:
                conn = connect(ready, name, **options)
                self.assertEqual(conn.query("SELECT 1")[2], "SELECT 1")
                conn.close()
            entries = [e for e in read_log(ready["log"]) if e["method"] == 2]
            seen = [(e["node"], e.get("tls")) for e in entries]
            self.assertEqual(seen, [(name, version) for name, _, version in logins for _ in range(2)])


if __name__ == "__main__":
    unittest.main()

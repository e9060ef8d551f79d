"""The request log shows a statement as the client shows it: each row of the
table of cases that the C++ mask is checked against too
(tests/support/sql_text_mask_cases.json), as text and as bytes. The rows
that say which password they set are real SQL: PostgreSQL sets it."""

import hashlib
import json
import os
import re
import subprocess
import sys
import unittest
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from nodetest import connect, node, running_cluster  # noqa: E402
from reqlog import mask_statement, read_log  # noqa: E402

CASES_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support",
                          "sql_text_mask_cases.json")


def _bytes_of(row, field):
    if field + "_hex" in row:
        return bytes.fromhex(row[field + "_hex"])
    return row[field].encode("utf-8")


def load_cases():
    with open(CASES_PATH, encoding="utf-8") as handle:
        return json.load(handle)["cases"]


class StatementMask(unittest.TestCase):
    def test_each_text_is_shown_as_its_row_says(self):
        for row in load_cases():
            with self.subTest(row["name"]):
                self.assertEqual(mask_statement(_bytes_of(row, "text")), _bytes_of(row, "shown"))
                if "text" in row:
                    self.assertEqual(mask_statement(row["text"]), row["shown"])


def _read_env_file(path):
    with open(path) as handle:
        return dict(line.strip().split("=", 1) for line in handle
                    if line.strip() and not line.startswith("#"))


@unittest.skipUnless(os.environ.get("OXLEN_PG_ENV"), "needs the PostgreSQL fixture")
class RowsRunOnPostgreSQL(unittest.TestCase):
    """Each row that names the password it sets does set it (PostgreSQL keeps
    the MD5 of the password and the role's name). The role is the test's own:
    runs beside it on the same cluster use roles of their own."""

    def psql(self, sql):
        env = dict(os.environ, **_read_env_file(os.environ["OXLEN_PG_ENV"]))
        done = subprocess.run(["/usr/bin/psql", "-X", "-A", "-t", "-q", "-v", "ON_ERROR_STOP=1"],
                              input=sql, env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.strip()

    def test_each_row_sets_its_password(self):
        role = "oxlen_reqlog_%d_%s" % (os.getpid(), uuid.uuid4().hex[:8])
        self.psql("CREATE ROLE %s;" % role)
        self.addCleanup(self.psql, "DROP ROLE IF EXISTS %s;" % role)
        rows = [row for row in load_cases() if "sets" in row]
        self.assertTrue(rows)
        for row in rows:
            with self.subTest(row["name"]):
                statement = re.sub(r"\bapp\b", role, row["text"])
                stored = self.psql(
                    "SET password_encryption = 'md5';\nALTER ROLE %s PASSWORD NULL;\n%s\n"
                    "SELECT rolpassword FROM pg_authid WHERE rolname = '%s';"
                    % (role, statement, role))
                expected = hashlib.md5((row["sets"] + role).encode()).hexdigest()
                self.assertEqual(stored, "md5" + expected)


class ParamsInTheLogFile(unittest.TestCase):
    """An execute's params reach the node's log file as a statement does:
    one that holds a password or a URI's secret is masked, the others are
    kept as sent. The node logs a request before it answers it, so a
    request it refuses (it takes no params) is logged too."""

    def test_params_are_masked_on_disk(self):
        params = [b"password=s3cret", b"postgresql://u:s3cret@h/db", b"42"]
        with running_cluster(node()) as (cluster, ready):
            conn = connect(ready)
            conn.call(4, {"statement": b"SELECT $1, $2, $3", "params": params})
            conn.close()
            with open(cluster.log.path, encoding="utf-8") as handle:
                text = handle.read()
            executes = [entry for entry in read_log(cluster.log.path) if entry["method"] == 4]
        self.assertNotIn("s3cret", text)
        self.assertEqual([entry["fields"]["params"] for entry in executes],
                         [["********", "postgresql ********", "42"]])


if __name__ == "__main__":
    unittest.main()

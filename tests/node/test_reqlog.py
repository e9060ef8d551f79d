"""The request log's mask of PASSWORD clauses: every string constant that
PostgreSQL 15 accepts after PASSWORD (each form below was run as
ALTER ROLE ... PASSWORD against the server, which set the password shown in
the comment) is hidden, and nothing else of the statement changes."""

import hashlib
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from reqlog import mask_statement  # noqa: E402

# (statement, as logged)
FORMS = [
    ("ALTER ROLE r PASSWORD 'it''s' LOGIN", "ALTER ROLE r PASSWORD '***' LOGIN"),
    ("alter role r password e'a\\'b\\\\'", "alter role r password e'***'"),
    ("ALTER ROLE r PASSWORD'q1'", "ALTER ROLE r PASSWORD'***'"),
    ("x PASSWORD = 'eq'", "x PASSWORD = '***'"),
    ("x password ( 'pw' ) y", "x password ( '***' ) y"),
    # $$x$y$$ sets x$y; $q$a'b$q$ sets a'b
    ("ALTER ROLE r PASSWORD $$x$y$$", "ALTER ROLE r PASSWORD $$***$$"),
    ("ALTER ROLE r PASSWORD $q$a'b$q$ VALID UNTIL 'infinity'",
     "ALTER ROLE r PASSWORD $q$***$q$ VALID UNTIL 'infinity'"),
    # tags are case-sensitive and end only at the same tag: x$tag$y, x$aa$y
    ("ALTER ROLE r PASSWORD $Tag$x$tag$y$Tag$ LOGIN", "ALTER ROLE r PASSWORD $Tag$***$Tag$ LOGIN"),
    ("ALTER ROLE r PASSWORD $a$x$aa$y$a$", "ALTER ROLE r PASSWORD $a$***$a$"),
    ("ALTER ROLE r PASSWORD $_1$x$_1$", "ALTER ROLE r PASSWORD $_1$***$_1$"),
    ("ALTER ROLE r PASSWORD $\u00e9$x$\u00e9$", "ALTER ROLE r PASSWORD $\u00e9$***$\u00e9$"),
    # U& constants, with and without UESCAPE: dat
    ("ALTER ROLE r PASSWORD U&'d\\0061t'", "ALTER ROLE r PASSWORD U&'***'"),
    ("ALTER ROLE r PASSWORD u&'d!0061t' UESCAPE '!'", "ALTER ROLE r PASSWORD u&'***' UESCAPE '!'"),
    # parts joined across a line break: abcd, a'b'c, abc
    ("ALTER ROLE r PASSWORD 'ab'\n  'cd' LOGIN", "ALTER ROLE r PASSWORD '***' LOGIN"),
    ("ALTER ROLE r PASSWORD 'ab'\r'cd'", "ALTER ROLE r PASSWORD '***'"),
    ("ALTER ROLE r PASSWORD E'a\\'b' -- c\n -- d\n'\\'c'", "ALTER ROLE r PASSWORD E'***'"),
    ("ALTER ROLE r PASSWORD U&'a!0062'\n'!0063' UESCAPE '!'",
     "ALTER ROLE r PASSWORD U&'***' UESCAPE '!'"),
    # comments between the keyword and the constant
    ("ALTER ROLE r PASSWORD /* c */ 'cc'", "ALTER ROLE r PASSWORD /* c */ '***'"),
    ("ALTER ROLE r PASSWORD -- c\n'cc'", "ALTER ROLE r PASSWORD -- c\n'***'"),
    # never closed: the rest is hidden
    ("ALTER ROLE r PASSWORD $q$secret LOGIN", "ALTER ROLE r PASSWORD $q$***$q$"),
    ("ALTER ROLE r PASSWORD 'ab'\n'cd LOGIN", "ALTER ROLE r PASSWORD '***'"),
    # standard_conforming_strings off reads a'b and ab'cd: both readings hidden
    ("ALTER ROLE r PASSWORD 'a\\'b'", "ALTER ROLE r PASSWORD '***'"),
    ("ALTER ROLE r PASSWORD 'ab'\n'\\'cd' LOGIN", "ALTER ROLE r PASSWORD '***' LOGIN"),
    # off sets x' PASSWORD $abc$ ; on reads x\ and a constant opened by $abc$
    # never closed, whose tag is not shown as its closing
    (r"ALTER ROLE r PASSWORD 'x\' PASSWORD $abc$ '", "ALTER ROLE r PASSWORD '***"),
    # quotes in a dollar-quoted text, or after a number, do not shift the
    # reading of what follows
    ("SELECT $$it's$$; ALTER ROLE r PASSWORD 'pw'", "SELECT $$it's$$; ALTER ROLE r PASSWORD '***'"),
    ("SELECT 1$$ ' $$; ALTER ROLE r PASSWORD 'pw'",
     "SELECT 1$$ ' $$; ALTER ROLE r PASSWORD '***'"),
    # a clause commented out, including between joined parts
    ("SELECT 'a'\n-- PASSWORD 'old'\n'b'", "SELECT 'a'\n-- PASSWORD '***'\n'b'"),
    # nothing to hide
    ("SELECT 'password', \"PASSWORD 'y'\", password FROM t",
     "SELECT 'password', \"PASSWORD 'y'\", password FROM t"),
    ("SELECT mypassword 'x', password$$ FROM t", "SELECT mypassword 'x', password$$ FROM t"),
    # a user mapping's option "password" as a quoted name (PostgreSQL stored
    # password=pw); other quoted names stay
    ("CREATE USER MAPPING FOR r SERVER s OPTIONS (user 'u', \"password\" 'pw')",
     "CREATE USER MAPPING FOR r SERVER s OPTIONS (user 'u', \"password\" '***')"),
    ("SELECT \"passwords\" 'x', \"pass\"\"word\" 'y'", "SELECT \"passwords\" 'x', \"pass\"\"word\" 'y'"),
    # with client_encoding SJIS the server reads \x81\\ and \x81@ as one
    # character each, and closes $\xfa@$ at $\xee\xef$ (PostgreSQL set the
    # password pw): where constants end is unsure, all after PASSWORD is hidden
    ("SELECT E'\x81\\', 'x'; ALTER ROLE r PASSWORD 'pw'",
     "SELECT E'\x81\\', 'x'; ALTER ROLE r PASSWORD***"),
    ("SELECT $\xfa@$x$\xee\xef$, 'x'; ALTER ROLE r PASSWORD 'pw'",
     "SELECT $\xfa@$x$\xee\xef$, 'x'; ALTER ROLE r PASSWORD***"),
    ("ALTER ROLE r PASSWORD $\xfa@$pw$\xee\xef$ LOGIN", "ALTER ROLE r PASSWORD***"),
    ("SELECT $\xee\xef$x$\xfa@$, 'x'; ALTER ROLE r PASSWORD 'pw'",
     "SELECT $\xee\xef$x$\xfa@$, 'x'; ALTER ROLE r PASSWORD***"),
    # lead characters that take no ASCII one leave the rest as it is
    ("ALTER ROLE jos\u00e9 PASSWORD 'pw' VALID UNTIL 'infinity'",
     "ALTER ROLE jos\u00e9 PASSWORD '***' VALID UNTIL 'infinity'"),
]


# (statement, as logged, the password PostgreSQL 15 sets when it runs the
# statement with a role r): clauses inside constants that hold SQL which is
# run, at any depth, with the quotes of each level doubled or escaped
NESTED = [
    ("DO $$BEGIN ALTER ROLE r LOGIN PASSWORD 'x'; END$$",
     "DO $$BEGIN ALTER ROLE r LOGIN PASSWORD '***'; END$$", "x"),
    ("DO $$BEGIN EXECUTE 'ALTER ROLE r PASSWORD ''x'''; END$$",
     "DO $$BEGIN EXECUTE 'ALTER ROLE r PASSWORD ''***'''; END$$", "x"),
    ("DO 'BEGIN EXECUTE ''ALTER ROLE r PASSWORD ''''a''''''''b''''''; END'",
     "DO 'BEGIN EXECUTE ''ALTER ROLE r PASSWORD ''''***''''''; END'", "a'b"),
    (r"DO E'BEGIN EXECUTE E\'ALTER ROLE r PASSWORD \\\'x\\\'\'; END'",
     r"DO E'BEGIN EXECUTE E\'ALTER ROLE r PASSWORD \\\'***\\\'\'; END'", "x"),
    # the keyword and the quotes spelt by escapes
    (r"DO E'BEGIN EXECUTE E\'ALTER ROLE r \\x50ASSWORD \\u0027pw\\047\'; END'",
     r"DO E'BEGIN EXECUTE E\'ALTER ROLE r \\x50ASSWORD \\u0027***\\047\'; END'", "pw"),
    ("DO U&'BEGIN EXECUTE !0027ALTER ROLE r PASSWORD !0027!0027pw!0027!0027!0027; END' UESCAPE '!'",
     "DO U&'BEGIN EXECUTE !0027ALTER ROLE r PASSWORD !0027!0027***!0027!0027!0027; END' UESCAPE '!'",
     "pw"),
    ("DO $a$BEGIN EXECUTE $b$ALTER ROLE r PASSWORD $$y$$$b$; END$a$",
     "DO $a$BEGIN EXECUTE $b$ALTER ROLE r PASSWORD $$***$$$b$; END$a$", "y"),
    # the value filled in by format() or joined on after the constant that
    # holds the clause: the rest of the statement is hidden
    ("DO $$BEGIN EXECUTE format('ALTER ROLE r PASSWORD %L', 'pw'); END$$",
     "DO $$BEGIN EXECUTE format('ALTER ROLE r PASSWORD ***", "pw"),
    ("DO $$BEGIN EXECUTE format('ALTER ROLE r PASSWORD ''%s''', 'pw'); END$$",
     "DO $$BEGIN EXECUTE format('ALTER ROLE r PASSWORD ''***", "pw"),
    ("DO $$BEGIN EXECUTE 'ALTER ROLE r PASSWORD ' || quote_literal('pw'); END$$",
     "DO $$BEGIN EXECUTE 'ALTER ROLE r PASSWORD ***", "pw"),
    ("DO $$BEGIN EXECUTE 'ALTER ROLE r PASSWORD ''' || 'pw' || ''''; END$$",
     "DO $$BEGIN EXECUTE 'ALTER ROLE r PASSWORD ''***", "pw"),
    ("DO $$BEGIN NULL; -- ALTER ROLE r PASSWORD 'old'\nALTER ROLE r PASSWORD 'x'; END$$",
     "DO $$BEGIN NULL; -- ALTER ROLE r PASSWORD '***'\nALTER ROLE r PASSWORD '***'; END$$", "x"),
]

# (statement, as logged): the rest of a constant after a clause never closed
# in it; a constant inside seven others hidden whole, inside six read
NESTED_EDGES = [
    ("SELECT 'PASSWORD ''x', 1", "SELECT 'PASSWORD ''***''', 1"),
    ("SELECT $a$$b$$c$$d$$e$$f$$g$'x'$g$$f$$e$$d$$c$$b$$a$",
     "SELECT $a$$b$$c$$d$$e$$f$$g$'***'$g$$f$$e$$d$$c$$b$$a$"),
    ("SELECT $a$$b$$c$$d$$e$$f$'x'$f$$e$$d$$c$$b$$a$",
     "SELECT $a$$b$$c$$d$$e$$f$'x'$f$$e$$d$$c$$b$$a$"),
]

# (statement, as logged): passwords of connection strings as libpq reads them
CONNECTION_STRINGS = [
    ("CREATE SUBSCRIPTION s CONNECTION 'host=h password=se-cret dbname=d' PUBLICATION p",
     "CREATE SUBSCRIPTION s CONNECTION 'host=h password=*** dbname=d' PUBLICATION p"),
    (r"SELECT dblink_connect('c', 'dbname=d password = ''a b\'' c'' user=u')",
     r"SELECT dblink_connect('c', 'dbname=d password = ''***'' user=u')"),
    (r"SELECT dblink_connect('host=h sslpassword=k1 password=a\ b')",
     r"SELECT dblink_connect('host=h sslpassword=*** password=***')"),
    ("SELECT dblink_connect('postgresql://u:se%40cret@h:5432/d?sslmode=require')",
     "SELECT dblink_connect('postgresql://u:***@h:5432/d?sslmode=require')"),
    ("SELECT dblink_connect('postgres://h/d?user=u&password=pw')",
     "SELECT dblink_connect('postgres://h/d?user=u&password=***')"),
    ("SELECT dblink_connect('postgresql:///d?pass%77ord=pw')",
     "SELECT dblink_connect('postgresql:///d?pass%77ord=***')"),
    # the body of a DO block reads the value on to the next blank
    ("DO $$BEGIN PERFORM dblink_connect('password=pw'); END$$",
     "DO $$BEGIN PERFORM dblink_connect('password=*** END$$"),
    ("SELECT 'password', 'postgresql://h:5432/d', 'a password is needed'",
     "SELECT 'password', 'postgresql://h:5432/d', 'a password is needed'"),
]

class PasswordClauseMask(unittest.TestCase):
    def test_every_form_of_constant_is_masked(self):
        for statement, logged in FORMS:
            with self.subTest(statement=statement):
                self.assertEqual(mask_statement(statement), logged)

    def test_clauses_inside_constants_are_masked(self):
        rows = [(statement, logged) for statement, logged, _ in NESTED]
        for statement, logged in rows + NESTED_EDGES:
            with self.subTest(statement=statement):
                self.assertEqual(mask_statement(statement), logged)

    def test_connection_string_passwords_are_masked(self):
        for statement, logged in CONNECTION_STRINGS:
            with self.subTest(statement=statement):
                self.assertEqual(mask_statement(statement), logged)


def _read_env_file(path):
    with open(path) as handle:
        return dict(line.strip().split("=", 1) for line in handle
                    if line.strip() and not line.startswith("#"))


@unittest.skipUnless(os.environ.get("OXLEN_PG_ENV"), "needs the PostgreSQL fixture")
class NestedFormsRunOnPostgreSQL(unittest.TestCase):
    """Each statement of NESTED is real SQL: PostgreSQL sets the password its
    row names (kept as the MD5 of the password and the role's name)."""

    ROLE = "oxlen_reqlog_r"

    def psql(self, sql):
        env = dict(os.environ, **_read_env_file(os.environ["OXLEN_PG_ENV"]))
        done = subprocess.run(["/usr/bin/psql", "-X", "-A", "-t", "-q", "-v", "ON_ERROR_STOP=1"],
                              input=sql, env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.strip()

    def test_each_statement_sets_its_password(self):
        self.psql("DROP ROLE IF EXISTS %s; CREATE ROLE %s;" % (self.ROLE, self.ROLE))
        self.addCleanup(self.psql, "DROP ROLE IF EXISTS %s;" % self.ROLE)
        for statement, _, password in NESTED:
            with self.subTest(statement=statement):
                stored = self.psql(
                    "SET password_encryption = 'md5';\nALTER ROLE %s PASSWORD NULL;\n%s;\n"
                    "SELECT rolpassword FROM pg_authid WHERE rolname = '%s';"
                    % (self.ROLE, statement.replace(" r ", " %s " % self.ROLE), self.ROLE))
                expected = hashlib.md5((password + self.ROLE).encode()).hexdigest()
                self.assertEqual(stored, "md5" + expected)


if __name__ == "__main__":
    unittest.main()

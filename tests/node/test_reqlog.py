"""The request log's mask of PASSWORD clauses: every string constant that
PostgreSQL 15 accepts after PASSWORD (each form below was run as
ALTER ROLE ... PASSWORD against the server, which set the password shown in
the comment) is hidden, and nothing else of the statement changes."""

import os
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
    # quotes in a dollar-quoted text, or after a number, do not shift the
    # reading of what follows
    ("SELECT $$it's$$; ALTER ROLE r PASSWORD 'pw'", "SELECT $$it's$$; ALTER ROLE r PASSWORD '***'"),
    ("SELECT 1$$ ' $$; ALTER ROLE r PASSWORD 'pw'",
     "SELECT 1$$ ' $$; ALTER ROLE r PASSWORD '***'"),
    # a clause commented out, including between joined parts
    ("SELECT 'a'\n-- PASSWORD 'old'\n'b'", "SELECT 'a'\n-- PASSWORD '***'\n'b'"),
    # nothing to hide
    ("SELECT $$PASSWORD 'x'$$, 'password', \"PASSWORD 'y'\", password FROM t",
     "SELECT $$PASSWORD 'x'$$, 'password', \"PASSWORD 'y'\", password FROM t"),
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


class PasswordClauseMask(unittest.TestCase):
    def test_every_form_of_constant_is_masked(self):
        for statement, logged in FORMS:
            with self.subTest(statement=statement):
                self.assertEqual(mask_statement(statement), logged)


if __name__ == "__main__":
    unittest.main()

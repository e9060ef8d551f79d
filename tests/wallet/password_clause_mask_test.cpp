// Passwords inside SQL text are hidden for dumps; the rest of the text stays.
#include "common/wallet/password_clause_mask.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(PasswordClauseMaskTest, QuotedTextAfterPasswordIsMasked) {
    struct Case {
        std::string sql;
        std::string shown;
    } cases[] = {
        {"ALTER USER u WITH PASSWORD ( 'hunter2' )", "ALTER USER u WITH PASSWORD ( '********' )"},
        {"create user u password('x')", "create user u password('********')"},
        {"CREATE USER u PASSWORD 'a-very-long-password-indeed'",
         "CREATE USER u PASSWORD '********'"},
        {"x PassWord\n(\t'p' ) y", "x PassWord\n(\t'********' ) y"},
        // A doubled quote is part of the text, not its end.
        {"PASSWORD 'it''s' AND more", "PASSWORD '********' AND more"},
        // Every clause, not only the first.
        {"A PASSWORD ('one') B PASSWORD ('two')",
         "A PASSWORD ('********') B PASSWORD ('********')"},
        // An unclosed quote hides the rest.
        {"PASSWORD ( 'secret and more", "PASSWORD ( '********'"},
        // A reference before substitution is hidden the same way.
        {"PASSWORD ( '$qvwallet(db)' )", "PASSWORD ( '********' )"},
        // Nothing to hide.
        {"SELECT 'password' FROM t", "SELECT 'password' FROM t"},
        {R"(SELECT 'x password ''y''' AS "password 'z'")",
         R"(SELECT 'x password ''y''' AS "password 'z'")"},
        {"SELECT 'a', 'b' FROM t WHERE c = 'PASSWORD' OR PASSWORD 'p'",
         "SELECT 'a', 'b' FROM t WHERE c = 'PASSWORD' OR PASSWORD '********'"},
        {"SELECT password FROM users WHERE id = 1", "SELECT password FROM users WHERE id = 1"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(c.shown, oxlen::maskPasswordClauses(c.sql));
    }
}

} // namespace

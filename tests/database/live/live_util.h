// Helpers of the live tests: the default cluster's queen, and psql runs on
// the fixture cluster whose output is the independent expectation.
#ifndef OXLEN_TESTS_DATABASE_LIVE_LIVE_UTIL_H
#define OXLEN_TESTS_DATABASE_LIVE_LIVE_UTIL_H

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/node_session_util.h"

namespace oxlen {
namespace live {

using e2e::commandOutput;
using e2e::envOr;
using e2e::FixtureNode;
using e2e::fixtureNode;
using e2e::kDatabase;
using e2e::kPassword;
using e2e::kUser;

// Runs `sql` (any text, quotes included) with psql from a file on the fixture
// cluster, in `database` (the fixture's own when empty); returns what psql
// prints unaligned without headers. `ok` false when psql fails.
inline std::string psqlScript(const std::string& sql, bool& ok, const std::string& database = "") {
    std::random_device random;
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("oxlen_live_" + std::to_string(random()) + ".sql");
    {
        std::ofstream out(file, std::ios::binary);
        out << sql;
    }
    const std::string env = envOr("OXLEN_PG_ENV", "");
    std::string command = "set -a; . '" + env + "'; psql -X -A -t -q -v ON_ERROR_STOP=1";
    if (!database.empty()) command += " -d " + database;
    command += " -f '" + file.string() + "' 2>/dev/null";
    std::string out = commandOutput(command, ok);
    std::filesystem::remove(file);
    return out;
}

// A database of one test on the fixture cluster, made from template0 under
// a name of its own, so that what the tests beside it create is not in its
// catalogue; pgEnv() is a copy of the fixture's pg.env that names it, for a
// node cluster. Dropped at destruction, any session still on it ended:
// destroy what uses it first.
class PrivateDatabase {
public:
    explicit PrivateDatabase(const std::string& prefix) {
        std::random_device random;
        name_ = prefix + "_" + std::to_string(random());
        bool made = false;
        psqlScript("CREATE DATABASE " + name_ + " TEMPLATE template0;", made);
        if (!made) {
            ADD_FAILURE() << "cannot create " << name_;
            return;
        }
        created_ = true;
        pgEnv_ = (std::filesystem::temp_directory_path() / (name_ + ".env")).string();
        std::ifstream in(envOr("OXLEN_PG_ENV", ""), std::ios::binary);
        std::ofstream out(pgEnv_, std::ios::binary);
        // The last PGDATABASE line is the one that counts.
        out << in.rdbuf() << "\nPGDATABASE=" << name_ << "\n";
        out.flush();
        ok_ = in.is_open() && out.good();
    }
    ~PrivateDatabase() {
        if (!pgEnv_.empty()) std::filesystem::remove(pgEnv_);
        if (!created_) return;
        bool dropped = false;
        psqlScript("DROP DATABASE " + name_ + " WITH (FORCE);", dropped);
        EXPECT_TRUE(dropped) << "cannot drop " << name_;
    }
    PrivateDatabase(const PrivateDatabase&) = delete;
    PrivateDatabase& operator=(const PrivateDatabase&) = delete;

    bool ok() const { return ok_; }
    const std::string& name() const { return name_; }
    const std::string& pgEnv() const { return pgEnv_; }

private:
    std::string name_;
    std::string pgEnv_;
    bool created_ = false;
    bool ok_ = false;
};

inline std::string hexDecode(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

inline std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

} // namespace live
} // namespace oxlen

#endif // OXLEN_TESTS_DATABASE_LIVE_LIVE_UTIL_H

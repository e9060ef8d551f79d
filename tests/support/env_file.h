// The NAME=value files the test fixtures leave for the tests (a node
// cluster's ready.env, the "pg" fixture's pg.env, the "kdc" fixture's
// kdc.env), read into a map.
#ifndef OXLEN_TESTS_SUPPORT_ENV_FILE_H
#define OXLEN_TESTS_SUPPORT_ENV_FILE_H

#include <fstream>
#include <istream>
#include <map>
#include <string>

namespace oxlen {
namespace testsupport {

// The name=value lines of `in` up to its end, split at the first '='; lines
// without one are skipped, and a later line wins over an earlier one of the
// same name.
inline std::map<std::string, std::string> envValues(std::istream& in) {
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
        std::string::size_type eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// envValues of the file at `path`; empty when it cannot be read.
inline std::map<std::string, std::string> readEnvFile(const std::string& path) {
    std::ifstream in(path);
    return envValues(in);
}

} // namespace testsupport
} // namespace oxlen

#endif // OXLEN_TESTS_SUPPORT_ENV_FILE_H

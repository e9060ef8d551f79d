// The Kerberos environment of the "kdc" test fixture, read from the file
// $OXLEN_KDC_ENV names (kdc.env: NAME=value lines), and scoped changes of
// environment variables, which the Kerberos library reads whenever it makes
// a new context.
#ifndef OXLEN_TESTS_SSO_KDC_ENVIRONMENT_H
#define OXLEN_TESTS_SSO_KDC_ENVIRONMENT_H

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/env_file.h"

namespace oxlen {
namespace test {

// name=value lines of kdc.env; empty when $OXLEN_KDC_ENV is unset or the
// file unreadable.
inline std::map<std::string, std::string> readKdcEnvironment() {
    const char* path = std::getenv("OXLEN_KDC_ENV");
    return path == nullptr ? std::map<std::string, std::string>() : testsupport::readEnvFile(path);
}

// Why single sign-on cannot log in as this process's user, "" when it can:
// the login names the user by its passwd entry, which a user id without one
// (a container started with `-u 12345`) lacks; its refusal then is tested as
// root by SsoAsAnotherUser.
inline std::string ssoLoginUnavailable() {
    std::vector<char> buffer(1 << 16);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr)
        return "";
    return "user id " + std::to_string(geteuid()) +
           " has no passwd entry: single sign-on has no user name to log in with";
}

// Sets a variable for the life of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const std::string& value) : name_(name) {
        const char* old = std::getenv(name.c_str());
        hadOld_ = old != nullptr;
        if (hadOld_) old_ = old;
        setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (hadOld_) {
            setenv(name_.c_str(), old_.c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::string old_;
    bool hadOld_ = false;
};

// Puts the Kerberos variables of kdc.env into the environment for the life
// of the object. ok() is false when the fixture's file is missing.
class KdcEnvironment {
public:
    KdcEnvironment() : values_(readKdcEnvironment()) {
        for (const char* name : {"KRB5_CONFIG", "KRB5CCNAME", "KRB5_KTNAME", "KRB5RCACHEDIR"}) {
            auto it = values_.find(name);
            if (it != values_.end()) {
                envs_.emplace(name, std::make_unique<ScopedEnv>(name, it->second));
            }
        }
    }
    bool ok() const { return values_.count("KRB5_CONFIG") != 0; }
    std::string value(const std::string& name) const {
        auto it = values_.find(name);
        return it == values_.end() ? std::string() : it->second;
    }

    // Writes a krb5.conf at `path` for the same realm whose KDC is on a
    // loopback port where nothing listens (port 1), for tests of an
    // unreachable KDC. Name a target no other test asks for with it, so that
    // no service ticket in the shared cache lets the library skip the KDC.
    void writeUnreachableKdcConfig(const std::string& path) const {
        writeKdcConfig(path, {"127.0.0.1:1"});
    }

    // Writes a krb5.conf at `path` for the same realm with the KDCs `kdcs`
    // ("host:port" each), which the library tries in turn.
    void writeKdcConfig(const std::string& path, const std::vector<std::string>& kdcs) const {
        const std::string realm = value("OXLEN_KDC_REALM");
        std::ofstream out(path);
        out << "[libdefaults]\n"
            << "    default_realm = " << realm << "\n"
            << "    dns_lookup_kdc = false\n"
            << "    dns_lookup_realm = false\n"
            << "    rdns = false\n"
            << "    udp_preference_limit = 1\n"
            << "[realms]\n"
            << "    " << realm << " = {\n";
        for (const std::string& kdc : kdcs) out << "        kdc = " << kdc << "\n";
        out << "    }\n";
    }

private:
    std::map<std::string, std::string> values_;
    std::map<std::string, std::unique_ptr<ScopedEnv>> envs_;
};

} // namespace test
} // namespace oxlen

#endif

// Single-sign-on login of a session end to end: MuleInterface against test
// nodes whose acceptor holds the service keys of the "kdc" fixture, with the
// user's tickets from that fixture's credential cache. The node's request
// log counts the authenticate RPCs that reached it.
//
// Every failing case asks for a service on a host of its own, so no service
// ticket that another test left in the shared cache lets it skip the KDC.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/mule/mule_interface.h"
#include "common/mule/sso_client_context.h"
#include "tests/node/node_cluster.h"
#include "tests/sso/kdc_environment.h"
#include "tests/sso/returns_within.h"
#include "tests/sso/silent_kdc.h"

namespace oxlen {
namespace mule {
namespace {

using test::KdcEnvironment;
using test::ScopedEnv;
using test::SilentKdcs;

const char kFailurePrefix[] = "Failed to initialize gss for authentication: ";
const char kMutualFailure[] =
    "The principal that received the authentication request is not the same as the one "
    "specified. This indicates a mutual authentication failure";

// Nodes that accept single sign-on: "sso" on 127.0.0.1 (service
// trelvane/127.0.0.1 in the keytab), "withhold" on 127.0.0.1 that keeps its
// reply token to itself, and two on addresses whose service the KDC does
// not know (127.0.0.2) or that no other test names (127.0.0.3, 127.0.0.4).
const char kCluster[] = R"({"nodes": [
    {"name": "sso", "address": "127.0.0.1", "sso": {}},
    {"name": "withhold", "role": "loader", "address": "127.0.0.1", "port": 0,
     "sso": {"withhold_reply_token": true}},
    {"name": "unknown", "role": "loader", "address": "127.0.0.2", "port": 0, "sso": {}},
    {"name": "lonely", "role": "loader", "address": "127.0.0.3", "port": 0, "sso": {}},
    {"name": "silent", "role": "loader", "address": "127.0.0.4", "port": 0, "sso": {}}]})";

class SsoLoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kdc_.ok()) << "the kdc fixture's environment ($OXLEN_KDC_ENV) is missing";
        cluster_ = std::make_unique<testnode::NodeCluster>(kCluster);
        ASSERT_TRUE(cluster_->started()) << cluster_->failure();
        dir_ = cluster_->stateDir();
    }

    Ptr<MuleInterface> session(const std::string& node, const std::string& host,
                               const std::string& gssPath = "") {
        Ptr<MuleInterface> s = MuleInterface::create(
            String(host), cluster_->port(node), nullptr,
            Ptr<SsoClientContext>(new SsoClientContext(String(gssPath))), false, nullptr);
        // A hang guard only.
        s->timeoutSecsIs(60);
        return s;
    }

    // Authenticate RPCs that reached `node`.
    int authenticateRpcs(const std::string& node) const {
        std::ifstream in(cluster_->requestLog());
        std::string line;
        int count = 0;
        while (std::getline(in, line)) {
            if (line.find("\"node\": \"" + node + "\"") != std::string::npos &&
                line.find("\"method\": 2,") != std::string::npos) {
                ++count;
            }
        }
        return count;
    }

    KdcEnvironment kdc_;
    std::unique_ptr<testnode::NodeCluster> cluster_;
    std::filesystem::path dir_;
};

TEST_F(SsoLoginTest, SucceedsInTwoAuthenticateRpcs) {
    Ptr<MuleInterface> s = session("sso", "127.0.0.1");
    Ptr<const queen::ClientsErrorInfo> result =
        s->authenticate("oxlen_test", "ignored-user", "ignored-password");
    ASSERT_FALSE(MuleInterface::hasError(result)) << result->errState()->errorMsg().c_str() << " / "
                                                  << result->errState()->sqlStateCode().c_str();
    EXPECT_TRUE(s->isConnected());
    EXPECT_EQ(2, authenticateRpcs("sso"));
    // Connected: a second authenticate presents nothing again.
    Ptr<const queen::ClientsErrorInfo> again = s->authenticate("oxlen_test", "x", "y");
    EXPECT_FALSE(MuleInterface::hasError(again));
    EXPECT_EQ(2, authenticateRpcs("sso"));
    s->disconnect();
}

TEST_F(SsoLoginTest, RefusedLogins) {
    const std::string missingCache = "FILE:" + (dir_ / "no_such_ccache").string();
    const std::filesystem::path deadKdcConf = dir_ / "dead_kdc.conf";
    kdc_.writeUnreachableKdcConfig(deadKdcConf.string());
    const std::string missingLibrary = (dir_ / "no_such_dir" / "libgssapi_krb5.so.2").string();

    struct Case {
        const char* name;
        std::string node;
        std::string host;
        std::string envName; // empty: no change
        std::string envValue;
        std::string gssPath;
        std::string message;
        int rpcs; // authenticate RPCs that reach the node
    } cases[] = {
        {"no credential cache", "sso", "127.0.0.1", "KRB5CCNAME", missingCache, "",
         std::string(kFailurePrefix) + "No credentials available.", 1},
        {"unknown service principal", "unknown", "127.0.0.2", "", "", "",
         std::string(kFailurePrefix) + "The target was not recognized.", 1},
        {"unreachable KDC", "lonely", "127.0.0.3", "KRB5_CONFIG", deadKdcConf.string(), "",
         std::string(kFailurePrefix) + "No authority could be contacted for authentication.", 1},
        // The server logs the client in but never proves who it is.
        {"reply token withheld", "withhold", "localhost", "", "", "",
         std::string(kFailurePrefix) + kMutualFailure, 2},
        // The path is checked only after the first round.
        {"GSS library path missing", "sso", "127.0.0.1", "", "", missingLibrary,
         "Specified GSS shared library path " + missingLibrary + " does not exist", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ScopedEnv> env;
        if (!c.envName.empty()) env = std::make_unique<ScopedEnv>(c.envName, c.envValue);
        const int before = authenticateRpcs(c.node);
        Ptr<MuleInterface> s = session(c.node, c.host, c.gssPath);
        Ptr<const queen::ClientsErrorInfo> result = s->authenticate("oxlen_test", "u", "p");
        ASSERT_TRUE(MuleInterface::hasError(result));
        EXPECT_EQ(c.message, std::string(result->errState()->errorMsg().c_str()));
        EXPECT_EQ("08006", std::string(result->errState()->sqlStateCode().c_str()));
        EXPECT_EQ(c.rpcs, authenticateRpcs(c.node) - before);
        EXPECT_FALSE(s->isConnected());
        s->disconnect();
    }
}

// The KDCs of the realm take the request for a service ticket and never
// answer; the library's own retries over all of them last far beyond a
// minute. The login's deadline covers its GSS steps too, so the login ends
// as one whose KDC cannot be reached. The deadline also covers the node's
// first login reply, which must come before it for the failure to be the
// KDC's: it needs a fraction of a second of the ten. The guard only tells
// "ended" from "hangs".
TEST_F(SsoLoginTest, DeadlineHoldsWhenTheKdcNeverAnswers) {
    // Never closed: closing them would wake the library call that was given
    // up on at once, while the test binary ends and tears the library down.
    static SilentKdcs* kdcs = new SilentKdcs(6);
    ASSERT_TRUE(kdcs->ok());
    const std::filesystem::path conf = dir_ / "silent_kdc.conf";
    kdc_.writeKdcConfig(conf.string(), kdcs->addresses());
    ScopedEnv config("KRB5_CONFIG", conf.string());

    // Filled by the guard's thread, which owns its session and outlives the
    // test if the login hangs.
    struct Outcome {
        bool failed = false;
        std::string message;
        std::string sqlState;
        bool connected = true;
    };
    auto outcome = std::make_shared<Outcome>();
    const uint16 port = cluster_->port("silent");
    ASSERT_TRUE(test::returnsWithin(std::chrono::seconds(60), [outcome, port]() {
        Ptr<MuleInterface> s =
            MuleInterface::create(String("127.0.0.4"), port, nullptr,
                                  Ptr<SsoClientContext>(new SsoClientContext("")), false, nullptr);
        s->timeoutSecsIs(10);
        Ptr<const queen::ClientsErrorInfo> result = s->authenticate("oxlen_test", "u", "p");
        outcome->failed = MuleInterface::hasError(result);
        if (outcome->failed) {
            outcome->message = result->errState()->errorMsg().c_str();
            outcome->sqlState = result->errState()->sqlStateCode().c_str();
        }
        outcome->connected = s->isConnected();
        s->disconnect();
    })) << "the login waited for the KDC past its deadline";
    ASSERT_TRUE(outcome->failed);
    EXPECT_EQ(std::string(kFailurePrefix) + "No authority could be contacted for authentication.",
              outcome->message);
    EXPECT_EQ("08006", outcome->sqlState);
    EXPECT_FALSE(outcome->connected);
    EXPECT_EQ(1, authenticateRpcs("silent"));
}

} // namespace
} // namespace mule
} // namespace oxlen

// Single-sign-on login of a session end to end: MuleInterface against test
// nodes whose acceptor holds the service keys of the "kdc" fixture, with the
// user's tickets from that fixture's credential cache. The node's request
// log counts the authenticate RPCs that reached it.
//
// Every failing case asks for a service on a host of its own, or uses a
// credential cache of its own, so no service ticket that another test left
// in the shared cache lets it skip the KDC.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "common/mule/mule_interface.h"
#include "common/mule/sso_client_context.h"
#include "tests/node/node_cluster.h"
#include "tests/sso/kdc_environment.h"
#include "tests/sso/late_kdc.h"
#include "tests/sso/returns_within.h"
#include "tests/sso/silent_kdc.h"
#include "tests/support/shell_quoted.h"

namespace oxlen {
namespace mule {
namespace {

using test::KdcEnvironment;
using test::LateKdc;
using test::ScopedEnv;
using test::SilentKdcs;
using testsupport::shellQuoted;

const char kFailurePrefix[] = "Failed to initialize gss for authentication: ";
const char kMutualFailure[] =
    "The principal that received the authentication request is not the same as the one "
    "specified. This indicates a mutual authentication failure";

// Nodes that accept single sign-on: "sso" on 127.0.0.1 (service
// trelvane/127.0.0.1 in the keytab), "withhold" on 127.0.0.1 that keeps its
// reply token to itself, two on addresses whose service the KDC does
// not know (127.0.0.2) or that no other test names (127.0.0.3, 127.0.0.4),
// and two on 127.0.0.1 that answer every round, or only the first, 1.2 s
// after its request.
const char kCluster[] = R"({"nodes": [
    {"name": "sso", "address": "127.0.0.1", "sso": {}},
    {"name": "withhold", "role": "loader", "address": "127.0.0.1", "port": 0,
     "sso": {"withhold_reply_token": true}},
    {"name": "unknown", "role": "loader", "address": "127.0.0.2", "port": 0, "sso": {}},
    {"name": "lonely", "role": "loader", "address": "127.0.0.3", "port": 0, "sso": {}},
    {"name": "silent", "role": "loader", "address": "127.0.0.4", "port": 0, "sso": {}},
    {"name": "late_rounds", "role": "loader", "address": "127.0.0.1", "port": 0, "sso": {},
     "faults": [{"name": "slow_reply", "seconds": 1.2, "method": 2}]},
    {"name": "late_first_round", "role": "loader", "address": "127.0.0.1", "port": 0, "sso": {},
     "faults": [{"name": "slow_reply", "seconds": 1.2, "method": 2, "round": 1}]}]})";

// Gets the user's ticket-granting ticket from the fixture's KDC into the
// credential cache `cache` (FILE:), which then holds no service ticket;
// kinit's output goes to `log`.
bool kinit(const KdcEnvironment& kdc, const std::string& cache, const std::string& log) {
    const std::string command =
        "printf '%s\\n' " + shellQuoted(kdc.value("OXLEN_KDC_PASSWORD")) +
        " | KRB5CCNAME=" + shellQuoted(cache) + " kinit " +
        shellQuoted(kdc.value("OXLEN_KDC_USER") + "@" + kdc.value("OXLEN_KDC_REALM")) + " >" +
        shellQuoted(log) + " 2>&1";
    return std::system(command.c_str()) == 0;
}

class SsoLoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::ssoLoginUnavailable().empty()) GTEST_SKIP() << test::ssoLoginUnavailable();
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

// The login's deadline covers the whole of it: its rounds and the KDC
// exchange of its single-sign-on step, each of which gets only what the
// waits before it have left. In each row two waits of one login take 1.2 s
// each against a deadline of 2 s: the node's reply to the first round, and
// then either its reply to the round that carries the token or the KDC's
// answer to the step, which a relay holds back until 1.2 s after it came
// (after the request, that is). Each wait alone is within 2 s: a login that
// gave the later one the whole deadline again would get through its rounds,
// or get the ticket and then fail only at the token round. The user's cache
// is one of the test's own, with no service ticket, so that the step must
// ask the KDC. The delays are the node's and the relay's own, counted from
// the request they answer, so on any machine the second one ends after the
// deadline; a slower machine only fails sooner.
TEST_F(SsoLoginTest, TheRoundsAndTheKdcExchangeShareOneDeadline) {
    const std::string cache = "FILE:" + (dir_ / "deadline_ccache").string();
    const std::string kinitLog = (dir_ / "kinit.out").string();
    const std::filesystem::path relayConf = dir_ / "late_kdc.conf";
    struct Case {
        const char* name;
        std::string node;
        bool lateKdc;
        std::string message;
    } cases[] = {
        {"token round", "late_rounds", false, "Http Timeout"},
        {"KDC exchange", "late_first_round", true,
         std::string(kFailurePrefix) + "No authority could be contacted for authentication."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove((dir_ / "deadline_ccache").c_str());
        ASSERT_TRUE(kinit(kdc_, cache, kinitLog));
        ScopedEnv ccache("KRB5CCNAME", cache);
        std::unique_ptr<LateKdc> late;
        std::unique_ptr<ScopedEnv> config;
        if (c.lateKdc) {
            auto firstAsked = std::make_shared<std::chrono::steady_clock::time_point>();
            late = std::make_unique<LateKdc>(
                static_cast<uint16_t>(std::stoi(kdc_.value("OXLEN_KDC_PORT"))), [firstAsked]() {
                    const auto now = std::chrono::steady_clock::now();
                    if (*firstAsked == std::chrono::steady_clock::time_point()) *firstAsked = now;
                    return now - *firstAsked >= std::chrono::milliseconds(1200);
                });
            ASSERT_TRUE(late->ok());
            kdc_.writeKdcConfig(relayConf.string(), {late->address()});
            config = std::make_unique<ScopedEnv>("KRB5_CONFIG", relayConf.string());
        }
        const int before = authenticateRpcs(c.node);
        Ptr<MuleInterface> s = session(c.node, "127.0.0.1");
        s->timeoutSecsIs(2);
        Ptr<const queen::ClientsErrorInfo> result = s->authenticate("oxlen_test", "u", "p");
        const bool failed = MuleInterface::hasError(result);
        EXPECT_TRUE(failed) << "the login got through";
        if (failed) {
            EXPECT_EQ(c.message, std::string(result->errState()->errorMsg().c_str()));
            EXPECT_EQ("08006", std::string(result->errState()->sqlStateCode().c_str()));
        }
        EXPECT_FALSE(s->isConnected());
        s->disconnect();
        if (late) {
            EXPECT_EQ(1, authenticateRpcs(c.node) - before) << "a token was sent";
            // The library call that the login gave up on gets its answer
            // before the relay goes. A guard only: the relay lets it go
            // 1.2 s after it came.
            for (int i = 0; i < 6000 && late->heldAnswers() < 1; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_GE(late->heldAnswers(), 1) << "the step never asked the KDC";
        } else {
            EXPECT_EQ(2, authenticateRpcs(c.node) - before);
        }
    }
}

} // namespace
} // namespace mule
} // namespace oxlen

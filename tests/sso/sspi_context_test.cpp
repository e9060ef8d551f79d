// The single-sign-on security context against a real KDC (the "kdc"
// fixture), with an in-process acceptor holding the service keys.
#include "common/mule/sspi_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "tests/sso/gss_acceptor.h"
#include "tests/sso/kdc_environment.h"
#include "tests/sso/late_kdc.h"
#include "tests/sso/returns_within.h"
#include "tests/sso/silent_kdc.h"
#include "tests/sso/sspi_fixture.h"

namespace oxlen {
namespace mule {
namespace {

using test::GssAcceptor;
using test::KdcEnvironment;
using test::ScopedEnv;
using test::SilentKdcs;

const char kMutualFailure[] =
    "The principal that received the authentication request is not the same as the one "
    "specified. This indicates a mutual authentication failure";

TEST(SspiStatusTextTest, ExactValues) {
    struct Case {
        uint32_t status;
        const char* text;
    } cases[] = {
        {0, "No error."},
        {0x80090300u, "Insufficient memory."},
        {0x80090301u, "Invalid handle."},
        {0x80090302u, "Invalid context attribute specified"},
        {0x80090303u, "The target was not recognized."},
        {0x80090304u, "Internal error."},
        {0x80090305u, "Security package not found."},
        {0x80090306u, "Insufficient permissions."},
        {0x80090308u, "Invalid token."},
        {0x8009030Cu, "Logon failed"},
        {0x8009030Du, "Unknown credentials."},
        {0x8009030Eu, "No credentials available."},
        {0x80090311u, "No authority could be contacted for authentication."},
        {0x80090322u, kMutualFailure},
        // Success codes other than 0 and codes between entries are unknown.
        {0x00090312u, "Unknown error."},
        {0x80090307u, "Unknown error."},
        {0x8009030Fu, "Unknown error."},
        {0xFFFFFFFFu, "Unknown error."},
        {1, "Unknown error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_STREQ(c.text, sspiStatusText(static_cast<int>(c.status)));
    }
}

class SspiContextTest : public SspiFixture {
protected:
    // Runs the client's first step (within `msecs`, 0: no limit) and hands
    // its token to the acceptor; returns the acceptor's reply.
    std::string firstRound(GssAcceptor& acceptor, int msecs = 0) {
        EXPECT_EQ(0, sspiNextTokenWithin(&ctx_, msecs)) << errorText();
        EXPECT_EQ(1, ctx_.tokenToSend);
        EXPECT_GT(ctx_.outputLength, 0u);
        std::string reply, error;
        EXPECT_TRUE(acceptor.accept(std::string(ctx_.outputToken, ctx_.outputLength), reply, error))
            << error;
        return reply;
    }

    std::string errorText() const { return ctx_.errorText ? ctx_.errorText : "(null)"; }
};

TEST_F(SspiContextTest, TargetIsServiceClassSlashHostAsGiven) {
    struct Case {
        const char* serviceClass;
        const char* host;
        const char* target;
    } cases[] = {
        {nullptr, "127.0.0.1", "trelvane/127.0.0.1"},
        {nullptr, "Node-1.Example.COM", "trelvane/Node-1.Example.COM"},
        {"svc", "localhost", "svc/localhost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        ASSERT_EQ(0, sspiInitContext(&ctx_, c.serviceClass, c.host)) << errorText();
        EXPECT_STREQ(c.target, ctx_.targetName);
        EXPECT_EQ(1, ctx_.tokenToSend);
        EXPECT_EQ(0, ctx_.contextStarted);
        EXPECT_EQ(0u, ctx_.outputLength);
        EXPECT_EQ(nullptr, ctx_.context);
        EXPECT_EQ(nullptr, ctx_.errorText);
        sspiFreeContext(&ctx_);
    }
}

TEST_F(SspiContextTest, MutualAuthenticationCompletesInOneRoundTrip) {
    // Without a limit the steps run on the caller's thread; with one on a
    // worker, which must hand the credentials and the context back.
    for (int msecs : {0, 60000}) {
        SCOPED_TRACE(msecs);
        ASSERT_EQ(0, sspiInitContext(&ctx_, nullptr, "127.0.0.1")) << errorText();
        GssAcceptor acceptor;
        std::string reply = firstRound(acceptor, msecs);
        ASSERT_TRUE(acceptor.complete());
        EXPECT_EQ(kdc_.value("OXLEN_KDC_USER") + "@" + kdc_.value("OXLEN_KDC_REALM"),
                  acceptor.clientName());
        ASSERT_FALSE(reply.empty()) << "the acceptor must answer a mutual request with a token";
        EXPECT_EQ(1, ctx_.contextStarted);
        EXPECT_NE(nullptr, ctx_.context);
        EXPECT_NE(nullptr, ctx_.credentials);
        EXPECT_EQ(0, ctx_.mutualAuthenticated);

        uint32_t firstLength = ctx_.outputLength;
        ctx_.inputToken = reply.data();
        ctx_.inputLength = static_cast<uint32_t>(reply.size());
        ASSERT_EQ(0, sspiNextTokenWithin(&ctx_, msecs)) << errorText();
        EXPECT_EQ(0, ctx_.tokenToSend);
        // A step without a token keeps the earlier one held.
        EXPECT_EQ(firstLength, ctx_.outputLength);
        EXPECT_NE(nullptr, ctx_.outputToken);
        EXPECT_EQ(1, ctx_.mutualAuthenticated);
        EXPECT_EQ(0, sspiRequireEstablished(&ctx_));
        EXPECT_EQ(nullptr, ctx_.errorText);
        sspiFreeContext(&ctx_);
    }
}

// The server accepted the client but never sent its own token: the client
// has not verified the server, so the login must not count.
TEST_F(SspiContextTest, ReplyTokenWithheldIsRefused) {
    ASSERT_EQ(0, sspiInitContext(&ctx_, nullptr, "127.0.0.1")) << errorText();
    GssAcceptor acceptor;
    firstRound(acceptor);
    ASSERT_TRUE(acceptor.complete());
    EXPECT_EQ(-1, sspiRequireEstablished(&ctx_));
    EXPECT_EQ(kMutualFailure, errorText());
}

TEST_F(SspiContextTest, CorruptReplyTokenFailsTheStepAndKeepsTheRecord) {
    ASSERT_EQ(0, sspiInitContext(&ctx_, nullptr, "localhost")) << errorText();
    GssAcceptor acceptor;
    std::string reply = firstRound(acceptor);
    ASSERT_FALSE(reply.empty());
    reply[reply.size() / 2] ^= 0x5a;
    reply[reply.size() - 3] ^= 0x5a;
    void* context = ctx_.context;
    uint32_t outputLength = ctx_.outputLength;
    ctx_.inputToken = reply.data();
    ctx_.inputLength = static_cast<uint32_t>(reply.size());
    EXPECT_EQ(-1, sspiNextToken(&ctx_));
    EXPECT_EQ("Invalid token.", errorText());
    EXPECT_EQ(context, ctx_.context);
    EXPECT_EQ(outputLength, ctx_.outputLength);
    EXPECT_EQ(1, ctx_.tokenToSend);
    EXPECT_EQ(-1, sspiRequireEstablished(&ctx_));
}

TEST_F(SspiContextTest, NoCredentialCache) {
    ScopedEnv cache("KRB5CCNAME", "FILE:" + (dir_ / "missing_ccache").string());
    int rc = sspiInitContext(&ctx_, nullptr, "127.0.0.1");
    // The library may find the cache missing when the credentials are
    // acquired or only at the first step; either way the text is the same.
    if (rc == 0) rc = sspiNextToken(&ctx_);
    EXPECT_EQ(-1, rc);
    EXPECT_EQ("No credentials available.", errorText());
    EXPECT_EQ(0, ctx_.contextStarted);
    EXPECT_EQ(nullptr, ctx_.context);
}

TEST_F(SspiContextTest, UnknownServicePrincipal) {
    ASSERT_EQ(0, sspiInitContext(&ctx_, nullptr, "no-such-node.trelvane.test")) << errorText();
    EXPECT_EQ(-1, sspiNextToken(&ctx_));
    EXPECT_EQ("The target was not recognized.", errorText());
    EXPECT_EQ(0, ctx_.contextStarted);
    EXPECT_EQ(nullptr, ctx_.context);
    EXPECT_EQ(0u, ctx_.outputLength);
}

TEST_F(SspiContextTest, UnreachableKdc) {
    // Same realm and tickets, but the KDC is named on a loopback port where
    // nothing listens (port 1). The target is one no other test asks for,
    // so no service ticket for it can be in the shared cache.
    std::filesystem::path conf = dir_ / "krb5.conf";
    kdc_.writeUnreachableKdcConfig(conf.string());
    ScopedEnv config("KRB5_CONFIG", conf.string());
    ASSERT_EQ(0, sspiInitContext(&ctx_, nullptr, "unreachable.trelvane.test")) << errorText();
    EXPECT_EQ(-1, sspiNextToken(&ctx_));
    EXPECT_EQ("No authority could be contacted for authentication.", errorText());
}

// A KDC that takes the request and never answers holds the library for as
// long as its retries over every KDC of the realm last (far beyond a
// minute here); a step with a limit gives up at the limit and reports the
// KDC as unreachable. The guard only tells "ended" from "hangs".
TEST_F(SspiContextTest, StepWithALimitEndsWhenTheKdcNeverAnswers) {
    // Never closed: closing them would wake the library call that was given
    // up on at once, while the test binary ends and tears the library down.
    static SilentKdcs* kdcs = new SilentKdcs(6);
    ASSERT_TRUE(kdcs->ok());
    std::filesystem::path conf = dir_ / "krb5.conf";
    kdc_.writeKdcConfig(conf.string(), kdcs->addresses());
    ScopedEnv config("KRB5_CONFIG", conf.string());

    // Shared with the guard's thread, which outlives the test if the step
    // hangs.
    struct Step {
        SspiContext ctx{};
        int rc = 0;
    };
    auto step = std::make_shared<Step>();
    ASSERT_EQ(0, sspiInitContext(&step->ctx, nullptr, "silent.trelvane.test"));
    ASSERT_TRUE(test::returnsWithin(std::chrono::seconds(60), [step]() {
        step->rc = sspiNextTokenWithin(&step->ctx, 2000);
    })) << "the step waited for the KDC past its limit";
    EXPECT_EQ(-1, step->rc);
    EXPECT_STREQ("No authority could be contacted for authentication.", step->ctx.errorText);
    EXPECT_EQ(0, step->ctx.contextStarted);
    EXPECT_EQ(0u, step->ctx.outputLength);
    // The abandoned library call still uses them; it releases them itself.
    EXPECT_EQ(nullptr, step->ctx.credentials);
    EXPECT_EQ(nullptr, step->ctx.context);
    sspiFreeContext(&step->ctx);
}

// The threads of this process.
long threadCount() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return std::distance(begin(tasks), end(tasks));
}

// Gives up on a step whose KDC answer is held back, then ends the process
// with status 3: with `answered`, once the answer has come and every thread
// the step started has ended, else at once. The exit handler that reports
// is registered before any step with a limit starts, or, with
// `handlerAfterAStep`, after one that ended in time, as a library may
// register one during its first steps. Other statuses tell what went wrong
// before that.
[[noreturn]] void exitAfterAStepGivenUpOn(const KdcEnvironment& kdc,
                                          const std::filesystem::path& dir, bool answered,
                                          bool handlerAfterAStep = false) {
    if (handlerAfterAStep) {
        // The fixture's KDC answers at once; the minute is a hang guard only.
        SspiContext first{};
        if (sspiInitContext(&first, nullptr, "127.0.0.1") != 0) std::_Exit(15);
        if (sspiNextTokenWithin(&first, 60000) != 0) std::_Exit(16);
        sspiFreeContext(&first);
    }
    std::atexit(reportExitHandlers);
    // A cache of its own, with no service ticket: the step has to ask the KDC.
    const std::string cache = "FILE:" + (dir / "ccache").string();
    const std::string kinit = "printf '%s\\n' '" + kdc.value("OXLEN_KDC_PASSWORD") +
                              "' | KRB5CCNAME=" + cache + " kinit " + kdc.value("OXLEN_KDC_USER") +
                              "@" + kdc.value("OXLEN_KDC_REALM") + " >/dev/null 2>&1";
    if (std::system(kinit.c_str()) != 0) std::_Exit(10);
    // The process ends with them.
    static std::atomic<bool> due{false};
    static test::LateKdc* late = new test::LateKdc(
        static_cast<uint16_t>(std::stoi(kdc.value("OXLEN_KDC_PORT"))), []() { return due.load(); });
    if (!late->ok()) std::_Exit(11);
    const std::filesystem::path conf = dir / "krb5.conf";
    kdc.writeKdcConfig(conf.string(), {late->address()});
    ScopedEnv config("KRB5_CONFIG", conf.string());
    ScopedEnv credentials("KRB5CCNAME", cache);

    const long before = threadCount();
    SspiContext ctx{};
    if (sspiInitContext(&ctx, nullptr, "127.0.0.1") != 0) std::_Exit(12);
    // The answer is held back until `due`: the step is given up on whatever
    // its limit.
    if (sspiNextTokenWithin(&ctx, 100) != -1) std::_Exit(13);
    if (answered) {
        due = true;
        // The step's worker and the relay's threads for its requests end once
        // the answer is in; the minute is only a hang guard.
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (threadCount() > before) {
            if (std::chrono::steady_clock::now() > guard) std::_Exit(14);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::exit(3);
}

// The library's finalizers must not run while a step given up on may still
// be inside the library, nor while its thread is still ending; once it has
// ended, the process ends as any other (the exit handlers run, a
// sanitizer's leak check among them). Either way the status is kept.
TEST_F(SspiContextTest, ExitAfterAStepGivenUpOn) {
    // A process of its own for each case: a step given up on by an earlier
    // test of this process would still be inside the library.
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(exitAfterAStepGivenUpOn(kdc_, dir_, true), testing::ExitedWithCode(3),
                "^exit handlers ran\n$");
    EXPECT_EXIT(exitAfterAStepGivenUpOn(kdc_, dir_, false), testing::ExitedWithCode(3), "^$");
    EXPECT_EXIT(exitAfterAStepGivenUpOn(kdc_, dir_, false, true), testing::ExitedWithCode(3), "^$");
}

// Ends the process with status 3 after a step with a limit that the KDC
// answered in time. Other statuses tell what went wrong before that.
[[noreturn]] void exitAfterAStepThatEndedInTime() {
    std::atexit(reportExitHandlers);
    SspiContext ctx{};
    if (sspiInitContext(&ctx, nullptr, "127.0.0.1") != 0) std::_Exit(10);
    // The fixture's KDC answers at once; the minute is a hang guard only.
    if (sspiNextTokenWithin(&ctx, 60000) != 0) std::_Exit(11);
    sspiFreeContext(&ctx);
    std::exit(3);
}

// Whatever is made ready for the exit before a step with a limit starts,
// a step that ended in time leaves the exit as any other.
TEST_F(SspiContextTest, ExitAfterAStepThatEndedInTime) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(exitAfterAStepThatEndedInTime(), testing::ExitedWithCode(3),
                "^exit handlers ran\n$");
}

TEST_F(SspiContextTest, StepAfterItsLimitFailsWithoutTheLibrary) {
    ASSERT_EQ(0, sspiInitContext(&ctx_, nullptr, "127.0.0.1")) << errorText();
    EXPECT_EQ(-1, sspiNextTokenWithin(&ctx_, -1));
    EXPECT_EQ("No authority could be contacted for authentication.", errorText());
    EXPECT_EQ(0, ctx_.contextStarted);
    EXPECT_EQ(nullptr, ctx_.context);
    EXPECT_NE(nullptr, ctx_.credentials);
}

TEST_F(SspiContextTest, FreeIsSafeAfterFailedInitAndTwice) {
    ScopedEnv cache("KRB5CCNAME", "FILE:" + (dir_ / "missing_ccache").string());
    if (sspiInitContext(&ctx_, nullptr, "127.0.0.1") == 0) {
        EXPECT_EQ(-1, sspiNextToken(&ctx_));
    }
    ASSERT_NE(nullptr, ctx_.errorText);
    sspiFreeContext(&ctx_);
    EXPECT_EQ(nullptr, ctx_.errorText);
    EXPECT_EQ(nullptr, ctx_.targetName);
    EXPECT_EQ(nullptr, ctx_.credentials);
    EXPECT_EQ(nullptr, ctx_.context);
    sspiFreeContext(&ctx_);
}

} // namespace
} // namespace mule
} // namespace oxlen

// The single-sign-on security context when memory runs out, against the
// "kdc" fixture. A program of its own: refusing_new.cpp replaces the global
// operator new, which hides from a sanitizer which form allocated a block.
#include "common/mule/sspi_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <thread>

#include "tests/sso/gss_acceptor.h"
#include "tests/sso/kdc_environment.h"
#include "tests/sso/refusing_new.h"
#include "tests/sso/silent_kdc.h"
#include "tests/sso/sspi_fixture.h"

namespace oxlen {
namespace mule {
namespace {

using test::GssAcceptor;
using test::KdcEnvironment;
using test::ScopedEnv;
using test::SilentKdcs;

using SspiMemoryTest = SspiFixture;

// Runs one step with a limit on `ctx` again and again, each time with one
// more allocation of the calling thread allowed before the rest are refused,
// as when memory runs out there, until a round needs no more: each refused
// round must fail as "Insufficient memory." and leave the record's handles
// as they were, so that the next round can go on with them.
void stepUnderEachRefusal(SspiContext& ctx) {
    const std::thread::id self = std::this_thread::get_id();
    void* const context = ctx.context;
    const int started = ctx.contextStarted;
    for (long allowed = 0; allowed < 1000; ++allowed) {
        SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
        int rc = 0;
        test::refuseAllocationsOf(self, allowed);
        try {
            // The fixture's KDC answers at once; the minute is a hang guard.
            rc = sspiNextTokenWithin(&ctx, 60000);
        } catch (const std::bad_alloc&) {
            test::allowAllocations();
            FAIL() << "std::bad_alloc left the step";
        }
        if (test::allowAllocations() == 0) {
            ASSERT_EQ(0, rc) << (ctx.errorText ? ctx.errorText : "(null)");
            return;
        }
        ASSERT_EQ(-1, rc);
        ASSERT_STREQ("Insufficient memory.", ctx.errorText);
        ASSERT_NE(nullptr, ctx.credentials);
        ASSERT_EQ(context, ctx.context);
        ASSERT_EQ(started, ctx.contextStarted);
    }
    FAIL() << "each of 1000 rounds had an allocation refused";
}

TEST_F(SspiMemoryTest, EachAllocationFailureOfAStepKeepsTheHandles) {
    ASSERT_EQ(0, sspiInitContext(&ctx_, nullptr, "127.0.0.1"));
    // The first step, which has no context yet.
    ASSERT_NO_FATAL_FAILURE(stepUnderEachRefusal(ctx_));
    ASSERT_EQ(1, ctx_.tokenToSend);
    ASSERT_NE(nullptr, ctx_.context);
    GssAcceptor acceptor;
    std::string reply, error;
    ASSERT_TRUE(acceptor.accept(std::string(ctx_.outputToken, ctx_.outputLength), reply, error))
        << error;
    ASSERT_FALSE(reply.empty()) << "the acceptor must answer a mutual request with a token";
    ctx_.inputToken = reply.data();
    ctx_.inputLength = static_cast<uint32_t>(reply.size());
    // The second, with the context held and an input token; the process's
    // list of steps given up on is made by now, so every allocation of the
    // step itself has its turn.
    ASSERT_NO_FATAL_FAILURE(stepUnderEachRefusal(ctx_));
    EXPECT_EQ(1, ctx_.mutualAuthenticated);
}

// Gives up on a step while the thread that waited for it can get no memory
// from operator new, then ends the process with status 3. The refusal
// starts once the step's request has reached a KDC: by then the step's
// worker is inside the library and the waiting thread has made its last
// allocation before the deadline. Other statuses tell what went wrong
// before that.
[[noreturn]] void exitAfterAStepGivenUpOnWithoutMemory(const KdcEnvironment& kdc,
                                                       const std::filesystem::path& dir) {
    std::atexit(reportExitHandlers);
    const std::thread::id self = std::this_thread::get_id();
    // A round whose deadline passed before its request reached a KDC (a
    // busy machine) is made again with a longer deadline.
    for (int msecs = 1000;; msecs *= 4) {
        // New ones each round: a request of an earlier round still waits on
        // the old ones. The process ends with them.
        const SilentKdcs* kdcs = new SilentKdcs(6);
        if (!kdcs->ok()) std::_Exit(10);
        const std::filesystem::path conf = dir / ("krb5_" + std::to_string(msecs) + ".conf");
        kdc.writeKdcConfig(conf.string(), kdcs->addresses());
        ScopedEnv config("KRB5_CONFIG", conf.string());
        SspiContext ctx{};
        // No other test asks for this target, so no ticket in the shared
        // cache lets the library skip the KDC.
        if (sspiInitContext(&ctx, nullptr, "nomemory.trelvane.test") != 0) std::_Exit(11);
        std::atomic<bool> ended{false};
        std::thread watcher([kdcs, self, &ended]() {
            while (!ended.load()) {
                if (kdcs->contacted(10)) {
                    test::refuseAllocationsOf(self);
                    return;
                }
            }
        });
        const auto start = std::chrono::steady_clock::now();
        const int rc = sspiNextTokenWithin(&ctx, msecs);
        const auto lasted = std::chrono::steady_clock::now() - start;
        ended = true;
        watcher.join();
        const long refused = test::allowAllocations();
        if (rc != -1 || ctx.errorText == nullptr ||
            std::strcmp(ctx.errorText, "No authority could be contacted for authentication.") !=
                0) {
            std::_Exit(12);
        }
        sspiFreeContext(&ctx);
        if (refused > 0) break;
        if (lasted < std::chrono::milliseconds(msecs)) std::_Exit(13);
        if (msecs >= 64000) std::_Exit(14);
    }
    std::exit(3);
}

// When memory runs out just as a step is given up on, the step ends as
// given up on, without aborting the process, and the exit still knows that
// its worker may be inside the library.
TEST_F(SspiMemoryTest, StepGivenUpOnWhenMemoryRunsOut) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(exitAfterAStepGivenUpOnWithoutMemory(kdc_, dir_), testing::ExitedWithCode(3), "^$");
}

} // namespace
} // namespace mule
} // namespace oxlen

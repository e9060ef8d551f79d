// The session's login leaves no clear credential in memory that it gives
// back to the heap, against a test node of its own. A program of its own:
// freed_bytes_watch.cpp replaces the global operator new and delete.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/freed_bytes_watch.h"
#include "tests/e2e/session_e2e_util.h"
#include "tests/node/node_cluster.h"

namespace oxlen {
namespace e2e {
namespace {

using mule::MuleInterface;

// Longer than any string kept inside its object, so that every copy lives in
// a heap block of its own.
constexpr const char* kLongPassword = "Quill-Marmot-Ligature-0517";
constexpr const char* kLongToken = "Heron-Osprey-Tally-Token-93";
constexpr const char* kWrongPassword = "Wrong-Marmot-Ligature-0518";

// Each round of the login goes through the credential's copies (the request
// message, its encoding, the HTTP request): none may reach the heap with the
// credential still in it, whether the node accepts it or not.
TEST(LoginMemoryTest, NoFreedBlockHoldsTheCredential) {
    // The watch itself: a freed copy is seen.
    {
        test::lookForFreedBytes(kLongPassword);
        const std::string kept(kLongPassword);
        test::startWatch();
        { const std::string copy(kept); }
        test::FreedBlocks seen = test::endWatch();
        ASSERT_EQ(seen.holdingTheBytes, 1) << "the watch does not see a freed copy";
    }

    testnode::NodeCluster cluster(std::string(R"({"nodes": [{"name": "queen", "users": {")") +
                                  kUser + R"(": ")" + kLongPassword + R"("}, "tokens": {")" +
                                  kUser + R"(": ")" + kLongToken + R"("}}]})");
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    struct Case {
        const char* name;
        bool token;
        const char* credential;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"password", false, kLongPassword, true},
        {"refused password", false, kWrongPassword, false},
        {"token", true, kLongToken, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::lookForFreedBytes(c.credential);
        const String credential(c.credential);
        Ptr<MuleInterface> session =
            newSession(cluster.address("queen"), cluster.port("queen"), nullptr, c.token);
        test::startWatch();
        Ptr<const queen::ClientsErrorInfo> result =
            session->authenticate(kDatabase, kUser, credential);
        test::FreedBlocks seen = test::endWatch();
        EXPECT_EQ(MuleInterface::hasError(result), !c.accepted) << messageOf(result);
        EXPECT_GT(seen.deleted, 0) << "no block was freed during the login";
        EXPECT_EQ(seen.holdingTheBytes, 0)
            << seen.holdingTheBytes << " of " << seen.deleted << " freed blocks held it";
        session->disconnect();
    }
}

} // namespace
} // namespace e2e
} // namespace oxlen

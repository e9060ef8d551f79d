// The security context's output tokens are cleared before they are freed.
// The library frees them with malloc's free, which the freed-memory watch of
// the end-to-end tests (operator delete only) does not see: this program
// defines gss_release_buffer itself, which the product code linked into it
// calls instead of the library's, notes the bytes of every buffer it is
// given, then hands the buffer on to the library's own function. A program
// of its own, so that no other test goes through it.
#include "common/mule/sspi_context.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <gssapi/gssapi.h>

#include "tests/sso/gss_acceptor.h"
#include "tests/sso/sspi_fixture.h"

namespace {

struct ReleasedBuffer {
    const void* value;
    std::size_t length;
    bool cleared;
};

std::mutex releasedMutex;
std::vector<ReleasedBuffer> released;

} // namespace

extern "C" OM_uint32 gss_release_buffer(OM_uint32* minor, gss_buffer_t buffer) {
    using Release = OM_uint32 (*)(OM_uint32*, gss_buffer_t);
    static const Release library =
        reinterpret_cast<Release>(dlsym(RTLD_NEXT, "gss_release_buffer"));
    if (library == nullptr) std::abort();
    if (buffer != nullptr && buffer->value != nullptr) {
        const unsigned char* bytes = static_cast<const unsigned char*>(buffer->value);
        bool cleared = true;
        for (std::size_t i = 0; i < buffer->length; ++i) cleared = cleared && bytes[i] == 0;
        std::lock_guard<std::mutex> lock(releasedMutex);
        released.push_back(ReleasedBuffer{buffer->value, buffer->length, cleared});
    }
    return library(minor, buffer);
}

namespace oxlen {
namespace mule {
namespace {

using test::GssAcceptor;

std::vector<ReleasedBuffer> takeReleased() {
    std::lock_guard<std::mutex> lock(releasedMutex);
    std::vector<ReleasedBuffer> taken;
    taken.swap(released);
    return taken;
}

class SspiTokenWipeTest : public SspiFixture {
protected:
    std::string errorText() const { return ctx_.errorText ? ctx_.errorText : "(null)"; }
};

TEST_F(SspiTokenWipeTest, OutputTokenIsClearedBeforeTheLibraryFreesIt) {
    // Without a limit the step runs on the caller's thread; with one on a
    // worker, which hands the token over.
    for (int msecs : {0, 60000}) {
        SCOPED_TRACE(msecs);
        ASSERT_EQ(0, sspiInitContext(&ctx_, nullptr, "127.0.0.1")) << errorText();
        ASSERT_EQ(0, sspiNextTokenWithin(&ctx_, msecs)) << errorText();
        ASSERT_GT(ctx_.outputLength, 0u);
        const std::string token(ctx_.outputToken, ctx_.outputLength);
        ASSERT_NE(std::string(token.size(), '\0'), token);
        GssAcceptor acceptor;
        std::string reply, error;
        ASSERT_TRUE(acceptor.accept(token, reply, error)) << error;

        // The round that completes the context has no token of its own and
        // keeps the first one held until the record is freed.
        ctx_.inputToken = reply.data();
        ctx_.inputLength = static_cast<uint32_t>(reply.size());
        ASSERT_EQ(0, sspiNextTokenWithin(&ctx_, msecs)) << errorText();
        const void* held = ctx_.outputToken;
        const std::size_t heldLength = ctx_.outputLength;
        takeReleased();
        sspiFreeContext(&ctx_);

        int seen = 0;
        for (const ReleasedBuffer& buffer : takeReleased()) {
            if (buffer.value != held) continue;
            ++seen;
            EXPECT_EQ(heldLength, buffer.length);
            EXPECT_TRUE(buffer.cleared) << "the token reached gss_release_buffer uncleared";
        }
        EXPECT_EQ(1, seen) << "the token was not released through gss_release_buffer";
    }
}

} // namespace
} // namespace mule
} // namespace oxlen

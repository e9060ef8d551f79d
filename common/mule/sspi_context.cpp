/*
 * Drives the client side of a Kerberos exchange over one C-style SspiContext record.
 * sspiInitContext resets every field, acquires credentials and builds the target name. Each
 * sspiNextToken step feeds the server's last token to the platform layer and stores any token
 * produced. sspiRequireEstablished then checks that mutual authentication completed. Every failure
 * goes through fail(), which stores the status text in errorText, and sspiFreeContext releases
 * whatever the record owns.
 */
#include "common/mule/sspi_context.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/platform/gss_security.h"

namespace oxlen {
namespace mule {

namespace {

// Used as the service part of the target name when the caller passes a null serviceClass.
const char kDefaultServiceClass[] = "trelvane";

// A malloc'd copy of `text`; null when memory runs out.
char* copyString(const char* text) {
    // The size includes the terminating NUL, so the copy is a complete C string.
    size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

// Replaces the record's error text with the text of `status`. When even
// the copy fails the text stays null, and the caller reports an unknown
// error.
int fail(SspiContext* ctx, int status) {
    // The previous text is freed first, so repeated failures do not leak and errorText holds only
    // the latest one.
    std::free(ctx->errorText);
    ctx->errorText = copyString(sspiStatusText(status));
    return -1;
}

// Both fields are reset even when no token was held, so the record never keeps a length without a
// token.
void releaseOutputToken(SspiContext* ctx) {
    if (ctx->outputToken != nullptr) {
        platform::releaseSecurityToken(ctx->outputToken, ctx->outputLength);
    }
    ctx->outputToken = nullptr;
    ctx->outputLength = 0;
}

} // namespace

int sspiInitContext(SspiContext* ctx, const char* serviceClass, const char* host) {
    // Every field is set before anything can fail, so sspiFreeContext works on the record whatever
    // step below returns -1.
    ctx->inputLength = 0;
    ctx->inputToken = nullptr;
    ctx->outputLength = 0;
    ctx->outputToken = nullptr;
    ctx->context = nullptr;
    ctx->tokenToSend = 1;
    ctx->targetName = nullptr;
    ctx->contextStarted = 0;
    ctx->errorText = nullptr;
    ctx->credentials = nullptr;
    ctx->mutualAuthenticated = 0;

    int status = platform::acquireKerberosCredentials(&ctx->credentials);
    if (status != platform::kSecOk) return fail(ctx, status);

    const char* serviceName = serviceClass != nullptr ? serviceClass : kDefaultServiceClass;
    // Two extra bytes hold the '/' and the NUL: "svc" and "h1" need 3 + 2 + 2 = 7 bytes for
    // "svc/h1".
    size_t size = std::strlen(serviceName) + std::strlen(host) + 2;
    ctx->targetName = static_cast<char*>(std::malloc(size));
    if (ctx->targetName == nullptr) return fail(ctx, platform::kSecInsufficientMemory);
    std::snprintf(ctx->targetName, size, "%s/%s", serviceName, host);
    return 0;
}

int sspiNextToken(SspiContext* ctx) { return sspiNextTokenWithin(ctx, 0); }

int sspiNextTokenWithin(SspiContext* ctx, int msecs) {
    if (ctx->credentials == nullptr || ctx->targetName == nullptr) {
        return fail(ctx, platform::kSecInvalidHandle);
    }
    // A negative limit means the time is already up; it fails before any platform call is made.
    if (msecs < 0) return fail(ctx, platform::kSecNoAuthenticatingAuthority);
    void* token = nullptr;
    size_t tokenLength = 0;
    bool mutual = false;
    // The step writes to a local copy, which is stored back in the record after the call.
    void* context = ctx->context;
    // The input token is passed only once a step has succeeded, so the first step always starts
    // without input.
    const char* input = ctx->contextStarted ? ctx->inputToken : nullptr;
    const uint32_t inputLength = ctx->contextStarted ? ctx->inputLength : 0;
    int status;
    if (msecs == 0) {
        status = platform::stepKerberosContext(ctx->credentials, &context, ctx->targetName, input,
                                               inputLength, &token, &tokenLength, &mutual);
    } else {
        // A step that runs out of time keeps the credentials and the
        // context: both come back null.
        status =
            platform::stepKerberosContextWithin(msecs, &ctx->credentials, &context, ctx->targetName,
                                                input, inputLength, &token, &tokenLength, &mutual);
    }
    // A failed first step leaves no context behind; a failed later step keeps
    // the one held, so the record stays as it was.
    ctx->context = context;
    // Continue-needed counts as success here: the exchange just needs more rounds.
    if (status != platform::kSecOk && status != platform::kSecContinueNeeded) {
        return fail(ctx, status);
    }
    // outputLength is 32-bit, so a longer token is released and rejected rather than truncated.
    if (tokenLength > UINT32_MAX) {
        platform::releaseSecurityToken(token, tokenLength);
        return fail(ctx, platform::kSecInvalidToken);
    }
    if (status == platform::kSecOk && !mutual) {
        // The context is complete but the server never proved who it is.
        platform::releaseSecurityToken(token, tokenLength);
        return fail(ctx, platform::kSecMutualAuthFailed);
    }
    // mutualAuthenticated becomes 1 only on a complete context, since a complete one without
    // mutual proof already failed above.
    ctx->contextStarted = 1;
    ctx->mutualAuthenticated = status == platform::kSecOk ? 1 : 0;
    // A step with no token keeps the earlier output token held and only clears tokenToSend.
    if (tokenLength == 0) {
        ctx->tokenToSend = 0;
        return 0;
    }
    ctx->tokenToSend = 1;
    // Any earlier token is released before the new one takes its place, so the record holds at
    // most one.
    releaseOutputToken(ctx);
    ctx->outputToken = static_cast<char*>(token);
    ctx->outputLength = static_cast<uint32_t>(tokenLength);
    return 0;
}

int sspiRequireEstablished(SspiContext* ctx) {
    // The flag alone decides this; sspiNextTokenWithin sets it from the last successful step.
    if (ctx->mutualAuthenticated) return 0;
    return fail(ctx, platform::kSecMutualAuthFailed);
}

void sspiFreeContext(SspiContext* ctx) {
    releaseOutputToken(ctx);
    platform::releaseKerberosContext(&ctx->context);
    platform::releaseKerberosCredentials(&ctx->credentials);
    // The owned strings are freed and nulled, so a second call finds null pointers and frees
    // nothing again.
    std::free(ctx->targetName);
    ctx->targetName = nullptr;
    std::free(ctx->errorText);
    ctx->errorText = nullptr;
    ctx->mutualAuthenticated = 0;
}

const char* sspiStatusText(int status) {
    // The cast lets negative int statuses match the unsigned case values.
    switch (static_cast<uint32_t>(status)) {
        case 0: return "No error.";
        case 0x80090300u: return "Insufficient memory.";
        case 0x80090301u: return "Invalid handle.";
        case 0x80090302u: return "Invalid context attribute specified";
        case 0x80090303u: return "The target was not recognized.";
        case 0x80090304u: return "Internal error.";
        case 0x80090305u: return "Security package not found.";
        case 0x80090306u: return "Insufficient permissions.";
        case 0x80090308u: return "Invalid token.";
        case 0x8009030Cu: return "Logon failed";
        case 0x8009030Du: return "Unknown credentials.";
        case 0x8009030Eu: return "No credentials available.";
        case 0x80090311u: return "No authority could be contacted for authentication.";
        case 0x80090322u:
            return "The principal that received the authentication request is not the same as the "
                   "one specified. This indicates a mutual authentication failure";
        default: return "Unknown error.";
    }
}

} // namespace mule
} // namespace oxlen

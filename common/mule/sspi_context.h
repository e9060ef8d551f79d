// Client side of a Kerberos security context for single sign-on, as a small
// C-style module: one record and four functions. It knows nothing of the
// session or the RPC: the caller feeds the server's tokens in and sends the
// tokens it takes out.
//
// Use:
//   SspiContext ctx;
//   if (sspiInitContext(&ctx, nullptr, host) != 0) -> failed, ctx.errorText
//   loop:
//     sspiNextToken(&ctx) != 0            -> failed, ctx.errorText
//     ctx.tokenToSend == 0                -> nothing more to send: done
//     send ctx.outputToken/outputLength; the server answers with a token:
//     empty answer                        -> done
//     otherwise ctx.inputToken/inputLength = the answer; repeat
//   done: sspiRequireEstablished(&ctx) != 0 -> refused, ctx.errorText
//   always: sspiFreeContext(&ctx)
//
// The context asks for mutual authentication: a login counts only when the
// client has verified the server's reply token (the context is complete and
// the server proved its identity). A server that stops sending tokens before
// that is refused by sspiRequireEstablished.
//
// Every function that returns int returns 0 on success and -1 on failure;
// on failure `errorText` holds the English text of the status (see
// sspiStatusText), or stays null when even copying that text ran out of
// memory. Nothing here throws. Blocks owned by the record come from the C
// heap and are released by sspiFreeContext only.
//
// The credentials are the logged-in user's Kerberos tickets in the default
// credential cache (KRB5CCNAME); the target is "<serviceClass>/<host>",
// byte for byte, taken as a Kerberos principal name in the default realm (no
// host name resolution or case change).
#ifndef OXLEN_COMMON_MULE_SSPI_CONTEXT_H
#define OXLEN_COMMON_MULE_SSPI_CONTEXT_H

#include <cstdint>

namespace oxlen {
namespace mule {

struct SspiContext {
    // The server token fed into the next step; not owned: the caller keeps
    // the bytes alive until sspiNextToken returns.
    uint32_t inputLength;
    const char* inputToken;
    // The last token produced, owned by the record. 0/null while none was
    // produced; a later step that produces none keeps the earlier one held.
    uint32_t outputLength;
    char* outputToken;
    // Platform security context; null until a step has succeeded.
    void* context;
    // 1 after creation; after each successful step 1 when the step produced
    // a token for the server, 0 when it produced none.
    int tokenToSend;
    // "<serviceClass>/<host>", owned.
    char* targetName;
    // 1 once a step has succeeded: later steps continue the context with the
    // input token.
    int contextStarted;
    // Text of the last failure, owned; null when none.
    char* errorText;
    // Platform credentials handle; null when none is held.
    void* credentials;
    // 1 once a step has completed the context with the server's identity
    // verified (mutual authentication).
    int mutualAuthenticated;
};

// Initialises every field and acquires the outbound credentials of the
// logged-in user. `serviceClass` null means "trelvane"; `host` is used
// exactly as given. After -1 the record may only be released.
int sspiInitContext(SspiContext* ctx, const char* serviceClass, const char* host);

// One step of the context: the first call starts it without input, later
// calls pass inputLength/inputToken. On success the new token (if any) is in
// outputLength/outputToken and tokenToSend says whether there is one. A step
// that completes the context without mutual authentication fails. On failure
// the record is unchanged except for errorText.
int sspiNextToken(SspiContext* ctx);

// sspiNextToken within a time limit: `msecs` 0 means none (exactly
// sspiNextToken); above 0 the step may take that many milliseconds; below 0
// the time is already up. A step that runs out of time fails with the text
// of status 0x80090311 (no authority could be contacted), as when the KDC
// cannot be reached at all; the library call then goes on in the background
// with the credentials and the context, which the record no longer holds:
// after such a failure the record may only be released.
int sspiNextTokenWithin(SspiContext* ctx, int msecs);

// 0 when the context is complete with mutual authentication established;
// otherwise -1 with errorText set to the mutual-authentication failure text
// (status 0x80090322). Call it when the exchange ends (no token left to send,
// or an empty answer from the server) before taking the login as done.
int sspiRequireEstablished(SspiContext* ctx);

// Releases the output token, the platform context and credentials and every
// owned block, and nulls them. Safe after a failed sspiInitContext and when
// called twice.
void sspiFreeContext(SspiContext* ctx);

// English text of a status, by exact value ("No error." for 0, "Unknown
// error." for any value not listed). Static strings, never null.
const char* sspiStatusText(int status);

} // namespace mule
} // namespace oxlen

#endif

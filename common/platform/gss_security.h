// Kerberos client security contexts over GSS-API (MIT Kerberos), in the
// terms of a Windows SSPI caller: every call returns an SSPI status, so the
// caller's status texts stay those of SSPI whatever GSS reported.
//
// Status convention: kSecOk (0) when the context is complete,
// kSecContinueNeeded when the server's next token is awaited; any other
// value is a failure and one of the kSec* failure codes below. GSS outcomes
// with no SSPI counterpart come back as kSecUnknownFailure.
//
// Handles are opaque: null means "none". A handle belongs to one thread at a
// time. Tokens returned here are owned by the caller and released with
// releaseSecurityToken.
#ifndef OXLEN_COMMON_PLATFORM_GSS_SECURITY_H
#define OXLEN_COMMON_PLATFORM_GSS_SECURITY_H

#include <cstddef>

namespace oxlen {
namespace platform {

// SSPI status values (SECURITY_STATUS) as int.
constexpr int kSecOk = 0;
constexpr int kSecContinueNeeded = 0x00090312;
constexpr int kSecInsufficientMemory = static_cast<int>(0x80090300u);
constexpr int kSecInvalidHandle = static_cast<int>(0x80090301u);
constexpr int kSecTargetUnknown = static_cast<int>(0x80090303u);
constexpr int kSecPackageNotFound = static_cast<int>(0x80090305u);
constexpr int kSecInvalidToken = static_cast<int>(0x80090308u);
constexpr int kSecNoCredentials = static_cast<int>(0x8009030Eu);
constexpr int kSecNoAuthenticatingAuthority = static_cast<int>(0x80090311u);
constexpr int kSecMutualAuthFailed = static_cast<int>(0x80090322u);
// A failure SSPI has no code for; outside every SSPI table.
constexpr int kSecUnknownFailure = -1;

// Outbound Kerberos credentials of the user from the default credential
// cache (KRB5CCNAME or the configured default). On kSecOk `*credentials`
// holds them; otherwise it is left null.
int acquireKerberosCredentials(void** credentials);

// One step of a client context for the principal `target` ("service/host",
// with or without "@REALM"), taken as a Kerberos principal name exactly as
// given: no host name resolution, no case change. Mutual authentication is
// requested.
//
// `*context` null starts a new context (input is ignored); otherwise the
// context continues with the server's token `input`/`inputLength`. On
// success `*context` holds the context, `*output`/`*outputLength` the token
// for the server (null/0 when there is none) and `*mutual` whether the
// server's identity is verified (only ever true once the status is kSecOk).
// On failure `*output` stays null; a context that this call created is
// gone again and `*context` is null, an earlier context is kept.
int stepKerberosContext(void* credentials, void** context, const char* target, const void* input,
                        size_t inputLength, void** output, size_t* outputLength, bool* mutual);

// stepKerberosContext with a time limit of `msecs` milliseconds (> 0). The
// library's exchanges with the KDC have no deadline of their own (a KDC that
// never answers holds a step for as long as its retries last), so the step
// runs on a worker thread and the caller waits for at most `msecs`.
//
// Ownership: for the duration of the call the credentials and the context
// belong to the worker, and `*credentials` and `*context` are null. When the
// step returns in time both come back (as stepKerberosContext leaves them),
// with the same outcome. When it does not, the result is
// kSecNoAuthenticatingAuthority (no authority answered within the limit),
// both handles stay null for the caller, and the worker releases the
// credentials, the context and any token once the library returns; it holds
// its own copies of `target` and `input`, so the caller may free those at
// once. kSecInsufficientMemory when memory runs out before the worker has
// started, or it cannot be started (the handles then come back unused).
//
// A step that returns in time leaves no thread behind, and the thread of a
// step given up on is waited for at exit once the library has returned. A
// process that ends (exit) while such a step is still inside the library
// ends without the exit handlers registered before the first step was
// given up on (when memory runs short there, at least those registered
// before the first step with a limit started), the libraries' finalizers
// among them, which would otherwise tear down what the worker uses: the C
// streams (and the standard C++ streams, which write through them) are
// flushed and the exit status is kept, but static objects are not
// destroyed. Files and other output must be closed before exit.
int stepKerberosContextWithin(int msecs, void** credentials, void** context, const char* target,
                              const void* input, size_t inputLength, void** output,
                              size_t* outputLength, bool* mutual);

// Releases a token returned by stepKerberosContext.
void releaseSecurityToken(void* token, size_t length);

// Deletes a context (no token is sent) and nulls the handle.
void releaseKerberosContext(void** context);

// Releases credentials and nulls the handle.
void releaseKerberosCredentials(void** credentials);

} // namespace platform
} // namespace oxlen

#endif

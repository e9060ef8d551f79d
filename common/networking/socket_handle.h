// The one owner of a connected TCP socket.
//
// A session's socket is used by several objects at once: the session itself,
// its HTTP client, the TLS context of that client and the COPY connection.
// They all hold a Ptr to one SocketHandle, and only the handle closes the
// descriptor, exactly once, so that no object ever reads, writes or shuts
// down TLS on a descriptor number that has been closed and reused.
//
// The handle also carries the connection's optional deadline: a time limit
// in milliseconds, counted from the moment it is set, on everything done on
// the socket until it is set again or switched off (0). Each wait gets what
// is left of it, so a peer that sends a byte now and then cannot stretch a
// step past the limit. It is applied at the socket level as well, so
// blocking calls made by OpenSSL on the descriptor are bounded too.
#ifndef OXLEN_COMMON_NETWORKING_SOCKET_HANDLE_H
#define OXLEN_COMMON_NETWORKING_SOCKET_HANDLE_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "common/base/ptr.h"
#include "common/platform/socket.h" // ssize_t

namespace oxlen {
namespace net {

class SocketHandle : public PtrInterface<SocketHandle> {
public:
    // Takes over `sock` (a connected socket, or -1 for a handle that is
    // already closed). The handle closes it when it is closed or destroyed.
    static Ptr<SocketHandle> adopt(int sock);

    ~SocketHandle() override;

    // The descriptor, or -1 once closed. Callers may pass it to calls that do
    // not close it; they must not keep the number past close().
    int sock() const { return sock_.load(std::memory_order_relaxed); }
    // Safe to ask from any thread, also while the connection's user closes
    // it on another (a session asked about a background fetch's connection).
    bool isOpen() const { return sock() >= 0; }

    // Runs the before-close hook (a TLS context's close notification), then
    // shuts the socket down in both directions and closes the descriptor.
    // Later calls do nothing.
    void close();

    // The deadline's length in milliseconds; 0 means none. Setting it starts
    // the deadline afresh and applies it to the socket at once; returns 0, or
    // -1 with errno when the socket refused the option (or is closed: EBADF).
    int timeoutMsecs() const { return timeoutMsecs_; }
    int timeoutMsecsIs(int msecs);

    // Before a wait made outside the handle (a blocking OpenSSL call on the
    // descriptor): narrows the socket's own limits to what is left of the
    // deadline. 0 without a deadline, else the milliseconds left (>= 1); -1
    // when the deadline has passed (deadlineExpired() set, errno EAGAIN) or
    // the socket refused the option.
    int prepareWait();

    // True when the last failed wait on this socket ended because the
    // deadline expired (rather than an error or the peer). Every send and
    // receive through the handle updates it; the TLS context sets it when
    // its own wait expires.
    bool deadlineExpired() const { return deadlineExpired_; }
    void deadlineExpiredIs(bool expired) { deadlineExpired_ = expired; }

    // One send / one receive on the socket, with the platform layer's return
    // convention (count, 0 for a closed peer on receive, -1 with errno; an
    // expired deadline is -1 with EAGAIN and sets deadlineExpired()). On a
    // closed handle: -1 with EBADF.
    ssize_t send(const void* data, size_t len);
    ssize_t recv(void* data, size_t len, bool peek = false, bool dontWait = false);
    // One gathered send of the spans (platform::sendGathered), with the
    // convention of send().
    ssize_t sendGathered(const platform::ByteSpan* spans, size_t count);

    // Waits until the socket is readable or writable, for at most the
    // deadline (without limit when there is none). 1 ready, 0 expired (and
    // deadlineExpired() set), -1 with errno.
    int waitReady(bool forWrite);

    // The hook that close() runs before the descriptor goes, owned by
    // `owner`. A new hook replaces the old one; clearing is done by the owner
    // that set it, so an older owner never removes a newer owner's hook.
    void beforeCloseIs(const void* owner, std::function<void()> hook);
    void beforeCloseClear(const void* owner);
    bool beforeCloseOwnedBy(const void* owner) const { return beforeCloseOwner_ == owner; }

private:
    explicit SocketHandle(int sock);

    std::atomic<int> sock_;
    int timeoutMsecs_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    int appliedMsecs_ = 0; // the limit the socket's options hold now
    bool deadlineExpired_ = false;
    const void* beforeCloseOwner_ = nullptr;
    std::function<void()> beforeClose_;
};

} // namespace net
} // namespace oxlen

#endif

// A socket wait with a time-out ends when the time-out has passed since the
// call, however often signals interrupt it: an interrupted wait goes on for
// what is left, so a stream of signals can neither stretch it without end
// nor end it early.
#include <atomic>
#include <chrono>
#include <thread>

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/platform/socket.h"
#include "tests/support/interrupting_signal.h"
#include "tests/support/stopwatch.h"

namespace oxlen {
namespace platform {
namespace {

TEST(SocketWaitTest, SignalsDoNotStretchATimedWait) {
    const testsupport::InterruptingSignal interrupting(SIGUSR1);
    ASSERT_TRUE(interrupting.installed());

    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);

    // The peer never writes: the wait can only end by its time-out.
    const std::chrono::milliseconds timeout(300);
    std::atomic<bool> done{false};
    std::atomic<int> result{-2};
    testsupport::Stopwatch::Clock::duration waited{};
    std::thread waiter([&]() {
        const testsupport::Stopwatch watch;
        result = waitReady(pair[0], false, static_cast<int>(timeout.count()));
        waited = watch.elapsed();
        done = true;
    });
    const pthread_t thread = waiter.native_handle();

    // Signals far more often than the time-out, until the wait ends; the
    // minute is only a hang guard. A wait that restarted its whole time-out
    // after each signal would never end here.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < guard) {
        ::pthread_kill(thread, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool ended = done;
    // Releases a waiter that is still there: the peer's end reads as ready.
    ::close(pair[1]);
    waiter.join();
    ::close(pair[0]);

    EXPECT_TRUE(ended) << "the wait went on through a minute of signals";
    EXPECT_EQ(result, 0) << "the wait ended without timing out";
    EXPECT_TRUE(testsupport::lastedAtLeast(waited, timeout)) << "the wait interrupted by signals";
}

} // namespace
} // namespace platform
} // namespace oxlen

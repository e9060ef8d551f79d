// A hang guard for tests of calls that must end on their own: the call runs
// on a thread of its own and the test waits far longer than the call should
// take, only to tell "ended" from "hangs". It measures nothing.
#ifndef OXLEN_TESTS_SSO_RETURNS_WITHIN_H
#define OXLEN_TESTS_SSO_RETURNS_WITHIN_H

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace oxlen {
namespace test {

// Runs `work` and waits at most `guard` for it. True when it returned; its
// effects are then visible to the caller. When it did not, its thread is
// left running, detached: `work` must therefore own everything it touches
// (capture by value, shared state through std::shared_ptr), and the caller
// must not read what it writes.
template <class Work>
bool returnsWithin(std::chrono::seconds guard, Work work) {
    struct State {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    std::thread([state, work]() mutable {
        work();
        std::lock_guard<std::mutex> lock(state->mutex);
        state->done = true;
        state->finished.notify_one();
    }).detach();
    std::unique_lock<std::mutex> lock(state->mutex);
    return state->finished.wait_for(lock, guard, [&state]() { return state->done; });
}

} // namespace test
} // namespace oxlen

#endif

// Timing of a test's step on the steady clock, for lower bounds only: a test
// may require that a step lasted at least its deadline, which a slow machine
// can only make easier to meet, but never that it ended within some time.
//
//   const Stopwatch watch;
//   result = session->authenticate(...);
//   ASSERT_TRUE(lastedAtLeast(watch.elapsed(), std::chrono::seconds(1)));
#ifndef OXLEN_TESTS_SUPPORT_STOPWATCH_H
#define OXLEN_TESTS_SUPPORT_STOPWATCH_H

#include <chrono>
#include <iomanip>
#include <sstream>

#include <gtest/gtest.h>

namespace oxlen {
namespace testsupport {

// Started when made; never reset.
class Stopwatch {
public:
    using Clock = std::chrono::steady_clock;

    Stopwatch() : start_(Clock::now()) {}

    // The steady clock's time since the stopwatch was made.
    Clock::duration elapsed() const { return Clock::now() - start_; }

private:
    Clock::time_point start_;
};

// Success when `took` is at least `least`. Either way the result says how
// long the step lasted, in milliseconds, so that a failure states what was
// measured.
inline ::testing::AssertionResult lastedAtLeast(Stopwatch::Clock::duration took,
                                                std::chrono::milliseconds least) {
    std::ostringstream lasted;
    lasted << "lasted " << std::fixed << std::setprecision(2)
           << std::chrono::duration<double, std::milli>(took).count() << " ms";
    if (took >= least) return ::testing::AssertionSuccess() << lasted.str();
    return ::testing::AssertionFailure()
           << lasted.str() << ", less than " << least.count() << " ms";
}

} // namespace testsupport
} // namespace oxlen

#endif // OXLEN_TESTS_SUPPORT_STOPWATCH_H

/*
 * Death tests and plain tests for the assertion macros and the record objects they build. A
 * failing check must end the process with SIGABRT. With the default handler nothing is printed,
 * while with reportingHandler the test reads back from stderr the check's text, both values, the
 * function, the file, the line and the streamed detail. A passing check must neither fail nor
 * evaluate its streamed detail, and mixed signed and unsigned operands must compare by value.
 */
#include "common/base/assertions.h"

#include <csignal>
#include <cstdio>
#include <limits>

#include <gtest/gtest.h>

namespace oxlen {
namespace {

using ::testing::KilledBySignal;

// Writes everything the handler receives to stderr, one field per '|', and
// returns, so the record has to end the process itself.
void reportingHandler(const String& message, const char* function, const char* file, int32 line,
                      const String& detail) {
    // The fields are message, function, file, line and detail, in that order and enclosed in
    // brackets, so the death tests can anchor their regular expressions at both ends.
    std::fprintf(stderr, "[%s|%s|%s|%d|%s]", message.c_str(), function, file, line, detail.c_str());
}

// A failing check ends the process by abort and the system writes nothing.
TEST(AssertionsDeathTest, FailedChecksAbortSilently) {
    int offset = 7, size = 5;
    // The pattern "^$" requires the dying process to write nothing to stderr.
    EXPECT_EXIT(OXLEN_ASSERT(offset < size), KilledBySignal(SIGABRT), "^$");
    EXPECT_EXIT(OXLEN_ASSERT_LT(offset, size) << "detail", KilledBySignal(SIGABRT), "^$");
    EXPECT_EXIT(OXLEN_ASSERT_EQ(offset, size), KilledBySignal(SIGABRT), "^$");
    EXPECT_EXIT(OXLEN_ASSERT_LE(offset, size), KilledBySignal(SIGABRT), "^$");
    EXPECT_EXIT(OXLEN_ASSERT_GT(size, offset), KilledBySignal(SIGABRT), "^$");
    EXPECT_EXIT(OXLEN_ASSERT_GE(size, offset), KilledBySignal(SIGABRT), "^$");
    EXPECT_EXIT(OXLEN_NOT_REACHED(), KilledBySignal(SIGABRT), "^$");
}

TEST(AssertionsDeathTest, ComparisonReachesHandlerWithValuesAndSite) {
    int offset = 7, size = 5;
    // The line of the check is the line the macro stands on.
    const int line = __LINE__ + 3;
    EXPECT_EXIT(
        {
            OXLEN_ASSERT_CMP_WITH_(assertCompareLT, <, offset, size, reportingHandler)
                << "at " << 3;
        },
        KilledBySignal(SIGABRT),
        "^\\[offset < size \\(7 vs 5\\)\\|TestBody\\|[^|]*assertions_test\\.cpp\\|" +
            std::to_string(line) + "\\|at 3\\]$");
}

TEST(AssertionsDeathTest, ValuesAreWrittenAsTheirTypes) {
    const uint32 big = std::numeric_limits<uint32>::max();
    const uint8 small = 200;
    const int8 negative = -3;
    // The uint32 maximum must print as 4294967295. Calling fire() on the failed record takes it to
    // the handler and then to the abort.
    EXPECT_EXIT(assertCompareEQ(big, 1U, "big == 1U", "f", "x.cpp", 1, reportingHandler).fire(),
                KilledBySignal(SIGABRT),
                "^\\[big == 1U \\(4294967295 vs 1\\)\\|f\\|x.cpp\\|1\\|\\]$");
    // A uint8 of 200 must print as a number, not as a character, and it compares by value with the
    // int8 -3, so "200 < -3" fails.
    EXPECT_EXIT(
        assertCompareLT(small, negative, "small < negative", "f", "x.cpp", 1, reportingHandler)
            .fire(),
        KilledBySignal(SIGABRT), "\\(200 vs -3\\)");
    // uint64(1) << 40 is 1099511627776, and the uint32 operand is compared with it without being
    // cut to 32 bits.
    EXPECT_EXIT(
        assertCompareGE(uint32(3), uint64(1) << 40, "a >= b", "f", "x.cpp", 1, reportingHandler)
            .fire(),
        KilledBySignal(SIGABRT), "\\(3 vs 1099511627776\\)");
}

TEST(AssertionsDeathTest, TruthAndNotReachedCarryNoValues) {
    EXPECT_EXIT({ OXLEN_ASSERT_WITH_(1 + 1 == 3, reportingHandler); }, KilledBySignal(SIGABRT),
                "^\\[1 \\+ 1 == 3\\|TestBody\\|[^|]*\\|[0-9]+\\|\\]$");
    EXPECT_EXIT({ OXLEN_NOT_REACHED_WITH_(reportingHandler) << "why"; }, KilledBySignal(SIGABRT),
                "^\\[NOT_REACHED\\|TestBody\\|[^|]*\\|[0-9]+\\|why\\]$");
}

// Counts the calls of countEvaluation, so a passing check that still evaluated its detail would
// leave a non-zero count.
int detailEvaluations = 0;
int countEvaluation() { return ++detailEvaluations; }

TEST(Assertions, PassingChecksDoNothing) {
    detailEvaluations = 0;
    int offset = 3, size = 5;
    OXLEN_ASSERT(offset < size) << countEvaluation();
    OXLEN_ASSERT_LT(offset, size) << countEvaluation();
    OXLEN_ASSERT_LE(size, size) << countEvaluation();
    OXLEN_ASSERT_GT(size, offset) << countEvaluation();
    OXLEN_ASSERT_GE(size, size) << countEvaluation();
    OXLEN_ASSERT_EQ(uint32(5), uint64(5)) << countEvaluation();
    EXPECT_EQ(detailEvaluations, 0);
    // failed() reports the outcome of a record without firing it.
    EXPECT_FALSE(assertCompareLT(1, 2, "1 < 2", "f", "x.cpp", 1).failed());
    EXPECT_FALSE(assertTrue(true, "true", "f", "x.cpp", 1).failed());
}

TEST(Assertions, MixedSignednessComparesByValue) {
    // With the usual arithmetic conversions -1 would become 4294967295 and
    // these checks would fail.
    OXLEN_ASSERT_LT(-1, 1U);
    OXLEN_ASSERT_GE(0U, -1);
    // -1 and 4294967295 differ by value, so this equality check must fail.
    EXPECT_TRUE(assertCompareEQ(-1, uint32(4294967295U), "a == b", "f", "x.cpp", 1).failed());
}

} // namespace
} // namespace oxlen

// Assertions: invariants that hold whenever the system is correct. Always
// compiled in. A failed assertion ends the process at once through abort():
// no exception, no clean-up, nothing written by the system. Bad input and
// exhausted resources throw instead; nothing a peer or a file sends may trip
// an assertion.
//
// Forms (each may be followed by streamed detail text, evaluated only when the
// check fails):
//   OXLEN_ASSERT(cond)          << "detail";
//   OXLEN_ASSERT_EQ(a, b)       (also _LT, _LE, _GT, _GE)
//   OXLEN_NOT_REACHED()
// A comparison's message is its source text, a blank and "(a vs b)", each
// value written as an output stream writes its type (integers in decimal,
// unsigned as unsigned). Integer operands of mixed width or signedness are
// compared by value.
//
// The forms carry the OXLEN_ prefix because GoogleTest owns the bare
// ASSERT_EQ family of names.
#ifndef OXLEN_COMMON_BASE_ASSERTIONS_H
#define OXLEN_COMMON_BASE_ASSERTIONS_H

#include <ostream>
#include <sstream>
#include <type_traits>

#include "common/base/string.h"

namespace oxlen {

// Receives (message, function, file, line, detail) of a failed check.
using AssertionFailureHandler = void (*)(const String& message, const char* function,
                                         const char* file, int32 line, const String& detail);

// The handler of every assertion site: ignores its arguments and aborts.
[[noreturn]] void assertionFailureAbort(const String& message, const char* function,
                                        const char* file, int32 line, const String& detail);

// One failed check. Made on the heap only when a check fails.
class AssertionRecord {
public:
    AssertionRecord(const char* expression, const char* function, const char* file, int32 line,
                    AssertionFailureHandler handler);

    // Appends a blank and text to the message suffix.
    void append(const String& text);

    // Where the site streams its detail text.
    std::ostream& detail() { return detail_; }

    // Calls the handler with (expression + suffix, function, file, line,
    // detail), then aborts should the handler return. Never returns.
    [[noreturn]] void fire();

private:
    const char* expression_;
    String suffix_;
    const char* function_;
    const char* file_;
    int32 line_;
    AssertionFailureHandler handler_;
    std::ostringstream detail_;
};

// Owns the record of a failed check, or nothing when the check passed.
class AssertionHolder {
public:
    AssertionHolder() : record_(nullptr) {}
    explicit AssertionHolder(AssertionRecord* record) : record_(record) {}
    AssertionHolder(AssertionHolder&& other) noexcept : record_(other.record_) {
        other.record_ = nullptr;
    }
    AssertionHolder(const AssertionHolder&) = delete;
    AssertionHolder& operator=(const AssertionHolder&) = delete;
    // Inline so that a passing check costs no call: only a failed one owns a record.
    ~AssertionHolder() {
        if (record_ != nullptr) destroyRecord();
    }

    bool failed() const { return record_ != nullptr; }

    // The record's detail stream; only valid when failed().
    std::ostream& detail() { return record_->detail(); }

    // Fires the record; only called when failed(). Never returns, which
    // lets the compiler see that the checking loop tests its holder once,
    // so a passing check folds to the comparison and one branch.
    [[noreturn]] void fire();

private:
    void destroyRecord();

    AssertionRecord* record_;
};

// The holder the comparison checks return; behaves exactly like AssertionHolder.
class ComparisonAssertionHolder : public AssertionHolder {
public:
    using AssertionHolder::AssertionHolder;
    ComparisonAssertionHolder() = default;
    ComparisonAssertionHolder(ComparisonAssertionHolder&&) = default;
};

namespace assertion_detail {

template <class T>
constexpr bool isPlainInteger() {
    return std::is_integral<T>::value && !std::is_same<T, bool>::value;
}

// Integers compare by value whatever their width and signedness.
template <class A, class B>
bool less(const A& a, const B& b) {
    if constexpr (isPlainInteger<A>() && isPlainInteger<B>()) {
        if constexpr (std::is_signed<A>::value == std::is_signed<B>::value) {
            return a < b;
        } else if constexpr (std::is_signed<A>::value) {
            return a < 0 || static_cast<std::make_unsigned_t<A>>(a) < b;
        } else {
            return b >= 0 && a < static_cast<std::make_unsigned_t<B>>(b);
        }
    } else {
        return a < b;
    }
}

template <class A, class B>
bool equal(const A& a, const B& b) {
    if constexpr (isPlainInteger<A>() && isPlainInteger<B>()) {
        if constexpr (std::is_signed<A>::value == std::is_signed<B>::value) {
            return a == b;
        } else if constexpr (std::is_signed<A>::value) {
            return a >= 0 && static_cast<std::make_unsigned_t<A>>(a) == b;
        } else {
            return b >= 0 && a == static_cast<std::make_unsigned_t<B>>(b);
        }
    } else {
        return a == b;
    }
}

// Writes a value as its type is written; byte-sized integers as numbers.
template <class T>
void writeValue(std::ostream& os, const T& v) {
    if constexpr (isPlainInteger<T>() && sizeof(T) < sizeof(int)) {
        os << static_cast<std::conditional_t<std::is_signed<T>::value, int, unsigned>>(v);
    } else {
        os << v;
    }
}

// Out of line and marked cold, so that a check on a hot path compiles to the
// comparison and one branch that is predicted to pass.
template <class A, class B>
[[gnu::cold, gnu::noinline]] ComparisonAssertionHolder failComparison(
    const A& a, const B& b, const char* expression, const char* function, const char* file,
    int32 line, AssertionFailureHandler handler) {
    AssertionRecord* record = new AssertionRecord(expression, function, file, line, handler);
    ComparisonAssertionHolder holder(record);
    std::ostringstream values;
    values << "(";
    writeValue(values, a);
    values << " vs ";
    writeValue(values, b);
    values << ")";
    record->append(String(values.str()));
    return holder;
}

} // namespace assertion_detail

// The comparison checks: an empty holder when the comparison holds, otherwise
// one owning a record whose suffix carries "(a vs b)".
template <class A, class B>
ComparisonAssertionHolder assertCompareEQ(const A& a, const B& b, const char* expression,
                                          const char* function, const char* file, int32 line,
                                          AssertionFailureHandler handler = assertionFailureAbort) {
    if (__builtin_expect(assertion_detail::equal(a, b), true)) return ComparisonAssertionHolder();
    return assertion_detail::failComparison(a, b, expression, function, file, line, handler);
}

template <class A, class B>
ComparisonAssertionHolder assertCompareLT(const A& a, const B& b, const char* expression,
                                          const char* function, const char* file, int32 line,
                                          AssertionFailureHandler handler = assertionFailureAbort) {
    if (__builtin_expect(assertion_detail::less(a, b), true)) return ComparisonAssertionHolder();
    return assertion_detail::failComparison(a, b, expression, function, file, line, handler);
}

template <class A, class B>
ComparisonAssertionHolder assertCompareLE(const A& a, const B& b, const char* expression,
                                          const char* function, const char* file, int32 line,
                                          AssertionFailureHandler handler = assertionFailureAbort) {
    if (__builtin_expect(!assertion_detail::less(b, a), true)) return ComparisonAssertionHolder();
    return assertion_detail::failComparison(a, b, expression, function, file, line, handler);
}

template <class A, class B>
ComparisonAssertionHolder assertCompareGT(const A& a, const B& b, const char* expression,
                                          const char* function, const char* file, int32 line,
                                          AssertionFailureHandler handler = assertionFailureAbort) {
    if (__builtin_expect(assertion_detail::less(b, a), true)) return ComparisonAssertionHolder();
    return assertion_detail::failComparison(a, b, expression, function, file, line, handler);
}

template <class A, class B>
ComparisonAssertionHolder assertCompareGE(const A& a, const B& b, const char* expression,
                                          const char* function, const char* file, int32 line,
                                          AssertionFailureHandler handler = assertionFailureAbort) {
    if (__builtin_expect(!assertion_detail::less(a, b), true)) return ComparisonAssertionHolder();
    return assertion_detail::failComparison(a, b, expression, function, file, line, handler);
}

// Builds the record of a failed truth check.
[[gnu::cold]] AssertionHolder assertFailed(const char* expression, const char* function,
                                           const char* file, int32 line,
                                           AssertionFailureHandler handler);

// A truth check without a values part. Inline: the passing path is a test and
// an empty holder, which keeps checks cheap on hot paths.
inline AssertionHolder assertTrue(bool condition, const char* expression, const char* function,
                                  const char* file, int32 line,
                                  AssertionFailureHandler handler = assertionFailureAbort) {
    if (__builtin_expect(condition, true)) return AssertionHolder();
    return assertFailed(expression, function, file, line, handler);
}

} // namespace oxlen

// Implementation of the forms. The for statement runs its body (the streamed
// detail) only when the check failed, then fires, which does not return; a
// passing check allocates and evaluates nothing further.
#define OXLEN_ASSERT_HANDLED_(holderExpr)                                                         \
    for (::oxlen::AssertionHolder oxlenAssertHolder_ = (holderExpr); oxlenAssertHolder_.failed(); \
         oxlenAssertHolder_.fire())                                                               \
    oxlenAssertHolder_.detail()

#define OXLEN_ASSERT_WITH_(cond, handler)                                                         \
    OXLEN_ASSERT_HANDLED_(::oxlen::assertTrue(static_cast<bool>(cond), #cond, __func__, __FILE__, \
                                              __LINE__, handler))

#define OXLEN_ASSERT_CMP_WITH_(fn, op, a, b, handler) \
    OXLEN_ASSERT_HANDLED_(                            \
        ::oxlen::fn((a), (b), #a " " #op " " #b, __func__, __FILE__, __LINE__, handler))

#define OXLEN_ASSERT(cond) OXLEN_ASSERT_WITH_(cond, ::oxlen::assertionFailureAbort)
#define OXLEN_ASSERT_EQ(a, b) \
    OXLEN_ASSERT_CMP_WITH_(assertCompareEQ, ==, a, b, ::oxlen::assertionFailureAbort)
#define OXLEN_ASSERT_LT(a, b) \
    OXLEN_ASSERT_CMP_WITH_(assertCompareLT, <, a, b, ::oxlen::assertionFailureAbort)
#define OXLEN_ASSERT_LE(a, b) \
    OXLEN_ASSERT_CMP_WITH_(assertCompareLE, <=, a, b, ::oxlen::assertionFailureAbort)
#define OXLEN_ASSERT_GT(a, b) \
    OXLEN_ASSERT_CMP_WITH_(assertCompareGT, >, a, b, ::oxlen::assertionFailureAbort)
#define OXLEN_ASSERT_GE(a, b) \
    OXLEN_ASSERT_CMP_WITH_(assertCompareGE, >=, a, b, ::oxlen::assertionFailureAbort)

// Always fails, with the message "NOT_REACHED". The compiler sees a loop that
// never exits, so no value needs to follow it.
#define OXLEN_NOT_REACHED_WITH_(handler)                                                       \
    for (::oxlen::AssertionHolder oxlenAssertHolder_ =                                         \
             ::oxlen::assertTrue(false, "NOT_REACHED", __func__, __FILE__, __LINE__, handler); \
         ; oxlenAssertHolder_.fire())                                                          \
    oxlenAssertHolder_.detail()
#define OXLEN_NOT_REACHED() OXLEN_NOT_REACHED_WITH_(::oxlen::assertionFailureAbort)

#endif // OXLEN_COMMON_BASE_ASSERTIONS_H

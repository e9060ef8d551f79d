/*
 * Builds and fires the record of a failed check: assertFailed puts a new AssertionRecord in a
 * holder, the site streams detail into it, and fire calls the handler with expression plus suffix
 * and the detail text, then aborts.
 */
#include "common/base/assertions.h"

#include <cstdlib>

namespace oxlen {

void assertionFailureAbort(const String&, const char*, const char*, int32, const String&) {
    std::abort();
}

AssertionRecord::AssertionRecord(const char* expression, const char* function, const char* file,
                                 int32 line, AssertionFailureHandler handler)
    : expression_(expression), function_(function), file_(file), line_(line), handler_(handler) {}

void AssertionRecord::append(const String& text) {
    // The blank parts the expression from each appended piece, so a failed OXLEN_ASSERT_EQ(x, y)
    // with 3 and 4 reads "x == y (3 vs 4)".
    suffix_.push_back(' ');
    suffix_.append(text);
}

void AssertionRecord::fire() {
    String message(expression_);
    message.append(suffix_);
    String detail(detail_.str());
    handler_(message, function_, file_, line_, detail);
    std::abort();
}

void AssertionHolder::destroyRecord() {
    delete record_;
    record_ = nullptr;
}

void AssertionHolder::fire() {
    if (record_ != nullptr) record_->fire();
    std::abort();
}

AssertionHolder assertFailed(const char* expression, const char* function, const char* file,
                             int32 line, AssertionFailureHandler handler) {
    return AssertionHolder(new AssertionRecord(expression, function, file, line, handler));
}

} // namespace oxlen

// The message of an exception a call must throw, for tests that check the
// text of a refusal:
//
//   EXPECT_EQ(String("ERROR: ..."), thrownMessage<InvalidInput>([&] { parse("x"); }));
#ifndef OXLEN_TESTS_SUPPORT_THROWN_MESSAGE_H
#define OXLEN_TESTS_SUPPORT_THROWN_MESSAGE_H

#include <gtest/gtest.h>

#include "common/base/string.h"

namespace oxlen {
namespace testsupport {

// Runs `call` and returns the message of the `E` it throws. When it returns
// instead, adds a test failure and gives an empty String; any other
// exception passes through.
template <class E, class Call>
String thrownMessage(Call&& call) {
    try {
        call();
    } catch (const E& e) {
        return e.message();
    }
    ADD_FAILURE() << "returned without throwing";
    return String();
}

} // namespace testsupport
} // namespace oxlen

#endif // OXLEN_TESTS_SUPPORT_THROWN_MESSAGE_H

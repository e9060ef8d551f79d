/*
 * Tests fix the shape of the exception family: which handlers catch each class, that the family is
 * separate from std::exception, that messages are copied, and how source positions become
 * messages. caughtBy throws each class and probes it with one handler per branch, and expectCaught
 * compares the result against a row of the table. Every class must also reach the Exception root.
 */
#include "common/base/exceptions.h"

#include <exception>
#include <functional>

#include <gtest/gtest.h>

namespace oxlen {
namespace {

// Which of the family's handlers receive an exception thrown as its own class.
struct Caught {
    // One flag per probed handler, true when a handler for that class caught the throw.
    bool io, network, invalidArgument, internal, logic, root;
};

template <class Thrown>
Caught caughtBy() {
    // The tag object is used only for its type. The lambda is instantiated once per handler class
    // and reports whether catching that class stops the throw.
    auto catches = [](auto tag) {
        using Handler = decltype(tag);
        try {
            throw Thrown("msg");
        } catch (const Handler&) {
            return true;
        } catch (...) {
            return false;
        }
    };
    return {catches(IoException("")),     catches(NetworkException("")),
            catches(InvalidArgument("")), catches(InternalException("")),
            catches(LogicException("")),  catches(Exception(""))};
}

void expectCaught(const char* name, Caught got, Caught want) {
    SCOPED_TRACE(name);
    EXPECT_EQ(got.io, want.io);
    EXPECT_EQ(got.network, want.network);
    EXPECT_EQ(got.invalidArgument, want.invalidArgument);
    EXPECT_EQ(got.internal, want.internal);
    EXPECT_EQ(got.logic, want.logic);
    // The root is checked on its own because every class must reach Exception; want.root is never
    // read.
    EXPECT_TRUE(got.root);
}

// The rows give the parent chains. NetworkException and both connection classes lie under
// IoException; NotPresent, OutOfRange and Duplicate under InvalidArgument; LogicException and
// DatabaseException under InternalException. InvalidInput and ResourceException hang directly from
// the root.
TEST(Exceptions, HandlersReceiveTheirSubtreeOnly) {
    //                                                          io     net    arg    int    logic
    expectCaught("IoException", caughtBy<IoException>(), {true, false, false, false, false, true});
    expectCaught("NetworkException", caughtBy<NetworkException>(),
                 {true, true, false, false, false, true});
    expectCaught("ConnectionClosed", caughtBy<ConnectionClosed>(),
                 {true, true, false, false, false, true});
    expectCaught("ConnectionEstablishmentException", caughtBy<ConnectionEstablishmentException>(),
                 {true, true, false, false, false, true});
    expectCaught("InvalidInput", caughtBy<InvalidInput>(),
                 {false, false, false, false, false, true});
    expectCaught("InvalidArgument", caughtBy<InvalidArgument>(),
                 {false, false, true, false, false, true});
    expectCaught("NotPresent", caughtBy<NotPresent>(), {false, false, true, false, false, true});
    expectCaught("OutOfRange", caughtBy<OutOfRange>(), {false, false, true, false, false, true});
    expectCaught("Duplicate", caughtBy<Duplicate>(), {false, false, true, false, false, true});
    expectCaught("InternalException", caughtBy<InternalException>(),
                 {false, false, false, true, false, true});
    expectCaught("LogicException", caughtBy<LogicException>(),
                 {false, false, false, true, true, true});
    expectCaught("NotImplemented", caughtBy<NotImplemented>(),
                 {false, false, false, true, true, true});
    expectCaught("DatabaseException", caughtBy<DatabaseException>(),
                 {false, false, false, true, false, true});
    expectCaught("ResourceException", caughtBy<ResourceException>(),
                 {false, false, false, false, false, true});
}

// The family does not derive from std::exception, so the inner handler is skipped and the outer
// Exception handler receives the throw.
TEST(Exceptions, StandardHandlerDoesNotReceiveTheFamily) {
    bool standard = false;
    try {
        try {
            throw NotImplemented("x");
        } catch (const std::exception&) {
            standard = true;
        }
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), "x");
    }
    EXPECT_FALSE(standard);
}

// The exception stores its own copy of the text, so later changes to the caller's string do not
// show in it.
TEST(Exceptions, MessageIsACopy) {
    String text("original");
    InvalidInput e(text);
    text = "changed";
    EXPECT_EQ(e.message(), "original");
    EXPECT_EQ(Exception("").message(), "");
}

// Only the part after the last slash is kept, followed by a colon and the line. A path that ends
// in a slash, or an empty one, leaves just the colon and the number.
TEST(Exceptions, SourcePositionMessageKeepsFileNameAndLine) {
    struct Case {
        const char* path;
        int64 line;
        const char* message;
    };
    const Case cases[] = {
        {"/work/main/common/base/Buffer.cpp", 24, "Buffer.cpp:24"},
        {"common/base/Maybe", 24, "Maybe:24"},
        {"Maybe", 24, "Maybe:24"},
        {"RpcHeaders.pm", 80, "RpcHeaders.pm:80"},
        {"dir/", 7, ":7"},
        {"", 0, ":0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(sourcePositionMessage(c.path, c.line), c.message);
    }
}

// The macro's message takes the same name-colon-line form, and the thrown object keeps its own
// class when caught through a base.
TEST(Exceptions, ThrowMacroThrowsTheClassWithTheSitesMessage) {
    try {
        OXLEN_THROW(OutOfRange, "Buffer", 51);
    } catch (const InvalidArgument& e) {
        EXPECT_NE(dynamic_cast<const OutOfRange*>(&e), nullptr);
        EXPECT_EQ(e.message(), "Buffer:51");
    }
}

} // namespace
} // namespace oxlen

/*
 * Tests Maybe: reading an empty one throws LogicException with one message whatever the held type,
 * presence is tracked apart from the value's own emptiness or falseness, copies hold independent
 * values, and a held value is constructed, assigned and destroyed only as presence changes,
 * checked by number through Tracked.
 */
#include "common/base/maybe.h"

#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace oxlen {
namespace {

// Returns the message value() throws on an empty Maybe<T>, or "no throw" if value() returns, so
// messages can be compared across types.
template <class T>
String absentMessage() {
    Maybe<T> empty;
    try {
        empty.value();
    } catch (const LogicException& e) {
        return e.message();
    }
    return "no throw";
}

TEST(Maybe, EmptyReadThrowsTheSameLogicExceptionForEveryType) {
    EXPECT_EQ(absentMessage<String>(), "Maybe:24");
    EXPECT_EQ(absentMessage<int64>(), "Maybe:24");
    EXPECT_EQ(absentMessage<bool>(), "Maybe:24");
    EXPECT_EQ(absentMessage<std::function<void()>>(), "Maybe:24");
    // The const overload of value() must throw too.
    const Maybe<int32> constEmpty;
    EXPECT_THROW(constEmpty.value(), LogicException);
}

TEST(Maybe, PresenceIsIndependentOfEmptiness) {
    Maybe<String> empty;
    EXPECT_FALSE(empty.hasValue());
    Maybe<String> emptyText = String();
    EXPECT_TRUE(emptyText.hasValue());
    EXPECT_EQ(emptyText.value(), "");
    Maybe<bool> no = false;
    EXPECT_TRUE(no.hasValue());
    EXPECT_FALSE(no.value());
}

TEST(Maybe, CopiesAreIndependent) {
    Maybe<String> empty;
    Maybe<String> emptyCopy(empty);
    EXPECT_FALSE(emptyCopy.hasValue());

    Maybe<String> present("abc");
    Maybe<String> copy(present);
    copy.value().append("def");
    EXPECT_EQ(present.value(), "abc");
    EXPECT_EQ(copy.value(), "abcdef");

    // Assigning an empty Maybe drops the held value instead of keeping the old text.
    copy = empty;
    EXPECT_FALSE(copy.hasValue());
    copy = present;
    EXPECT_EQ(copy.value(), "abc");
}

// Counts live instances and how values arrived.
struct Tracked {
    // live rises on every construction, copies included, and falls on destruction; assigned counts
    // only copy-assignments.
    static int live;
    static int assigned;
    Tracked() { ++live; }
    Tracked(const Tracked&) { ++live; }
    Tracked& operator=(const Tracked&) {
        ++assigned;
        return *this;
    }
    ~Tracked() { --live; }
};
int Tracked::live = 0;
int Tracked::assigned = 0;

TEST(Maybe, ValueLifetimeFollowsPresence) {
    Tracked::live = 0;
    Tracked::assigned = 0;
    {
        Maybe<Tracked> empty;
        EXPECT_EQ(Tracked::live, 0);
        Tracked t;
        Maybe<Tracked> m;
        m = t; // constructs in place
        EXPECT_EQ(Tracked::live, 2);
        EXPECT_EQ(Tracked::assigned, 0);
        m = t; // assigns to the held value
        EXPECT_EQ(Tracked::live, 2);
        EXPECT_EQ(Tracked::assigned, 1);
        // clear() destroys the held value, so live drops from 2 to 1 with only t left; a second
        // clear on an empty Maybe destroys nothing.
        m.clear();
        EXPECT_FALSE(m.hasValue());
        EXPECT_EQ(Tracked::live, 1);
        m.clear();
        EXPECT_EQ(Tracked::live, 1);
        // Left holding a value, so live returns to 0 only if Maybe's destructor destroys what it
        // holds.
        m = t;
    }
    EXPECT_EQ(Tracked::live, 0);
}

TEST(Maybe, CallbackIsReleasedExactlyOnce) {
    auto owned = std::make_shared<int>(5);
    std::weak_ptr<int> watch = owned;
    {
        // After the reset the lambda's capture is the only owner, so watch expires only when the
        // Maybe itself is destroyed.
        Maybe<std::function<int()>> callback = std::function<int()>([owned] { return *owned; });
        owned.reset();
        EXPECT_EQ(callback.value()(), 5);
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

} // namespace
} // namespace oxlen

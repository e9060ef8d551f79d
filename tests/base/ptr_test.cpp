/*
 * Tests Ptr with PtrInterface's intrusive count: the count lives in the object, each owning Ptr
 * adds one, and the object is destroyed once, when the last owner lets go. Node reports
 * destructions through a caller's counter and can chain to another Node, so the tests can check
 * aliasing and the order of release. Counting can be made thread-safe per object, or for new
 * objects through a process-wide default that PtrTest's TearDown turns off after each test.
 * Further tests cover guardedHook and String's own count, which copies do not inherit.
 */
#include "common/base/ptr.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/string.h"

namespace oxlen {
namespace {

// Counts its destructions so tests can tell "destroyed exactly once".
class Node : public PtrInterface<Node> {
public:
    // The counter must outlive the node, since the destructor increments through it.
    explicit Node(int* destroyed) : destroyed_(destroyed) {}
    ~Node() override { ++*destroyed_; }
    Ptr<Node> next;

private:
    int* destroyed_;
};

class Leaf : public Node {
public:
    using Node::Node;
};

// Sets the process-wide default back to off whatever a test does.
class PtrTest : public ::testing::Test {
protected:
    // Without this, a test that turns the default on would change threadSafe() for objects made in
    // later tests.
    void TearDown() override { ptrThreadSafeDefaultOff(); }
    int destroyed = 0;
};

TEST_F(PtrTest, CountFollowsOwnersAndDestroysOnce) {
    Node* raw = new Node(&destroyed);
    // A freshly made object starts at zero; only Ptr owners count.
    EXPECT_EQ(raw->references(), 0);
    {
        Ptr<Node> a(raw);
        EXPECT_EQ(raw->references(), 1);
        {
            Ptr<Node> b(a);
            EXPECT_EQ(raw->references(), 2);
            EXPECT_TRUE(a == b);
        }
        EXPECT_EQ(raw->references(), 1);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST_F(PtrTest, SelfAssignmentKeepsObjectAlive) {
    Ptr<Node> a(new Node(&destroyed));
    Ptr<Node>& alias = a;
    a = alias;
    EXPECT_EQ(a->references(), 1);
    // Assigning the held object's own raw pointer must leave the count at 1, not drop it to 0 and
    // destroy the object.
    a = a.ptr();
    EXPECT_EQ(a->references(), 1);
    EXPECT_EQ(destroyed, 0);
}

TEST_F(PtrTest, AssigningObjectOwnedOnlyByTheOldOneKeepsIt) {
    int leafDestroyed = 0;
    Ptr<Node> p(new Node(&destroyed));
    p->next = new Node(&leafDestroyed);
    // The only reference to the second node lives inside the first; taking
    // the new reference first keeps the second alive through the release.
    p = p->next;
    // The second node's count goes 1 to 2 when p takes it, then back to 1 when the first node is
    // destroyed and its next lets go.
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(leafDestroyed, 0);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->references(), 1);
    p = NULL;
    EXPECT_EQ(leafDestroyed, 1);
    EXPECT_TRUE(p == NULL);
    EXPECT_FALSE(p);
}

TEST_F(PtrTest, NullPtrIsHarmless) {
    Ptr<Node> p;
    Ptr<Node> q(p);
    q = p;
    EXPECT_TRUE(q == nullptr);
    EXPECT_FALSE(q != NULL);
}

TEST_F(PtrTest, ConstAndBaseConversionsShareTheCount) {
    Ptr<Leaf> leaf(new Leaf(&destroyed));
    {
        Ptr<const Leaf> constLeaf = leaf;
        EXPECT_EQ(leaf->references(), 2);
        Ptr<Node> base = leaf;
        EXPECT_EQ(leaf->references(), 3);
        // The cast returns a Ptr to the same object that shares the one count.
        EXPECT_EQ(ptrDynamicCast<Leaf>(base), leaf);
    }
    EXPECT_EQ(leaf->references(), 1);
    Ptr<Node> base = leaf;
    leaf = NULL;
    base = NULL;
    // Deleted through the base's destroy(), the derived destructor ran.
    EXPECT_EQ(destroyed, 1);
}

TEST_F(PtrTest, DynamicCastToOtherClassIsNull) {
    Ptr<Node> node(new Node(&destroyed));
    EXPECT_TRUE(ptrDynamicCast<Leaf>(node) == NULL);
    EXPECT_EQ(node->references(), 1);
}

TEST_F(PtrTest, SwitchingOnMidLifeContinuesFromCurrentCount) {
    Ptr<Node> a(new Node(&destroyed));
    Ptr<Node> b(a), c(a);
    // Objects made while the default is off count without thread safety; switching on mid-life
    // keeps the existing count of 3.
    EXPECT_FALSE(a->threadSafe());
    a->threadSafeIs(true);
    EXPECT_EQ(a->references(), 3);
    Ptr<Node> d(a);
    EXPECT_EQ(a->references(), 4);
    b = NULL;
    c = NULL;
    d = NULL;
    EXPECT_EQ(destroyed, 0);
    a = NULL;
    EXPECT_EQ(destroyed, 1);
}

TEST_F(PtrTest, ThreadSafeObjectCountsCorrectlyAcrossThreads) {
    Ptr<Node> shared(new Node(&destroyed));
    shared->threadSafeIs(true);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        Ptr<Node> mine(shared);
        // Each thread owns a Ptr captured by value, and each turn adds and removes two references,
        // so a lost update would leave the final count away from 1.
        threads.emplace_back([mine] {
            for (int i = 0; i < 100000; ++i) {
                Ptr<Node> copy(mine);
                Ptr<Node> other;
                other = copy;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(shared->references(), 1);
    shared = NULL;
    EXPECT_EQ(destroyed, 1);
}

TEST_F(PtrTest, DefaultAppliesToNewObjectsOnly) {
    Ptr<Node> before(new Node(&destroyed));
    EXPECT_FALSE(ptrThreadSafeDefault());
    ptrThreadSafeDefaultOn();
    EXPECT_TRUE(ptrThreadSafeDefault());
    Ptr<Node> after(new Node(&destroyed));
    EXPECT_TRUE(after->threadSafe());
    EXPECT_FALSE(before->threadSafe());
    ptrThreadSafeDefaultOff();
    Ptr<Node> later(new Node(&destroyed));
    EXPECT_FALSE(later->threadSafe());
    EXPECT_TRUE(after->threadSafe());
}

class Hooked : public PtrInterface<Hooked> {
public:
    // guardedHook calls this only for a non-negative argument and otherwise returns 0; a class
    // without an override gives 0 even for 5.
    int32 hook(int32) const override {
        ++calls;
        return 7;
    }
    mutable int calls = 0;
};

TEST_F(PtrTest, GuardedHookSkipsHookForNegativeArgument) {
    Hooked h;
    EXPECT_EQ(h.guardedHook(-1), 0);
    EXPECT_EQ(h.calls, 0);
    EXPECT_EQ(h.guardedHook(5), 7);
    EXPECT_EQ(h.calls, 1);
    Node plain(&destroyed);
    EXPECT_EQ(plain.guardedHook(5), 0);
}

TEST_F(PtrTest, StringCountsInItsOwnPartAndCopiesStartFresh) {
    Ptr<String> p(new String("abc"));
    Ptr<String> q(p);
    EXPECT_EQ(p->references(), 2);
    // A by-value copy starts at count 0 instead of taking p's 2.
    String byValue(*p);
    EXPECT_EQ(byValue.references(), 0);
    EXPECT_EQ(p->references(), 2);
    // Assignment replaces the text and leaves the target's count alone.
    *p = String("xyz");
    EXPECT_EQ(p->references(), 2);
    EXPECT_EQ(*q, "xyz");
    EXPECT_EQ(byValue, "abc");
}

} // namespace
} // namespace oxlen

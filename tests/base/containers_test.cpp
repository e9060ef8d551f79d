/*
 * Tests pin down the exact layout of the hashed containers: the string and int hashes, each bucket
 * as the hash modulo the bucket count, the prime bucket sizes, when a table grows, and a walk
 * order of ascending buckets with each chain newest first. Several checks use keys that collide,
 * such as 1, 194 and 387 modulo 193, so a change to the hash, the primes or chain linking moves
 * these expectations together. The remaining tests cover reference counting through Ptr: iterators
 * keeping maps alive, and Vector, HashMap and List releasing their elements.
 */
#include "common/base/containers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

namespace oxlen {
namespace {

using IntMap = HashMap<int, int, Hash64<int>>;
using StringMap = HashMap<String, int, Hash64<String>>;

// Collects the keys in the map's own iteration order, so tests can compare it with the expected
// bucket and chain order.
std::vector<int> keysInWalkOrder(const IntMap& map) {
    std::vector<int> keys;
    for (const auto& entry : map) keys.push_back(entry.first);
    return keys;
}

TEST(Hash64Test, StringAndIntHashesAndTheirBuckets) {
    struct Case {
        String key;
        std::uint64_t hash;
        std::uint64_t bucket;
    };
    // All three strings fit h = h * 33 + byte, starting from 5381; for the 0xff byte read as -1
    // that gives 5381 * 33 - 1 = 177572. Each bucket is the hash modulo the default 193 buckets,
    // for example 5381 % 193 = 170.
    const Case cases[] = {
        {String(""), 5381, 170},
        {String("abc"), 193485963, 182},
        {String("\xff"), 177572, 177572 % 193}, // the byte counts as -1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.hash, Hash64<String>()(c.key));
        EXPECT_EQ(c.bucket, StringMap().bucket(c.key));
    }
    // Attribute names whose buckets the HTML tables rely on.
    const std::pair<const char*, std::uint64_t> buckets[] = {
        {"align", 110},       {"bgcolor", 67}, {"border", 188}, {"cellpadding", 67},
        {"cellspacing", 154}, {"colspan", 74}, {"frame", 186},  {"id", 134},
        {"rowspan", 83},      {"rules", 70},
    };
    // bgcolor and cellpadding both land in bucket 67, which the walk-order test below uses to show
    // that chains run newest first.
    for (const auto& b : buckets) {
        SCOPED_TRACE(b.first);
        EXPECT_EQ(b.second, StringMap().bucket(String(b.first)));
    }
    // Bytes past a NUL take part.
    EXPECT_NE(Hash64<String>()(String("a\0b", 3)), Hash64<String>()(String("a")));
    // Long texts wrap in 32 bits and stay within 31 bits.
    EXPECT_LE(Hash64<String>()(String(5000, 'z')), 0x7fffffffu);

    // An int hashes to its value widened to 64 bits, so -1 becomes the all-ones value and its
    // bucket 83 is that value modulo 193; likewise 1711 % 193 = 167.
    EXPECT_EQ(std::numeric_limits<std::uint64_t>::max(), Hash64<int>()(-1));
    EXPECT_EQ(83u, IntMap().bucket(-1));
    EXPECT_EQ(1711u, Hash64<int>()(1711));
    EXPECT_EQ(167u, IntMap().bucket(1711));
}

// The wanted size rounds up to the next prime in a fixed list that starts 53, 97, 193, 389. Sizes
// past the last entry are clamped to it rather than refused.
TEST(HashTablePrimeTest, SmallestListedPrimeNotBelowTheWantedSize) {
    const std::uint64_t cases[][2] = {
        {0, 53},
        {53, 53},
        {54, 97},
        {100, 193},
        {193, 193},
        {194, 389},
        {4294967291ULL, 4294967291ULL},
        {4294967292ULL, 4294967291ULL}, // beyond the list: the largest prime
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        EXPECT_EQ(c[1], hashTablePrimeFor(c[0]));
    }
}

// A table of 193 buckets holds 193 entries without growing. The next insert or index access moves
// it to the next listed prime, 389, whether or not the key is new.
TEST(HashMapTest, GrowsOnlyWhenTheEntryCountWouldPassTheBucketCount) {
    Ptr<IntMap> map = IntMap::create();
    EXPECT_EQ(193u, map->bucket_count());
    for (int k = 0; k < 193; ++k) (*map)[k] = k;
    EXPECT_EQ(193u, map->size());
    EXPECT_EQ(193u, map->bucket_count());
    EXPECT_FALSE(map->insert(std::make_pair(5, 0)).second);
    EXPECT_EQ(389u, map->bucket_count()); // growth is checked before the key is sought

    Ptr<IntMap> other = IntMap::create();
    for (int k = 0; k < 193; ++k) other->insert(std::make_pair(k, k));
    (*other)[7] += 1; // a present key, yet the table grows first
    EXPECT_EQ(389u, other->bucket_count());
    EXPECT_EQ(8, (*other)[7]);

    Ptr<IntMap> third = IntMap::create();
    for (int k = 0; k < 194; ++k) third->insert(std::make_pair(k, -k));
    EXPECT_EQ(389u, third->bucket_count());
    // All 194 values must survive being rehashed into 389 buckets.
    for (int k = 0; k < 194; ++k) ASSERT_EQ(-k, third->find(k)->second);
}

// Buckets are walked by ascending index and each chain from its newest entry, so 194, inserted
// after 1 and landing in bucket 1 because 194 % 193 = 1, comes first there.
TEST(HashMapTest, WalksBucketsInOrderAndEachChainNewestFirst) {
    Ptr<IntMap> map = IntMap::create();
    for (int k : {6, 1, 194, 0, 3}) (*map)[k] = 0; // 1 and 194 share bucket 1
    EXPECT_EQ((std::vector<int>{0, 194, 1, 3, 6}), keysInWalkOrder(*map));

    // The default table attributes of an HTML table come out in this order.
    Ptr<StringMap> attrs = StringMap::create();
    // cellpadding and bgcolor share bucket 67, and bgcolor, inserted later, heads the chain. rules
    // (bucket 70) and frame (bucket 186) follow in bucket order.
    for (const char* name : {"cellpadding", "bgcolor", "rules", "frame"}) (*attrs)[name] = 1;
    std::vector<String> names;
    for (const auto& entry : *attrs) names.push_back(entry.first);
    EXPECT_EQ((std::vector<String>{"bgcolor", "cellpadding", "rules", "frame"}), names);
}

TEST(HashMapTest, GrowthRelinksEachOldChainHeadFirst) {
    // a and b share a bucket with 193 buckets and again with 389; moving old
    // chain heads one by one to the front of the new chain reverses them.
    const int a = 1;
    const int b = 1 + 193 * 389;
    Ptr<IntMap> map = IntMap::create();
    (*map)[a] = 0;
    (*map)[b] = 0;
    for (int k = 2; k < 193; ++k) (*map)[k] = 0; // 193 entries: no growth yet
    EXPECT_EQ(193u, map->bucket_count());
    // Before growth b is the newer entry, so it heads bucket 1 and leads the walk.
    EXPECT_EQ(b, keysInWalkOrder(*map)[0]);
    (*map)[1000] = 0;
    // The 194th entry triggers growth to 389 buckets.
    ASSERT_EQ(389u, map->bucket_count());
    const std::vector<int> keys = keysInWalkOrder(*map);
    EXPECT_EQ(a, keys[0]);
    EXPECT_EQ(b, keys[1]);
    EXPECT_EQ(194u, keys.size());
}

// A second insert of the same key reports false and returns an iterator to the stored entry, whose
// value stays 1.
TEST(HashMapTest, InsertKeepsAnExistingValue) {
    Ptr<StringMap> map = StringMap::create();
    auto first = map->insert(std::make_pair(String("k"), 1));
    EXPECT_TRUE(first.second);
    auto again = map->insert(std::make_pair(String("k"), 2));
    EXPECT_FALSE(again.second);
    EXPECT_EQ(1, again.first->second);
    EXPECT_EQ(1u, map->size());
    EXPECT_TRUE(map->find(String("K")) == map->end()); // keys compare byte for byte
    EXPECT_EQ(0, (*map)[String("new")]);               // index access inserts a default value
    EXPECT_EQ(2u, map->size());
}

// 387 = 1 + 2 * 193, so the chain of bucket 1 reads 387, 194, 1. Erasing by key returns the count
// removed, 1 or 0, and erasing by iterator returns the entry that follows it in walk order.
TEST(HashMapTest, EraseUnlinksOnlyTheMatchingEntry) {
    Ptr<IntMap> map = IntMap::create();
    for (int k : {1, 194, 387, 5}) (*map)[k] = k; // 1, 194 and 387 share bucket 1
    EXPECT_EQ(1u, map->erase(194));
    EXPECT_EQ(0u, map->erase(194));
    EXPECT_EQ(0u, map->erase(42));
    EXPECT_EQ((std::vector<int>{387, 1, 5}), keysInWalkOrder(*map));
    auto next = map->erase(map->find(387));
    EXPECT_EQ(1, next->first);
    EXPECT_EQ((std::vector<int>{1, 5}), keysInWalkOrder(*map));
    EXPECT_EQ(2u, map->size());
}

// findValue returns an iterator that starts at the key's entry and continues in walk order; for a
// missing key it is already done.
TEST(HashMapTest, FindValueIteratesFromTheKeyAndKeepsTheMapAlive) {
    Ptr<IntMap> map = IntMap::create();
    EXPECT_TRUE(map->findValue(3)->done());

    for (int k : {4, 2, 6}) (*map)[k] = 10 * k;
    Ptr<IteratorImpl<int>> it = map->findValue(4);
    // The iterator holds its own reference to the map, hence the count of two.
    EXPECT_EQ(2, map->references());
    ASSERT_FALSE(it->done());
    EXPECT_EQ(40, *it->value());
    EXPECT_EQ(it->value(), it->current());
    // Keys 4 and 6 sit in buckets 4 and 6, so after 4 the iterator reaches 6; key 2 in bucket 2
    // lies earlier and is never visited.
    it->advance();
    ASSERT_FALSE(it->done());
    EXPECT_EQ(60, *it->value());
    it->advance(); // from the last entry of the last non-empty bucket
    EXPECT_TRUE(it->done());

    // The iterator alone keeps the map (and its values) alive.
    struct Tracked : PtrInterface<Tracked> {
        explicit Tracked(int* d) : destroyed(d) {}
        ~Tracked() override { ++*destroyed; }
        int* destroyed;
    };
    using TrackedMap = HashMap<String, Ptr<Tracked>>;
    int destroyed = 0;
    Ptr<TrackedMap> tracked = TrackedMap::create();
    (*tracked)[String("x")] = Ptr<Tracked>(new Tracked(&destroyed));
    Ptr<IteratorImpl<Ptr<Tracked>>> held = tracked->findValue(String("x"));
    // Dropping the only map pointer leaves just the iterator's reference, so the value must not be
    // destroyed yet.
    tracked = nullptr;
    EXPECT_EQ(0, destroyed);
    EXPECT_EQ(&destroyed, (*held->value())->destroyed);
    held = nullptr;
    EXPECT_EQ(1, destroyed);
}

// A default-constructed set starts with the same 193 buckets and compares keys case-sensitively.
TEST(HashSetTest, SameTableRulesAsTheMap) {
    HashSet<String> set;
    EXPECT_EQ(193u, set.bucket_count());
    EXPECT_TRUE(set.insert(String("bool")).second);
    EXPECT_FALSE(set.insert(String("bool")).second);
    EXPECT_TRUE(set.find(String("bool")) != set.end());
    EXPECT_TRUE(set.find(String("Bool")) == set.end());
    EXPECT_EQ(1u, set.erase(String("bool")));
    EXPECT_TRUE(set.empty());
}

// Appends its id to the shared log when destroyed, which lets tests observe release order.
struct Recorder : PtrInterface<Recorder> {
    Recorder(int id, std::vector<int>* log) : id(id), log(log) {}
    ~Recorder() override { log->push_back(id); }
    int id;
    std::vector<int>* log;
};

// at() past the end throws the standard out_of_range. When the last Ptr goes, the elements are
// released in index order.
TEST(VectorTest, DestroysElementsFirstToLastAndReleasesTheirObjects) {
    std::vector<int> log;
    {
        Ptr<Vector<Ptr<Recorder>>> v(new Vector<Ptr<Recorder>>());
        for (int id = 1; id <= 3; ++id) v->push_back(Ptr<Recorder>(new Recorder(id, &log)));
        EXPECT_EQ(1, v->references());
        EXPECT_THROW(v->at(3), std::out_of_range);
    }
    EXPECT_EQ((std::vector<int>{1, 2, 3}), log);
}

// Keys 194 and 1 share bucket 1 with 1 as the newer head, and 2 sits in bucket 2, so both walk
// order and release order are 1, 194, 2.
TEST(HashMapTest, DestructionReleasesValuesInWalkOrder) {
    std::vector<int> log;
    {
        Ptr<HashMap<int, Ptr<Recorder>>> map(new HashMap<int, Ptr<Recorder>>());
        for (int id : {194, 2, 1}) (*map)[id] = Ptr<Recorder>(new Recorder(id, &log));
    }
    EXPECT_EQ((std::vector<int>{1, 194, 2}), log);
}

// Copying the Ptr shares one list and raises its count to two, while Pair copies by value, so
// changing the copy leaves the original's port alone.
TEST(ListTest, SharedListKeepsInsertionOrder) {
    Ptr<List<String>> list(new List<String>());
    list->push_back("a");
    list->push_back("b");
    Ptr<List<String>> alias = list;
    EXPECT_EQ(2, list->references());
    EXPECT_EQ((std::vector<String>{"a", "b"}), std::vector<String>(alias->begin(), alias->end()));

    Pair<String, unsigned short> node("10.0.0.1", 1711);
    Pair<String, unsigned short> copy = node;
    copy.second = 2406;
    EXPECT_EQ(1711, node.second);
    EXPECT_TRUE(node != copy);
}

} // namespace
} // namespace oxlen

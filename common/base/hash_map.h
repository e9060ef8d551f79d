// Chained hash tables with a fixed growth sequence: HashMap, HashSet, the
// key hashes Hash64<K>, and the shared value iterator that findValue() hands
// out.
//
// The walk order of these tables is part of what the program shows (HTTP
// request headers are written in it, the flag listing applies flags in it),
// so the table is written here rather than borrowed from the standard
// library: bucket counts come from one fixed list of primes, a new entry is
// linked at the head of its bucket's chain, and the table grows before a key
// is sought.
#ifndef OXLEN_COMMON_BASE_HASH_MAP_H
#define OXLEN_COMMON_BASE_HASH_MAP_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/base/ptr.h"
#include "common/base/string.h"

namespace oxlen {

// Bucket count for a wanted size: the smallest prime of the growth list that
// is at least `wanted`, or the largest prime of the list (4294967291) when
// `wanted` is beyond all of them.
std::uint64_t hashTablePrimeFor(std::uint64_t wanted);

// Number of entries every new table is sized for; it gives 193 buckets.
constexpr std::uint64_t kHashTableInitialSize = 100;

// Stateless key hash. The second parameter only lets integer keys share one
// definition; it is void at every use.
template <class K, class Enable = void>
struct Hash64;

// Bernstein's hash over the bytes, each taken as a signed char, in 32-bit
// arithmetic, masked to 31 bits. The empty text hashes to 5381.
template <>
struct Hash64<String, void> {
    std::uint64_t operator()(const String& s) const {
        // The length is taken as a signed 32-bit count, as it always was;
        // a text of 2 GiB or more is therefore hashed over fewer bytes,
        // which only affects its bucket.
        const std::int32_t n = static_cast<std::int32_t>(s.size());
        const char* p = s.data();
        std::uint32_t h = 5381;
        for (std::int32_t i = 0; i < n; ++i) {
            const std::int32_t c = static_cast<signed char>(p[i]);
            h = (h << 5) + h + static_cast<std::uint32_t>(c);
        }
        return h & 0x7fffffffu;
    }
};

// Integer keys hash to themselves: signed values are sign-extended to 64 bits
// (so -1 gives 2^64 - 1), unsigned values zero-extended.
template <class K>
struct Hash64<K, typename std::enable_if<std::is_integral<K>::value>::type> {
    std::uint64_t operator()(K k) const {
        if (std::is_signed<K>::value) {
            return static_cast<std::uint64_t>(static_cast<std::int64_t>(k));
        }
        return static_cast<std::uint64_t>(k);
    }
};

// Abstract shared iterator over values of type T. current() and value()
// return the address of the current value and may be called only while
// done() is false; nothing guards them.
template <class T>
class IteratorImpl : public PtrInterface<IteratorImpl<T>> {
public:
    virtual void advance() = 0;
    virtual bool done() const = 0;
    virtual T* current() const = 0;
    virtual T* value() const = 0;
    virtual ~IteratorImpl() {}
};

// The chained table behind HashMap and HashSet. `Value` is what a node
// stores, `KeyOf` extracts its key, `H` hashes a key to an unsigned 64-bit
// number (the bucket is that number modulo the bucket count) and `E`
// compares keys.
//
// Iterators and node pointers stay valid until the next insertion (which may
// relink every node) or the removal of their own entry.
template <class K, class Value, class KeyOf, class H, class E>
class ChainedHashTable {
public:
    using key_type = K;
    using value_type = Value;
    using size_type = std::size_t;
    using hasher = H;
    using key_equal = E;

    struct Node {
        Node* next;
        Value value;
    };

    template <bool IsConst>
    class BasicIterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Value;
        using difference_type = std::ptrdiff_t;
        using reference = typename std::conditional<IsConst, const Value&, Value&>::type;
        using pointer = typename std::conditional<IsConst, const Value*, Value*>::type;

        BasicIterator() : table_(nullptr), node_(nullptr) {}
        BasicIterator(const ChainedHashTable* table, Node* node) : table_(table), node_(node) {}
        // A mutable iterator converts to a const one.
        template <bool C = IsConst, class = typename std::enable_if<C>::type>
        BasicIterator(const BasicIterator<false>& other)
            : table_(other.table()), node_(other.node()) {}

        reference operator*() const { return node_->value; }
        pointer operator->() const { return &node_->value; }
        BasicIterator& operator++() {
            node_ = table_->nextNode(node_);
            return *this;
        }
        BasicIterator operator++(int) {
            BasicIterator old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const BasicIterator& a, const BasicIterator& b) {
            return a.node_ == b.node_;
        }
        friend bool operator!=(const BasicIterator& a, const BasicIterator& b) {
            return a.node_ != b.node_;
        }

        const ChainedHashTable* table() const { return table_; }
        Node* node() const { return node_; }

    private:
        const ChainedHashTable* table_;
        Node* node_;
    };

    using iterator = BasicIterator<false>;
    using const_iterator = BasicIterator<true>;

    explicit ChainedHashTable(std::uint64_t sizeHint = kHashTableInitialSize)
        : buckets_(static_cast<std::size_t>(hashTablePrimeFor(sizeHint)), nullptr), count_(0) {}

    ChainedHashTable(const ChainedHashTable&) = delete;
    ChainedHashTable& operator=(const ChainedHashTable&) = delete;

    ~ChainedHashTable() { clear(); }

    size_type size() const { return count_; }
    bool empty() const { return count_ == 0; }
    size_type bucket_count() const { return buckets_.size(); }
    // The bucket `key` falls into with the current bucket count.
    size_type bucket(const K& key) const { return bucketFor(key, buckets_.size()); }
    // Head of the chain of bucket `index` (null when the bucket is empty).
    Node* bucketHead(size_type index) const { return buckets_[index]; }

    iterator begin() { return iterator(this, firstNodeFrom(0)); }
    iterator end() { return iterator(this, nullptr); }
    const_iterator begin() const { return const_iterator(this, firstNodeFrom(0)); }
    const_iterator end() const { return const_iterator(this, nullptr); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    iterator find(const K& key) { return iterator(this, findNode(key)); }
    const_iterator find(const K& key) const { return const_iterator(this, findNode(key)); }
    size_type count(const K& key) const { return findNode(key) != nullptr ? 1 : 0; }

    // Inserts `value` unless an entry with an equal key exists; returns the
    // entry with that key and whether it was inserted. The table grows for
    // one more entry before the key is sought, also when the key is present.
    std::pair<iterator, bool> insert(const Value& value) {
        resize(static_cast<std::uint64_t>(count_) + 1);
        const size_type b = bucket(keyOf_(value));
        for (Node* n = buckets_[b]; n != nullptr; n = n->next) {
            if (equal_(keyOf_(n->value), keyOf_(value))) {
                return std::make_pair(iterator(this, n), false);
            }
        }
        Node* node = new Node{buckets_[b], value};
        buckets_[b] = node;
        ++count_;
        return std::make_pair(iterator(this, node), true);
    }

    // Removes the entry with `key`; returns the number removed (0 or 1).
    size_type erase(const K& key) {
        if (buckets_.empty()) return 0;
        const size_type b = bucket(key);
        for (Node** link = &buckets_[b]; *link != nullptr; link = &(*link)->next) {
            if (equal_(keyOf_((*link)->value), key)) {
                Node* victim = *link;
                *link = victim->next;
                delete victim;
                --count_;
                return 1;
            }
        }
        return 0;
    }

    // Removes the entry `pos` refers to; returns the iterator to the entry
    // that followed it in walk order.
    iterator erase(const_iterator pos) {
        Node* victim = pos.node();
        iterator next(this, nextNode(victim));
        const size_type b = bucket(keyOf_(victim->value));
        for (Node** link = &buckets_[b]; *link != nullptr; link = &(*link)->next) {
            if (*link == victim) {
                *link = victim->next;
                delete victim;
                --count_;
                break;
            }
        }
        return next;
    }

    // Destroys every entry, bucket by bucket in ascending order and each chain
    // from its head (the value before the key within an entry). The bucket
    // count stays.
    void clear() {
        for (Node*& head : buckets_) {
            Node* n = head;
            while (n != nullptr) {
                Node* next = n->next;
                delete n;
                n = next;
            }
            head = nullptr;
        }
        count_ = 0;
    }

    // Grows the table for `wanted` entries: nothing when `wanted` does not
    // exceed the bucket count, else a new bucket array of the prime for
    // `wanted`, filled by moving each old chain's head node, again and again,
    // to the head of its new bucket, old buckets in ascending order.
    void resize(std::uint64_t wanted) {
        const std::uint64_t old = buckets_.size();
        if (wanted <= old) return;
        const std::uint64_t n = hashTablePrimeFor(wanted);
        if (n <= old) return;
        std::vector<Node*> fresh(static_cast<std::size_t>(n), nullptr);
        for (Node*& head : buckets_) {
            while (head != nullptr) {
                Node* node = head;
                head = node->next;
                Node*& target = fresh[bucketFor(keyOf_(node->value), fresh.size())];
                node->next = target;
                target = node;
            }
        }
        buckets_.swap(fresh);
    }

    // The entry after `node` in walk order, or null after the last one.
    Node* nextNode(const Node* node) const {
        if (node->next != nullptr) return node->next;
        return firstNodeFrom(bucket(keyOf_(node->value)) + 1);
    }

protected:
    Node* findNode(const K& key) const {
        for (Node* n = buckets_[bucket(key)]; n != nullptr; n = n->next) {
            if (equal_(keyOf_(n->value), key)) return n;
        }
        return nullptr;
    }

    Node* firstNodeFrom(size_type index) const {
        for (; index < buckets_.size(); ++index) {
            if (buckets_[index] != nullptr) return buckets_[index];
        }
        return nullptr;
    }

    // Finds the node of `key`, inserting one made by `make()` at the head of
    // its chain when there is none. Grows first, as insert() does.
    template <class Make>
    Node* findOrInsert(const K& key, Make make) {
        resize(static_cast<std::uint64_t>(count_) + 1);
        const size_type b = bucket(key);
        for (Node* n = buckets_[b]; n != nullptr; n = n->next) {
            if (equal_(keyOf_(n->value), key)) return n;
        }
        Node* node = new Node{buckets_[b], make()};
        buckets_[b] = node;
        ++count_;
        return node;
    }

private:
    size_type bucketFor(const K& key, size_type buckets) const {
        return static_cast<size_type>(static_cast<std::uint64_t>(hash_(key)) %
                                      static_cast<std::uint64_t>(buckets));
    }

    std::vector<Node*> buckets_;
    size_type count_;
    H hash_;
    E equal_;
    KeyOf keyOf_;
};

template <class K, class V>
struct MapKeyOf {
    const K& operator()(const std::pair<const K, V>& entry) const { return entry.first; }
};

template <class K>
struct SetKeyOf {
    const K& operator()(const K& key) const { return key; }
};

template <class V, class Map>
class MapValueSmartCollectionIterator;

// Shared map from K to V. Create it on the heap and hold it through a Ptr
// (HashMap::create() does both): findValue() takes a reference to the map,
// which would destroy a map that no Ptr owns.
template <class K, class V, class H = Hash64<K>, class E = std::equal_to<K>>
class HashMap : public PtrInterface<HashMap<K, V, H, E>>,
                public ChainedHashTable<K, std::pair<const K, V>, MapKeyOf<K, V>, H, E> {
    using Table = ChainedHashTable<K, std::pair<const K, V>, MapKeyOf<K, V>, H, E>;

public:
    using mapped_type = V;
    using typename Table::const_iterator;
    using typename Table::iterator;
    using typename Table::Node;

    // Sized for 100 entries: 193 buckets.
    HashMap() : Table(kHashTableInitialSize) {}
    explicit HashMap(std::uint64_t sizeHint) : Table(sizeHint) {}

    static Ptr<HashMap> create() { return Ptr<HashMap>(new HashMap()); }

    // The value for `key`, first inserting a default-constructed one at the
    // head of its chain when the key is absent. Grows the table for one more
    // entry before the key is sought, also when the key is present.
    V& operator[](const K& key) {
        return this->findOrInsert(key, [&key]() { return std::pair<const K, V>(key, V()); })
            ->value.second;
    }

    // A new iterator positioned on the value of `key` (done() at once when the
    // key is absent). The iterator holds a reference to this map; read it
    // before the next insertion into the map.
    Ptr<IteratorImpl<V>> findValue(const K& key) {
        Ptr<HashMap> self(this);
        return Ptr<IteratorImpl<V>>(
            new MapValueSmartCollectionIterator<V, HashMap>(self, this->findNode(key)));
    }
};

// Shared set of K; the same table as HashMap. It may also be held by value.
template <class K, class H = Hash64<K>, class E = std::equal_to<K>>
class HashSet : public PtrInterface<HashSet<K, H, E>>,
                public ChainedHashTable<K, K, SetKeyOf<K>, H, E> {
    using Table = ChainedHashTable<K, K, SetKeyOf<K>, H, E>;

public:
    HashSet() : Table(kHashTableInitialSize) {}
    explicit HashSet(std::uint64_t sizeHint) : Table(sizeHint) {}

    static Ptr<HashSet> create() { return Ptr<HashSet>(new HashSet()); }
};

// Walks the values of a HashMap from one entry on, in the map's walk order,
// and keeps the map alive while it exists.
template <class V, class Map>
class MapValueSmartCollectionIterator : public IteratorImpl<V> {
public:
    using Node = typename Map::Node;
    using Table = ChainedHashTable<typename Map::key_type, typename Map::value_type,
                                   MapKeyOf<typename Map::key_type, V>, typename Map::hasher,
                                   typename Map::key_equal>;

    MapValueSmartCollectionIterator(const Ptr<Map>& map, Node* node)
        : map_(map), node_(node), table_(static_cast<const Table*>(map.ptr())) {}

    void advance() override {
        if (node_ != nullptr) node_ = table_->nextNode(node_);
    }
    bool done() const override { return node_ == nullptr; }
    V* current() const override { return &node_->value.second; }
    V* value() const override { return &node_->value.second; }

private:
    Ptr<Map> map_;
    Node* node_;
    const Table* table_;
};

} // namespace oxlen

#endif // OXLEN_COMMON_BASE_HASH_MAP_H

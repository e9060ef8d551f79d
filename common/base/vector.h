// Vector<T>: the standard dynamic array made shareable, and Pair<A,B>, the
// plain value pair kept in such arrays.
#ifndef OXLEN_COMMON_BASE_VECTOR_H
#define OXLEN_COMMON_BASE_VECTOR_H

#include <vector>

#include "common/base/ptr.h"

namespace oxlen {

// A std::vector that carries its own reference count. Create it on the heap
// and hold it through Ptr<Vector<T>>; destroying it destroys the elements
// from the first to the last. Not copyable (the count is not a value).
template <class T>
class Vector : public std::vector<T>, public PtrInterface<Vector<T>> {
public:
    using std::vector<T>::vector;
    Vector() = default;
};

// Two members copied by value; no reference count.
template <class A, class B>
struct Pair {
    A first;
    B second;

    Pair() : first(), second() {}
    Pair(const A& a, const B& b) : first(a), second(b) {}

    friend bool operator==(const Pair& x, const Pair& y) {
        return x.first == y.first && x.second == y.second;
    }
    friend bool operator!=(const Pair& x, const Pair& y) { return !(x == y); }
};

template <class A, class B>
Pair<A, B> makePair(const A& a, const B& b) {
    return Pair<A, B>(a, b);
}

} // namespace oxlen

#endif // OXLEN_COMMON_BASE_VECTOR_H

// List<T>: the standard doubly linked list made shareable.
#ifndef OXLEN_COMMON_BASE_LIST_H
#define OXLEN_COMMON_BASE_LIST_H

#include <list>

#include "common/base/ptr.h"

namespace oxlen {

// A std::list that carries its own reference count. Create it on the heap
// and hold it through Ptr<List<T>>. Not copyable (the count is not a value).
template <class T>
class List : public std::list<T>, public PtrInterface<List<T>> {
public:
    using std::list<T>::list;
    List() = default;
};

} // namespace oxlen

#endif // OXLEN_COMMON_BASE_LIST_H

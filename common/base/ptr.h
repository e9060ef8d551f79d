// Intrusive reference counting: the ownership model of every shared object.
//
// A shared class derives from PtrInterface<Root>, where Root is the class at
// the top of its hierarchy, so one count serves the whole hierarchy. Objects
// are created on the heap and handed at once to a Ptr<T>, which owns exactly
// one reference; when the last reference goes the object deletes itself
// through destroy().
//
// Counting is plain arithmetic by default. An object whose thread-safe flag is
// on counts with sequentially consistent atomic read-modify-writes instead.
// Code that hands an object to another thread switches that object's flag on
// (threadSafeIs(true)) before the object becomes reachable by the other
// thread; the flag is never switched back off.
#ifndef OXLEN_COMMON_BASE_PTR_H
#define OXLEN_COMMON_BASE_PTR_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace oxlen {

// Fixed-width integer names used throughout the system.
using int8 = std::int8_t;
using uint8 = std::uint8_t;
using int16 = std::int16_t;
using uint16 = std::uint16_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using uint64 = std::uint64_t;

// Objects derived from this can be neither copied nor assigned as a whole.
class NonCopyableMixin {
protected:
    NonCopyableMixin() = default;
    ~NonCopyableMixin() = default;

public:
    NonCopyableMixin(const NonCopyableMixin&) = delete;
    NonCopyableMixin& operator=(const NonCopyableMixin&) = delete;
};

// Process-wide default of the thread-safe flag of new objects. Off when the
// process starts; objects that already exist keep their own flag.
bool ptrThreadSafeDefault();
void ptrThreadSafeDefaultOn();
void ptrThreadSafeDefaultOff();

// Not copyable or assignable as a whole (copy operations are deleted here
// rather than inherited from NonCopyableMixin, so that the mixin's name stays
// accessible inside every counted class).
template <class T>
class PtrInterface {
public:
    PtrInterface(const PtrInterface&) = delete;
    PtrInterface& operator=(const PtrInterface&) = delete;

    // Reserved extension points; nothing overrides or calls them.
    virtual int32 hook(int32) const { return 0; }
    virtual int32 guardedHook(int32 n) const { return n < 0 ? 0 : hook(n); }

    virtual ~PtrInterface() {}

    // Deletes the object through its virtual destructor. Called by the
    // release that brings the count to 0.
    virtual void destroy() { delete this; }

    // Adds one reference. const so that Ptr<const T> can count too.
    const T* addRef() const {
        if (!threadSafe_) {
            references_.store(references_.load(std::memory_order_relaxed) + 1,
                              std::memory_order_relaxed);
        } else {
            references_.fetch_add(1, std::memory_order_seq_cst);
        }
        return static_cast<const T*>(this);
    }

    // Drops one reference; the release that makes the count exactly 0 destroys
    // the object. Every release must match an earlier addRef.
    void release() const {
        int32 now;
        if (!threadSafe_) {
            now = references_.load(std::memory_order_relaxed) - 1;
            references_.store(now, std::memory_order_relaxed);
        } else {
            now = references_.fetch_add(-1, std::memory_order_seq_cst) - 1;
        }
        if (now == 0) {
            const_cast<PtrInterface*>(this)->destroy();
        }
    }

    int32 references() const { return references_.load(std::memory_order_relaxed); }

    bool threadSafe() const { return threadSafe_; }

    // Switch only while no other thread can reach the object.
    void threadSafeIs(bool on) {
        threadSafe_ = on;
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }

protected:
    PtrInterface() : references_(0), threadSafe_(ptrThreadSafeDefault()) {}

private:
    // Plain counting uses relaxed loads and stores; atomic counting uses
    // sequentially consistent read-modify-writes. Keeping the count atomic in
    // both cases avoids mixing plain and atomic accesses to one int.
    mutable std::atomic<int32> references_;
    bool threadSafe_;
};

// Smart pointer owning one reference to a PtrInterface object; may be null.
// T may be const-qualified: Ptr<const T> counts on the same object.
template <class T>
class Ptr {
public:
    using element_type = T;

    Ptr() : ptr_(nullptr) {}
    Ptr(T* p) : ptr_(p) {
        if (ptr_) ptr_->addRef();
    }
    Ptr(const Ptr& other) : ptr_(other.ptr_) {
        if (ptr_) ptr_->addRef();
    }
    // From a Ptr of a derived class, or Ptr<T> to Ptr<const T>: a new
    // reference to the same object.
    template <class U, class = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    Ptr(const Ptr<U>& other) : ptr_(other.ptr()) {
        if (ptr_) ptr_->addRef();
    }
    ~Ptr() {
        if (ptr_) ptr_->release();
    }

    // The new reference is taken before the old one is dropped, so
    // self-assignment and assigning an object reachable only through the old
    // one are safe.
    Ptr& operator=(const Ptr& other) { return assign(other.ptr_); }
    Ptr& operator=(T* p) { return assign(p); }
    template <class U, class = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    Ptr& operator=(const Ptr<U>& other) {
        return assign(other.ptr());
    }

    // The held plain pointer; no reference is added.
    T* ptr() const { return ptr_; }

    T* operator->() const { return ptr_; }
    T& operator*() const { return *ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

private:
    Ptr& assign(T* p) {
        T* old = ptr_;
        ptr_ = p;
        if (p) p->addRef();
        if (old) old->release();
        return *this;
    }

    T* ptr_;
};

template <class T, class U>
bool operator==(const Ptr<T>& a, const Ptr<U>& b) {
    return a.ptr() == b.ptr();
}
template <class T, class U>
bool operator!=(const Ptr<T>& a, const Ptr<U>& b) {
    return a.ptr() != b.ptr();
}
// Comparison with NULL or nullptr.
template <class T>
bool operator==(const Ptr<T>& a, std::nullptr_t) {
    return a.ptr() == nullptr;
}
template <class T>
bool operator!=(const Ptr<T>& a, std::nullptr_t) {
    return a.ptr() != nullptr;
}
template <class T>
bool operator==(std::nullptr_t, const Ptr<T>& a) {
    return a.ptr() == nullptr;
}
template <class T>
bool operator!=(std::nullptr_t, const Ptr<T>& a) {
    return a.ptr() != nullptr;
}
template <class T, class U>
bool operator<(const Ptr<T>& a, const Ptr<U>& b) {
    return a.ptr() < b.ptr();
}

// Ptr to a derived class from a Ptr to a base; null when the object is not a U.
template <class U, class T>
Ptr<U> ptrDynamicCast(const Ptr<T>& p) {
    return Ptr<U>(dynamic_cast<U*>(p.ptr()));
}

// Unchecked downcast: the caller guarantees the object is a U.
template <class U, class T>
Ptr<U> ptrStaticCast(const Ptr<T>& p) {
    return Ptr<U>(static_cast<U*>(p.ptr()));
}

} // namespace oxlen

#endif // OXLEN_COMMON_BASE_PTR_H

// Optional value: either nothing or one value of type T, held in place. A small
// value type: copied, never shared, no reference count.
#ifndef OXLEN_COMMON_BASE_MAYBE_H
#define OXLEN_COMMON_BASE_MAYBE_H

#include <new>
#include <type_traits>
#include <utility>

#include "common/base/exceptions.h"

namespace oxlen {

// Holds what every Maybe<T> shares, so that every empty read in the system
// throws the one message "Maybe:24".
class MaybeBase {
public:
    [[noreturn]] static void throwAbsent() { OXLEN_THROW(LogicException, "Maybe", 24); }
};

template <class T>
class Maybe : public MaybeBase {
public:
    // Empty: no T is constructed.
    Maybe() : present_(false) {}
    Maybe(const T& value) : present_(false) { construct(value); }
    Maybe(T&& value) : present_(false) { construct(std::move(value)); }
    // From anything a T can be implicitly made of ("abc" for Maybe<String>).
    template <class U, class = std::enable_if_t<!std::is_same<std::decay_t<U>, Maybe>::value &&
                                                !std::is_same<std::decay_t<U>, T>::value &&
                                                std::is_convertible<U&&, T>::value>>
    Maybe(U&& value) : present_(false) {
        construct(std::forward<U>(value));
    }
    Maybe(const Maybe& other) : present_(false) {
        if (other.present_) construct(other.value_);
    }
    Maybe(Maybe&& other) : present_(false) {
        if (other.present_) construct(std::move(other.value_));
    }
    ~Maybe() { clear(); }

    Maybe& operator=(const Maybe& other) {
        if (this != &other) {
            if (other.present_) {
                assignValue(other.value_);
            } else {
                clear();
            }
        }
        return *this;
    }
    Maybe& operator=(Maybe&& other) {
        if (this != &other) {
            if (other.present_) {
                assignValue(std::move(other.value_));
            } else {
                clear();
            }
        }
        return *this;
    }
    // A held value is assigned in place; otherwise a copy is constructed.
    Maybe& operator=(const T& value) {
        assignValue(value);
        return *this;
    }
    Maybe& operator=(T&& value) {
        assignValue(std::move(value));
        return *this;
    }
    template <class U, class = std::enable_if_t<!std::is_same<std::decay_t<U>, Maybe>::value &&
                                                !std::is_same<std::decay_t<U>, T>::value &&
                                                std::is_convertible<U&&, T>::value>>
    Maybe& operator=(U&& value) {
        assignValue(T(std::forward<U>(value)));
        return *this;
    }

    bool hasValue() const { return present_; }

    // The held value; throws LogicException "Maybe:24" when empty.
    T& value() {
        if (!present_) throwAbsent();
        return value_;
    }
    const T& value() const {
        if (!present_) throwAbsent();
        return value_;
    }

    // Destroys a held value (for a callback: releases the callable once) and
    // leaves the Maybe empty. Does nothing when already empty.
    void clear() {
        if (present_) {
            value_.~T();
            present_ = false;
        }
    }

private:
    template <class V>
    void construct(V&& v) {
        ::new (static_cast<void*>(&value_)) T(std::forward<V>(v));
        present_ = true;
    }
    template <class V>
    void assignValue(V&& v) {
        if (present_) {
            value_ = std::forward<V>(v);
        } else {
            construct(std::forward<V>(v));
        }
    }

    bool present_;
    union {
        T value_;
    };
};

} // namespace oxlen

#endif // OXLEN_COMMON_BASE_MAYBE_H

// Basic-type serialisation on standard streams: one integer (or bool) per
// call, in a binary form or a text form, with every stream failure turned
// into an IoException. Serializable implementations compose their forms
// from these.
//
// Binary form: the value's bytes as the host holds them (no byte-order
// conversion, no length, no tag); bool is the 32-bit integer 0 or 1 and
// reads back as true for any non-zero integer. Signed and unsigned types of
// one width write the same bytes.
//
// Text form: the stream's own formatted output and input of the number
// (decimal unless the caller set the stream otherwise), with no separator;
// 8-bit types are one character, not digits. There is no text form of bool.
//
// Nothing is undone on failure: bytes already written stay written, bytes
// read stay consumed, and the stream keeps its error state.
#ifndef OXLEN_COMMON_BASE_SERIALIZATION_H
#define OXLEN_COMMON_BASE_SERIALIZATION_H

#include <cstdint>
#include <istream>
#include <ostream>
#include <type_traits>

#include "common/base/exceptions.h"

namespace oxlen {

template <class T>
using EnableIfSerializableInteger =
    typename std::enable_if<std::is_integral<T>::value && !std::is_same<T, bool>::value, int>::type;

namespace serialization_detail {
inline bool failedOrBad(const std::ios& s) {
    return (s.rdstate() & (std::ios::failbit | std::ios::badbit)) != 0;
}
} // namespace serialization_detail

// Writes the raw bytes of `value`. Throws IoException (Serializable:29) when
// the stream is failed or bad afterwards.
template <class T, EnableIfSerializableInteger<T> = 0>
void serializeBinary(std::ostream& os, T value) {
    os.write(reinterpret_cast<const char*>(&value), sizeof value);
    if (serialization_detail::failedOrBad(os)) OXLEN_THROW(IoException, "Serializable", 29);
}

// Reads sizeof(T) raw bytes and returns them as a T; the second argument
// only selects the overload. Throws IoException (Serializable:41) when the
// stream is failed or bad afterwards, which includes running out of bytes
// (the bytes that were there are consumed).
template <class T, EnableIfSerializableInteger<T> = 0>
T deserializeBinary(std::istream& is, T) {
    T value = T();
    is.read(reinterpret_cast<char*>(&value), sizeof value);
    if (serialization_detail::failedOrBad(is)) OXLEN_THROW(IoException, "Serializable", 41);
    return value;
}

// bool travels as a 32-bit integer: written as 0 or 1, read as value != 0.
// Same failures as the integer forms.
void serializeBinary(std::ostream& os, bool value);
bool deserializeBinary(std::istream& is, bool);

// Writes `value` with the stream's formatted output (8-bit types as one
// character). Throws IoException (Serializable:53) when the stream is failed
// or bad afterwards. The stream's state is not checked before writing.
template <class T, EnableIfSerializableInteger<T> = 0>
void serializeText(std::ostream& os, T value) {
    if (sizeof(T) == 1) {
        os << static_cast<char>(value);
    } else {
        os << value;
    }
    if (serialization_detail::failedOrBad(os)) OXLEN_THROW(IoException, "Serializable", 53);
}

// Reads one value with the stream's formatted input (leading white space
// skipped; 8-bit types read one character) into a variable that starts as
// `initial`, and returns that variable. Throws IoException (Serializable:63),
// without reading, when the stream is not in the good state (end of file,
// fail or bad). The outcome of the read itself is not examined: a text that
// is no number leaves the stream failed, so the next call throws.
template <class T, EnableIfSerializableInteger<T> = 0>
T deserializeText(std::istream& is, T initial) {
    if (!is.good()) OXLEN_THROW(IoException, "Serializable", 63);
    T value = initial;
    if (sizeof(T) == 1) {
        char c = static_cast<char>(initial);
        if (is >> c) value = static_cast<T>(c);
    } else {
        is >> value;
    }
    return value;
}

} // namespace oxlen

#endif // OXLEN_COMMON_BASE_SERIALIZATION_H

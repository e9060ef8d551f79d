// The system's one string type: an 8-bit byte string with no character
// encoding and no conversion anywhere. It is a std::string, a serialisable
// value and a reference-counted object at once: copied by value almost
// everywhere, and shared through Ptr<String> as a slice of an IOBuffer.
//
// Every String, copies included, gets its own reference count (0) and its own
// thread-safe flag; assignment replaces only the text.
#ifndef OXLEN_COMMON_BASE_STRING_H
#define OXLEN_COMMON_BASE_STRING_H

#include <functional>
#include <istream>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>

#include "common/base/ptr.h"
#include "common/base/serializable.h"

namespace oxlen {

class String : public std::string, public Serializable<String>, public PtrInterface<String> {
public:
    // Thrown by value by the conversions between numbers and text. Not part of
    // the Exception family; carries no message.
    class ConversionException {};

    String() {}
    // Bytes up to the NUL, without it. p must not be null.
    String(const char* p) : std::string(p) {}
    // Exactly len bytes, NUL bytes included.
    String(const char* p, uint32 len) : std::string(p, len) {}
    String(const std::string& s) : std::string(s) {}
    String(std::string&& s) : std::string(std::move(s)) {}
    String(const String& other)
        : std::string(other), Serializable<String>(), PtrInterface<String>() {}
    String(String&& other) noexcept
        : std::string(std::move(static_cast<std::string&>(other))),
          Serializable<String>(),
          PtrInterface<String>() {}
    // At most len bytes of source from start (fewer when the source ends
    // first). start == source.size() gives an empty String; a larger start
    // throws std::out_of_range.
    String(const String& source, uint32 start, uint32 len) : std::string(source, start, len) {}
    // count copies of byte.
    String(uint32 count, char byte) : std::string(count, byte) {}
    // The decimal text of an integer (a leading '-' for negative values).
    explicit String(int64 value);
    // Any other integer type: its decimal text; unsigned values are written as
    // unsigned.
    template <class I, class = std::enable_if_t<
                           std::is_integral<I>::value && !std::is_same<I, int64>::value &&
                           !std::is_same<I, bool>::value && !std::is_same<I, char>::value>>
    explicit String(I value);

    ~String() override {}

    // Assignment replaces the text only; reference count and flag stay.
    String& operator=(const String& other) {
        std::string::operator=(other);
        return *this;
    }
    String& operator=(String&& other) noexcept {
        std::string::operator=(std::move(static_cast<std::string&>(other)));
        return *this;
    }
    String& operator=(const std::string& other) {
        std::string::operator=(other);
        return *this;
    }
    String& operator=(const char* p) {
        std::string::operator=(p);
        return *this;
    }

    // Number of bytes.
    uint64 size() const { return std::string::size(); }

    // Exchanges the texts of two Strings; counts and flags stay with their
    // objects.
    void swap(String& other) noexcept { std::string::swap(other); }

    // fromString<int32> of the text.
    int32 toInt32() const;

    // Text form: the bytes themselves. Throws IoException when the stream is
    // not good on entry or fails while writing.
    void writeText(std::ostream& os) const override;

    // Binary form: 0xFC, 0x01, the length as uint32 big-endian, the bytes,
    // 0xFD. Throws IoException when the stream fails, InvalidArgument for a
    // text of 2^32 bytes or more (which the form cannot describe; nothing is
    // written then).
    void writeBinary(std::ostream& os) const override;

    // Reads the binary form, replacing the text. Wrong markers throw
    // InvalidInput, a stream that fails or ends early throws IoException. On
    // failure the text is unchanged if the length was not read yet, else it
    // holds the chunks read so far (or the whole text when only the end
    // marker is wrong).
    void read(std::istream& is) override;

    // Characters start .. start+count-1, counting UTF-8 lead bytes; the scan
    // stops at the first NUL. count == max uint64 means to the end.
    String utf8Substring(uint64 start, uint64 count) const;

    // Empties the String and reads one white-space-delimited word into it.
    void readWord(std::istream& is);
};

inline void swap(String& a, String& b) noexcept { a.swap(b); }

// Diagnostic rendering (found by test frameworks through argument-dependent
// lookup): the text in double quotes, bytes outside printable ASCII as \xNN.
void PrintTo(const String& s, std::ostream* os);

// Concatenations give a String (the std::string ones would give std::string).
inline String operator+(const String& a, const String& b) {
    String r(a);
    r.append(b);
    return r;
}
inline String operator+(const String& a, const char* b) {
    String r(a);
    r.append(b);
    return r;
}
inline String operator+(const char* a, const String& b) {
    String r(a);
    r.append(b);
    return r;
}
inline String operator+(const String& a, char b) {
    String r(a);
    r.push_back(b);
    return r;
}
inline String operator+(char a, const String& b) {
    String r(1, a);
    r.append(b);
    return r;
}

// Empty; called just before every throw of String::ConversionException by the
// formatting code (not by fromString).
void conversionFailureHook();

// Decimal text of an integer, as a default-state output string stream writes
// it. Throws String::ConversionException (after conversionFailureHook) when the
// stream fails.
template <class T>
String toString(T value) {
    static_assert(std::is_integral<T>::value, "toString takes an integer");
    std::ostringstream os;
    // Byte-sized integers are numbers here, not characters.
    using Wide = std::conditional_t<(sizeof(T) < sizeof(int)),
                                    std::conditional_t<std::is_signed<T>::value, int, unsigned>, T>;
    os << static_cast<Wide>(value);
    if (os.fail()) {
        conversionFailureHook();
        throw String::ConversionException();
    }
    return String(os.str());
}

// Reads an integer with formatted stream extraction: leading white space is
// skipped, an optional sign accepted, digits read up to the first non-digit;
// what follows is ignored. Throws String::ConversionException when no number
// can be extracted or it is out of T's range.
template <class T>
T fromString(const String& text) {
    static_assert(std::is_integral<T>::value && sizeof(T) >= sizeof(short),
                  "fromString takes an integer");
    std::istringstream is(static_cast<const std::string&>(text));
    if (!is.good()) {
        throw String::ConversionException();
    }
    T value{};
    is >> value;
    if (is.fail() || is.bad()) {
        throw String::ConversionException();
    }
    return value;
}

template <class I, class>
String::String(I value)
    : String(std::is_signed<I>::value ? toString<int64>(static_cast<int64>(value))
                                      : toString<uint64>(static_cast<uint64>(value))) {}

} // namespace oxlen

namespace std {
template <>
struct hash<oxlen::String> {
    size_t operator()(const oxlen::String& s) const { return hash<string>()(s); }
};
} // namespace std

#endif // OXLEN_COMMON_BASE_STRING_H

// Interface of objects that write themselves to a standard byte stream in a
// text form and a binary form, and read the binary form back. T is the
// implementing class itself. This is separate from the wire codec of protocol
// messages.
#ifndef OXLEN_COMMON_BASE_SERIALIZABLE_H
#define OXLEN_COMMON_BASE_SERIALIZABLE_H

#include <istream>
#include <ostream>

namespace oxlen {

template <class T>
class Serializable {
public:
    // Writes the text form. Failures are exceptions of the implementing class.
    virtual void writeText(std::ostream& os) const = 0;
    // Writes the binary form.
    virtual void writeBinary(std::ostream& os) const = 0;
    // Replaces the object's value by one read from its binary form; there is
    // no reader of the text form.
    virtual void read(std::istream& is) = 0;

    virtual ~Serializable() {}
};

} // namespace oxlen

#endif // OXLEN_COMMON_BASE_SERIALIZABLE_H

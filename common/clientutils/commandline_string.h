// The value type of the tool's text options: a String that the option parser
// takes as one whole argument (blanks included) instead of reading it word by
// word, and that may be given only once.
#ifndef OXLEN_COMMON_CLIENTUTILS_COMMANDLINE_STRING_H
#define OXLEN_COMMON_CLIENTUTILS_COMMANDLINE_STRING_H

#include <string>
#include <vector>

#include <boost/any.hpp>

#include "common/base/string.h"

namespace oxlen {
namespace clientutils {

class CommandlineString : public String {
public:
    CommandlineString() {}
    CommandlineString(const String& text) : String(text) {}
    CommandlineString(const char* text) : String(text) {}
    CommandlineString(const CommandlineString& other) : String(other) {}
    ~CommandlineString() override {}

    CommandlineString& operator=(const CommandlineString& other) {
        String::operator=(other);
        return *this;
    }
    CommandlineString& operator=(const String& other) {
        String::operator=(other);
        return *this;
    }
    CommandlineString& operator=(const char* other) {
        String::operator=(other);
        return *this;
    }
};

// The option parser's conversion hook for CommandlineString (found by
// argument-dependent lookup): refuses a second occurrence and an occurrence
// with other than one argument with the parser's own errors, and stores the
// argument whole.
void validate(boost::any& holder, const std::vector<std::string>& values, CommandlineString*, int);

} // namespace clientutils
} // namespace oxlen

#endif // OXLEN_COMMON_CLIENTUTILS_COMMANDLINE_STRING_H

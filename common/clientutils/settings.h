// The settings store of a command-line tool: option values by option name,
// each with the priority of the source that gave it (SettingsPriority).
//
// A write replaces the stored value only when its priority is equal to or
// higher than the stored one, so the sources may write in any order and the
// strongest one wins; within one source the last write wins. Nothing is ever
// removed.
//
// Every value is text; getInt and getBool convert on reading and never throw.
#ifndef OXLEN_COMMON_CLIENTUTILS_SETTINGS_H
#define OXLEN_COMMON_CLIENTUTILS_SETTINGS_H

#include <map>

#include "common/base/maybe.h"
#include "common/base/string.h"
#include "common/clientutils/whole_number.h"

namespace Json {
class Value;
}

namespace oxlen {
namespace clientutils {

// The sources of settings, weakest first.
enum SettingsPriority : int32 {
    kDefaultPriority = 1,
    kMapFilePriority = 2,
    kCommandLinePriority = 3,
    // The password typed at the prompt (key "password" only).
    kPromptPriority = 4,
};

class Settings {
public:
    // Stores value and priority unless the key holds a higher priority.
    void set(const String& key, const String& value, int32 priority);

    // The priority stored for key; absent when the key was never written.
    Maybe<int32> priority(const String& key) const;
    // True when the key holds exactly this priority.
    bool hasPriority(const String& key, int32 priority) const;
    // The text stored for key; absent when the key was never written.
    Maybe<String> value(const String& key) const;
    // The text stored for key, or the empty text.
    String text(const String& key) const;

    // The text read as an unsigned 32-bit decimal number (leading white
    // space skipped, an optional sign, digits up to the first non-digit; a
    // minus sign negates modulo 2^32). 0 for a missing key, a text without
    // digits or a number beyond 32 bits.
    uint32 getInt(const String& key) const;

    // "true" in any letter case, or a text whose getInt is not 0. False for
    // a missing key.
    bool getBool(const String& key) const;

private:
    std::map<String, int32> priorities_;
    std::map<String, String> values_;
};

// A JSON value by the JSON library's old text conversion: a string as it is,
// null as the empty text, booleans as "true" and "false"; anything else
// (newer libraries would write a number as text) throws the library's
// Json::LogicError "Type is not convertible to string".
String jsonText(const Json::Value& value);

// Copies the member `key` of a JSON object into the store with priority 2,
// when the object has it. copy_string takes the JSON library's text
// conversion (a string as it is, null as the empty text, booleans as "true"
// and "false") and lets its conversion error pass. copy_uint stores the
// decimal text of the member read as an unsigned 32-bit number (null 0,
// booleans 0 and 1, reals truncated); a member that is no such number (a
// negative or too large number, a string, an array, an object), or whose
// number is outside `range`, is refused with InvalidInput "ERROR: Invalid
// value for \"<key>\" in the map file: " and the range's requirement(), and
// is refused even when the store already holds a stronger value for the key.
void copy_string(Settings& settings, const Json::Value& object, const char* key);
void copy_uint(Settings& settings, const Json::Value& object, const char* key,
               const WholeNumberRange& range);

} // namespace clientutils
} // namespace oxlen

#endif // OXLEN_COMMON_CLIENTUTILS_SETTINGS_H

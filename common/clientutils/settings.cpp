#include "common/clientutils/settings.h"

#include <json/json.h>

#include "common/base/exceptions.h"
#include "common/wallet/secret_string.h"

namespace oxlen {
namespace clientutils {
namespace {

bool equalsIgnoringCase(const String& text, const char* word) {
    size_t i = 0;
    for (; word[i] != '\0'; ++i) {
        if (i >= text.size()) return false;
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return i == text.size();
}

} // namespace

void Settings::set(const String& key, const String& value, int32 priority) {
    std::map<String, int32>::const_iterator it = priorities_.find(key);
    if (it != priorities_.end() && it->second > priority) return;
    String& stored = values_[key];
    // The value replaced may be a password: its bytes, and whatever an
    // earlier longer value left in the storage, do not go back to the heap
    // when the new value needs a larger block.
    SecretString::wipe(stored);
    stored = value;
    priorities_[key] = priority;
}

Maybe<int32> Settings::priority(const String& key) const {
    std::map<String, int32>::const_iterator it = priorities_.find(key);
    if (it == priorities_.end()) return Maybe<int32>();
    return Maybe<int32>(it->second);
}

bool Settings::hasPriority(const String& key, int32 priority) const {
    std::map<String, int32>::const_iterator it = priorities_.find(key);
    return it != priorities_.end() && it->second == priority;
}

Maybe<String> Settings::value(const String& key) const {
    std::map<String, String>::const_iterator it = values_.find(key);
    if (it == values_.end()) return Maybe<String>();
    return Maybe<String>(it->second);
}

String Settings::text(const String& key) const {
    std::map<String, String>::const_iterator it = values_.find(key);
    return it == values_.end() ? String() : it->second;
}

uint32 Settings::getInt(const String& key) const {
    std::map<String, String>::const_iterator it = values_.find(key);
    if (it == values_.end()) return 0;
    try {
        return fromString<uint32>(it->second);
    } catch (const String::ConversionException&) {
        return 0;
    }
}

bool Settings::getBool(const String& key) const {
    std::map<String, String>::const_iterator it = values_.find(key);
    if (it == values_.end()) return false;
    if (equalsIgnoringCase(it->second, "true")) return true;
    return getInt(key) != 0;
}

String jsonText(const Json::Value& value) {
    if (!value.isString() && !value.isNull() && !value.isBool())
        throw Json::LogicError("Type is not convertible to string");
    return String(value.asString());
}

void copy_string(Settings& settings, const Json::Value& object, const char* key) {
    if (!object.isMember(key)) return;
    settings.set(key, jsonText(object[key]), kMapFilePriority);
}

void copy_uint(Settings& settings, const Json::Value& object, const char* key,
               const WholeNumberRange& range) {
    if (!object.isMember(key)) return;
    const Json::Value& member = object[key];
    // The type is checked first because asUInt would otherwise throw the
    // JSON library's own error (or assert) for a negative number, a string
    // or a container.
    if (!member.isConvertibleTo(Json::uintValue) || !range.holds(member.asUInt())) {
        throw InvalidInput(String("ERROR: Invalid value for \"") + key +
                           "\" in the map file: " + range.requirement());
    }
    settings.set(key, String(static_cast<uint64>(member.asUInt())), kMapFilePriority);
}

} // namespace clientutils
} // namespace oxlen

/*
 * Keeps a process-wide registry of typed variables, each registered by address through a static
 * ConfigFlags object, and sets them from command-line text. FlagManager maps every flag name and
 * every alias to one shared FlagState, so a value set through any key lands in the same variable.
 * parseCommandLine turns argv into a key-to-text map, and applyFlags then converts each text
 * through stringToFlagValue into the registered variable, handling "help" before everything else.
 * printFlags lists the flags sorted by defining file and name, and printWrapped lays out each
 * description. Registration happens during static initialisation and must finish before the
 * command line is applied.
 */
#include "common/base/flags.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>
#include <vector>

#include "common/base/assertions.h"
#include "common/base/exceptions.h"

namespace oxlen {

namespace {

// Character classes of the C locale, independent of the process's locale.
bool isAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// These are the six bytes std::isspace accepts in the C locale; they are used both to split alias
// lists and to turn white space into blanks when wrapping.
bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Accepts exactly the canonical decimal text of a value of T (an optional
// '-', no '+', no leading zeros or blanks, no "-0", nothing after the
// digits): the number is parsed and must render back to the very same text.
template <class T>
bool parseCanonicalInteger(const String& text, T* out) {
    if (text.empty()) return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    // errno must be cleared first because strtoll and strtoull only set it on overflow, so a stale
    // ERANGE would refuse a valid value.
    errno = 0;
    String rendered;
    T value;
    if (std::numeric_limits<T>::is_signed) {
        // Parsing into long long and then range-checking against T narrows int16 and int32 without
        // wrapping; for example, "40000" for int16 parses to 40000, exceeds 32767 and is refused.
        const long long v = std::strtoll(begin, &end, 10);
        if (errno == ERANGE || v < static_cast<long long>(std::numeric_limits<T>::min()) ||
            v > static_cast<long long>(std::numeric_limits<T>::max())) {
            return false;
        }
        value = static_cast<T>(v);
        // The round trip is what enforces canonical form: "007" parses to 7 and renders as "7",
        // which differs from the text, so it is refused; "-0" renders as "0" and is refused the
        // same way.
        rendered = toString<int64>(static_cast<int64>(value));
    } else {
        // strtoull accepts a leading '-' and negates, so "-1" yields the largest value without
        // ERANGE; the rendered text has no '-', so the comparison below refuses it.
        const unsigned long long v = std::strtoull(begin, &end, 10);
        if (errno == ERANGE || v > static_cast<unsigned long long>(std::numeric_limits<T>::max())) {
            return false;
        }
        value = static_cast<T>(v);
        rendered = toString<uint64>(static_cast<uint64>(value));
    }
    // Comparing the whole text also refuses anything after a NUL byte.
    if (end == begin || static_cast<const std::string&>(rendered) != text) return false;
    *out = value;
    return true;
}

template <class T>
bool storeInteger(const String& text, void* ref) {
    // The value is parsed into a local, so the flag's variable is written only when the whole text
    // is accepted.
    T value;
    if (!parseCanonicalInteger(text, &value)) return false;
    *static_cast<T*>(ref) = value;
    return true;
}

// One floating-point number in the C library's syntax, leading white space
// allowed, nothing after it. Overflow is not an error (it gives infinity).
bool storeDouble(const String& text, void* ref) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod skips leading white space by itself; requiring end to reach text.size() refuses
    // trailing bytes, including trailing blanks.
    const double value = std::strtod(begin, &end);
    if (end == begin || end != begin + text.size()) return false;
    *static_cast<double*>(ref) = value;
    return true;
}

// Whether a command-line argument is an option rather than a value: it
// starts with '-' and its second byte is neither '.' nor a digit (so "-5",
// "-.5" and "-1e3" are values, a lone "-" is not).
bool looksLikeOption(const char* arg) { return arg[0] == '-' && arg[1] != '.' && !isDigit(arg[1]); }

// Hash of the applied-flag set: the address of the flag's variable.
struct FlagStateHash {
    // All keys of one flag share one state and so one address, which lets applyFlags notice a flag
    // reached twice through different aliases.
    std::uint64_t operator()(const Ptr<FlagManager::FlagState>& state) const {
        return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(state->ref()));
    }
};

struct FlagStateSame {
    bool operator()(const Ptr<FlagManager::FlagState>& a,
                    const Ptr<FlagManager::FlagState>& b) const {
        // Equality is the identity of the shared state, not a comparison of its contents.
        return a == b;
    }
};

const int kWrapWidth = 79; // bytes per printed line, indent included
// Eight blanks begin every line printWrapped writes, leaving 71 text bytes within kWrapWidth.
const char kWrapIndent[] = "        ";

// The two flags of this unit.
bool helpFlag = false;
String descriptionFlag;

// This registration runs during this unit's static initialisation, and instance() builds the
// registry on demand, so its order relative to other units' flags does not matter. applyFlags
// treats this flag specially.
ConfigFlags helpFlagRegistration("bool", "help", "Show information about all config flags",
                                 __FILE__, "", &helpFlag);
// printFlags shows this variable's text as the listing's description, and prints this flag's own
// default as an empty quoted string.
ConfigFlags descriptionFlagRegistration("String", "description", "Description of the program.",
                                        __FILE__, "", &descriptionFlag);

} // namespace

ConfigFlags::ConfigFlags(const String& type, const String& name, const String& description,
                         const String& file, const String& aliases, void* ref) {
    FlagManager::instance().registerFlag(type, name, description, file, aliases, ref);
}

bool FlagManager::FlagStateLess::operator()(const Ptr<FlagState>& a,
                                            const Ptr<FlagState>& b) const {
    // std::string compares bytes as unsigned chars, a proper prefix first.
    const int byFile = a->file().compare(b->file());
    // The file decides first and the name breaks ties, so the flags of one file end up adjacent;
    // printFlags relies on this to print one header per file.
    if (byFile != 0) return byFile < 0;
    return a->name().compare(b->name()) < 0;
}

FlagManager& FlagManager::instance() {
    // A function-local static is constructed on the first call, so registrations from static
    // objects of any unit find it already built.
    static FlagManager manager;
    return manager;
}

FlagManager::FlagManager() : flagMap_(FlagMap::create()) {
    // These names are the ones registerFlag accepts; they must match the branches of
    // stringToFlagValue and flagValueToString.
    for (const char* type :
         {"bool", "int16", "uint16", "int32", "uint32", "int64", "uint64", "double", "String"}) {
        supportedTypes_.insert(String(type));
    }
}

FlagManager::~FlagManager() {
    supportedTypes_.clear();
    // This drops only the registry's references to the states; the flag variables are not owned
    // and stay untouched.
    flagMap_ = nullptr;
}

void FlagManager::registerFlag(const String& type, const String& name, const String& description,
                               const String& file, const String& aliases, void* ref) {
    // A clash of the flag's name is asserted, while clashes of its aliases below throw Duplicate.
    OXLEN_ASSERT(flagMap_->find(name) == flagMap_->end());
    if (supportedTypes_.find(type) == supportedTypes_.end()) {
        throw InvalidInput("Flag " + name + " defined in file " + file + " has unsupported type " +
                           type);
    }
    Ptr<FlagState> state(new FlagState(name, type, description, file, ref));
    // parseAliases may throw here, before the insert, so a malformed list leaves nothing
    // registered.
    state->aliasesIs(parseAliases(aliases));
    flagMap_->insert(std::make_pair(name, state));
    if (!state->aliases()) return;
    for (const String& alias : *state->aliases()) {
        // Each alias is checked against all keys so far, including earlier aliases of this same
        // flag: a list such as "v,v" registers "v" once and then throws Duplicate.
        FlagMap::iterator holder = flagMap_->find(alias);
        if (holder != flagMap_->end()) {
            throw Duplicate("Multiple definitions of flag " + alias + " found in files " +
                            holder->second->file() + " and " + file);
        }
        flagMap_->insert(std::make_pair(alias, state));
    }
}

Ptr<Vector<String>> FlagManager::parseAliases(const String& aliases) {
    // kBetween is before a name or after a comma, kInAlias is inside a name, and kAfterAlias
    // covers blanks after a name, where only blanks or a comma may follow. For "a, b c", the comma
    // returns to kBetween, the blank before b is skipped, the blank after b enters kAfterAlias,
    // and c throws.
    enum State { kBetween, kInAlias, kAfterAlias };
    State state = kBetween;
    String current;
    Ptr<Vector<String>> result(new Vector<String>());
    for (char c : aliases) {
        const bool word = isAsciiAlnum(c) || c == '_';
        const bool space = isCSpace(c);
        // The byte check comes before the state switch, so any stray byte throws whatever the
        // state.
        if (!word && !space && c != ',') {
            throw InvalidInput("Aliases " + aliases + "have an invalid character " + c);
        }
        switch (state) {
            case kBetween:
                if (word) {
                    current.clear();
                    current.push_back(c);
                    state = kInAlias;
                }
                break;
            case kInAlias:
                if (word) {
                    current.push_back(c);
                } else {
                    result->push_back(current);
                    current.clear();
                    // A comma goes straight back to kBetween, so "a,,b" yields a and b and empty
                    // items are skipped.
                    state = space ? kAfterAlias : kBetween;
                }
                break;
            case kAfterAlias:
                if (word) throw InvalidInput("Aliases in " + aliases + " contain whitespace");
                if (c == ',') state = kBetween;
                break;
        }
    }
    // The last name has no terminator inside the loop, so it is pushed here.
    if (!current.empty()) result->push_back(current);
    // The result is null rather than an empty vector when no names are found, because callers test
    // aliases() for null.
    if (result->empty()) return Ptr<Vector<String>>();
    // Sorting gives the ascending order that FlagState::aliases promises and that printFlags lists
    // aliases in.
    std::sort(result->begin(), result->end());
    return result;
}

Ptr<FlagManager::FlagState> FlagManager::setFlagValue(const String& name,
                                                      const Ptr<String>& value) {
    FlagMap::iterator it = flagMap_->find(name);
    if (it == flagMap_->end()) throw NotPresent("Input flag " + name + " not defined");
    Ptr<FlagState> state = it->second;
    if (!value && state->type() != "bool") {
        throw InvalidInput("No value specified for non-boolean flag " + name);
    }
    // value is non-null here unless the flag is bool, and a bool with no value always converts, so
    // the message never dereferences null.
    if (!stringToFlagValue(state->type(), state->ref(), value)) {
        throw InvalidArgument("Invalid value " + *value + " specified for " + state->type() +
                              " flag " + name);
    }
    return state;
}

bool FlagManager::stringToFlagValue(const String& type, void* ref, Ptr<String> value) {
    OXLEN_ASSERT(supportedTypes_.find(type) != supportedTypes_.end());
    OXLEN_ASSERT(ref);
    if (type == "bool") {
        bool* variable = static_cast<bool*>(ref);
        // Only these four texts count; "True", "yes" and "" are refused and leave the variable
        // unchanged.
        if (!value || *value == "true" || *value == "1") {
            *variable = true;
            return true;
        }
        if (*value == "false" || *value == "0") {
            *variable = false;
            return true;
        }
        return false;
    }
    // Only bool flags may come without a value (setFlagValue checks first).
    if (!value) return false;
    if (type == "int16") return storeInteger<int16>(*value, ref);
    if (type == "uint16") return storeInteger<uint16>(*value, ref);
    if (type == "int32") return storeInteger<int32>(*value, ref);
    if (type == "uint32") return storeInteger<uint32>(*value, ref);
    if (type == "int64") return storeInteger<int64>(*value, ref);
    if (type == "uint64") return storeInteger<uint64>(*value, ref);
    if (type == "double") return storeDouble(*value, ref);
    // supportedTypes_ admits only these names, so String is the one case left.
    OXLEN_ASSERT(type == "String");
    *static_cast<String*>(ref) = *value;
    return true;
}

Ptr<String> FlagManager::flagValueToString(const String& type, const void* ref) const {
    OXLEN_ASSERT(supportedTypes_.find(type) != supportedTypes_.end());
    OXLEN_ASSERT(ref);
    // Every branch wraps its text in a fresh Ptr, so the result is never null.
    auto text = [](const String& s) { return Ptr<String>(new String(s)); };
    // Narrow integers widen to int64 or uint64 before rendering, which is the same rendering
    // parseCanonicalInteger compares against.
    auto signedText = [&text](int64 v) { return text(toString<int64>(v)); };
    auto unsignedText = [&text](uint64 v) { return text(toString<uint64>(v)); };
    if (type == "bool") return text(*static_cast<const bool*>(ref) ? "true" : "false");
    if (type == "int16") return signedText(*static_cast<const int16*>(ref));
    if (type == "uint16") return unsignedText(*static_cast<const uint16*>(ref));
    if (type == "int32") return signedText(*static_cast<const int32*>(ref));
    if (type == "uint32") return unsignedText(*static_cast<const uint32*>(ref));
    if (type == "int64") return signedText(*static_cast<const int64*>(ref));
    if (type == "uint64") return unsignedText(*static_cast<const uint64*>(ref));
    if (type == "double") {
        // General format, six significant digits: the stream's default.
        std::ostringstream os;
        os << *static_cast<const double*>(ref);
        if (os.fail()) {
            conversionFailureHook();
            throw String::ConversionException();
        }
        return text(os.str());
    }
    OXLEN_ASSERT(type == "String");
    return text(*static_cast<const String*>(ref));
}

Ptr<ConfigFlags::FlagInfo> FlagManager::lookupFlagInfo(const String& name) const {
    FlagMap::const_iterator it = flagMap_->find(name);
    if (it == flagMap_->end()) return Ptr<ConfigFlags::FlagInfo>();
    const Ptr<FlagState>& state = it->second;
    // The value is rendered now, so later changes to the variable do not show in the snapshot,
    // while the alias vector stays shared with the state.
    return Ptr<ConfigFlags::FlagInfo>(new ConfigFlags::FlagInfo(
        state->name(), state->type(), state->description(), state->file(), state->aliases(),
        *flagValueToString(state->type(), state->ref())));
}

Ptr<ConfigFlags::FlagInfo> FlagManager::getFlagInfo(const String& name) {
    return instance().lookupFlagInfo(name);
}

Ptr<Vector<String>> FlagManager::flagNames() const {
    Ptr<Vector<String>> names(new Vector<String>());
    for (const auto& entry : *flagMap_) {
        // An alias key points at the same state as the flag's name, so an entry belongs to the
        // flag itself only where the key equals the state's name.
        if (entry.first == entry.second->name()) names->push_back(entry.first);
    }
    return names;
}

Ptr<Vector<String>> FlagManager::getFlagNames() { return instance().flagNames(); }

Ptr<FlagManager::CommandLineMap> FlagManager::parseCommandLine(int argc, char** argv) {
    Ptr<CommandLineMap> parsed = CommandLineMap::create();
    // argv[0] is the program name and is skipped.
    for (int i = 1; i < argc; ++i) {
        const String arg(argv[i]);
        // Every argument must be an option of at least two bytes; a value with no "-name" before
        // it is an error.
        if (arg.size() < 2 || arg[0] != '-')
            throw InvalidInput("Invalid command line input " + arg);
        String name;
        Ptr<String> value;
        if (arg[1] != '-') {
            // "-name": an '=' is part of the name; the next argument is the
            // value unless it looks like an option.
            name = String(arg, 1, static_cast<uint32>(arg.size() - 1));
            // For example, "-n -5" sets n to "-5", while "-v -q" leaves v without a value and
            // reads -q as the next option.
            if (i + 1 < argc && !looksLikeOption(argv[i + 1])) {
                value = new String(argv[i + 1]);
                ++i;
            }
        } else {
            // "--name" or "--name=value"; never takes the next argument.
            const std::string::size_type eq = arg.find('=');
            if (eq == std::string::npos) {
                // "--" alone names nothing.
                if (arg.size() == 2) throw InvalidInput("Invalid command line input " + arg);
                name = String(arg, 2, static_cast<uint32>(arg.size() - 2));
            } else {
                // "--=x" would have an empty name.
                if (eq == 2) throw InvalidInput("Invalid command line input " + arg);
                // For "--level=3", eq is 7, so the name is bytes 2 to 6, "level", and the value is
                // "3"; "--level=" gives the value "", which is a value rather than none.
                name = String(arg, 2, static_cast<uint32>(eq - 2));
                value = new String(String(arg, static_cast<uint32>(eq + 1),
                                          static_cast<uint32>(arg.size() - eq - 1)));
            }
        }
        // Only exact keys are compared here; a name and its alias given together pass this check
        // and are caught by applyFlags.
        if (parsed->find(name) != parsed->end()) {
            throw Duplicate("Flag " + name + " specified multiple times");
        }
        parsed->insert(std::make_pair(name, value));
    }
    return parsed;
}

void FlagManager::setFlags(const Ptr<CommandLineMap>& parsed) { instance().applyFlags(parsed); }

void FlagManager::applyFlags(const Ptr<CommandLineMap>& parsed) {
    if (!parsed) return;
    HashSet<Ptr<FlagState>, FlagStateHash, FlagStateSame> applied;
    const String help("help");
    // "help" is applied before anything else, so the listing and exit happen before any other flag
    // is changed or checked.
    CommandLineMap::iterator helpEntry = parsed->find(help);
    if (helpEntry != parsed->end()) {
        Ptr<FlagState> state = setFlagValue(help, helpEntry->second);
        // Recording help's state makes an alias of help among the remaining entries a duplicate.
        applied.insert(state);
        bool* helpVariable = static_cast<bool*>(state->ref());
        if (state->type() == "bool" && *helpVariable) {
            *helpVariable = false;
            printFlags();
            std::exit(0);
        }
    }
    // The map's walk order is the order flags are set, so among several bad entries the first one
    // met in that order throws.
    for (const auto& entry : *parsed) {
        if (entry.first == help) continue;
        Ptr<FlagState> state = setFlagValue(entry.first, entry.second);
        // The insert fails when another key has already set this same state.
        if (!applied.insert(state).second) {
            throw Duplicate("Flag " + entry.first + " was previously specified as another alias");
        }
    }
}

void FlagManager::printFlags() const { printFlags(std::cout); }

void FlagManager::printFlags(std::ostream& out) const {
    FlagMap::const_iterator description = flagMap_->find(String("description"));
    // The description text comes from the variable of the flag registered as "description", and
    // its type is checked to be String before the cast.
    if (description != flagMap_->end() && description->second->type() == "String") {
        const String& text = *static_cast<const String*>(description->second->ref());
        if (!text.empty()) {
            out << "  Description:" << std::endl;
            printWrapped(out, text);
            out << std::endl;
        }
    }

    std::vector<Ptr<FlagState>> states;
    for (const auto& entry : *flagMap_) {
        // Only each flag's own entry is kept, as in flagNames, and sorting then places the flags
        // of each file next to each other.
        if (entry.first == entry.second->name()) states.push_back(entry.second);
    }
    std::sort(states.begin(), states.end(), FlagStateLess());

    String file;
    for (const Ptr<FlagState>& state : states) {
        bool fileLinePrinted = false;
        // file starts empty, so the first flag always gets a header.
        if (file.empty() || file != state->file()) {
            out << "  Flags from file " << state->file() << ":" << std::endl;
            file = state->file();
            fileLinePrinted = true;
        }
        if (state->aliases()) {
            // A flag with aliases gets a blank line before its list unless a file header was just
            // printed, which separates it from the previous flag's description.
            if (!fileLinePrinted) out << std::endl;
            for (const String& alias : *state->aliases()) out << "    -" << alias << std::endl;
        }
        out << "    -" << state->name() << " type: " << state->type() << " default: ";
        if (state->type() == "String") {
            out << '"';
            // The description flag's text is already printed at the top, so its default shows as
            // an empty quoted string.
            if (state->name() != "description")
                out << *flagValueToString(state->type(), state->ref());
            out << '"';
        } else {
            out << *flagValueToString(state->type(), state->ref());
        }
        out << std::endl;
        printWrapped(out, state->description());
    }
}

void FlagManager::printWrapped(const String& text) const { printWrapped(std::cout, text); }

void FlagManager::printWrapped(std::ostream& out, const String& text) const {
    const String indent(kWrapIndent);
    const int64 length = static_cast<int64>(text.size());
    // Every white-space byte is shown as a blank, so tabs and newlines cannot break the layout.
    auto shown = [&text](int64 i) { return isCSpace(text[i]) ? ' ' : text[i]; };
    String line = indent;
    int64 lineStart = 0; // index of the first text byte of the current line
    for (int64 p = 0; p < length; ++p) {
        line.push_back(shown(p));
        // Bytes are appended until the line exceeds the width by one byte, and only then does
        // backing off start.
        if (static_cast<int64>(line.size()) <= kWrapWidth) continue;
        // Back off to the last break point: first any trailing non-word bytes
        // (done as soon as the line fits), then the word that crossed the
        // edge. The bytes backed over are read again for the next line.
        for (;;) {
            bool fits = false;
            // Trailing blanks and punctuation are dropped first; if that alone brings the line
            // within the width, the break falls there and the word before it stays whole.
            while (!isAsciiAlnum(line.back())) {
                line.pop_back();
                // p moves back with each dropped byte, so after lineStart = p + 1 the outer loop
                // resumes at the first dropped byte.
                --p;
                if (static_cast<int64>(line.size()) <= kWrapWidth) {
                    fits = true;
                    break;
                }
            }
            if (fits) break;
            // Then the word that crossed the edge is removed; the loop repeats while what is left
            // before it still ends in non-word bytes and is still too long.
            while (isAsciiAlnum(line.back())) {
                line.pop_back();
                --p;
            }
            if (static_cast<int64>(line.size()) <= kWrapWidth) break;
        }
        // For a run of 100 letters, every letter is popped back to the indent, p falls below
        // lineStart, and the run is instead cut into pieces of 71 bytes.
        if (p < lineStart) {
            // The line kept no text byte: the run from lineStart has no break
            // point within a line, and starting it over would repeat forever.
            // Cut it at the line's end instead.
            line = indent;
            for (p = lineStart; static_cast<int64>(line.size()) < kWrapWidth; ++p) {
                line.push_back(shown(p));
            }
            // The for loop leaves p one past the last byte pushed, and this step makes p the last
            // byte the line holds.
            --p;
        }
        out << line << std::endl;
        line = indent;
        lineStart = p + 1;
    }
    // A final partial line is printed unless nothing was added to it, so empty text prints
    // nothing.
    if (line != indent) out << line << std::endl;
}

} // namespace oxlen

// Configuration flags: a process-wide registry of named, typed variables that
// can be set from text (a command line) and listed.
//
// A unit defines a flag with a static variable and a static ConfigFlags object
// beside it:
//
//     static bool verbose = false;
//     static ConfigFlags verboseFlag("bool", "verbose", "Print more.", __FILE__, "", &verbose);
//
// Registration stores only the variable's address; the variable must outlive
// the registry (in practice: live as long as the process) and be constructed
// before the flag is first set.
//
// Supported types and the variable behind each: "bool" (bool), "int16",
// "uint16", "int32", "uint32", "int64", "uint64" (the fixed-width integers),
// "double" (double) and "String" (String). Type names are case-sensitive.
#ifndef OXLEN_COMMON_BASE_FLAGS_H
#define OXLEN_COMMON_BASE_FLAGS_H

#include <ostream>

#include "common/base/containers.h"
#include "common/base/ptr.h"
#include "common/base/string.h"

namespace oxlen {

class ConfigFlags {
public:
    // A snapshot of one flag, taken by FlagManager::lookupFlagInfo.
    class FlagInfo : public PtrInterface<FlagInfo> {
    public:
        FlagInfo(const String& name, const String& type, const String& description,
                 const String& file, const Ptr<Vector<String>>& aliases, const String& value)
            : name_(name),
              type_(type),
              description_(description),
              file_(file),
              aliases_(aliases),
              value_(value) {}

        const String& name() const { return name_; }
        const String& type() const { return type_; }
        const String& description() const { return description_; }
        const String& file() const { return file_; }
        // The flag's own alias vector (shared, not copied); null without aliases.
        const Ptr<Vector<String>>& aliases() const { return aliases_; }
        // The variable's value when the snapshot was taken.
        const String& value() const { return value_; }

    private:
        String name_;
        String type_;
        String description_;
        String file_;
        Ptr<Vector<String>> aliases_;
        String value_;
    };

    // Registers the flag with FlagManager::instance(); see
    // FlagManager::registerFlag. Meant for static objects: an exception thrown
    // here during static initialisation ends the process.
    ConfigFlags(const String& type, const String& name, const String& description,
                const String& file, const String& aliases, void* ref);
};

class FlagManager {
public:
    // One registered flag. All keys of a flag (its name and its aliases) share
    // one state.
    class FlagState : public PtrInterface<FlagState> {
    public:
        FlagState(const String& name, const String& type, const String& description,
                  const String& file, void* ref)
            : name_(name), type_(type), description_(description), file_(file), ref_(ref) {}

        const String& name() const { return name_; }
        const String& type() const { return type_; }
        const String& description() const { return description_; }
        const String& file() const { return file_; }
        // Ascending byte order; null when the flag has none.
        const Ptr<Vector<String>>& aliases() const { return aliases_; }
        void aliasesIs(const Ptr<Vector<String>>& aliases) { aliases_ = aliases; }
        // The flag's variable; not owned.
        void* ref() const { return ref_; }

    private:
        String name_;
        String type_;
        String description_;
        String file_;
        Ptr<Vector<String>> aliases_;
        void* ref_;
    };

    // Listing order: by defining file, then by name, bytes compared unsigned.
    struct FlagStateLess {
        bool operator()(const Ptr<FlagState>& a, const Ptr<FlagState>& b) const;
    };

    using FlagMap = HashMap<String, Ptr<FlagState>, Hash64<String>>;
    // Flag name (or alias) as written on a command line -> its value text;
    // a null value means the argument carried none (an empty text is a value).
    using CommandLineMap = HashMap<String, Ptr<String>, Hash64<String>>;

    // The process's registry, made on first use (the first registration) and
    // destroyed at exit. Separate instances are for tests.
    static FlagManager& instance();

    FlagManager();
    ~FlagManager();
    FlagManager(const FlagManager&) = delete;
    FlagManager& operator=(const FlagManager&) = delete;

    // Registers a flag under its name and each alias of the comma- or
    // blank-separated list `aliases`. A name that is already a key (as name or
    // alias) is a program error: the process aborts. Throws InvalidInput for an
    // unsupported type or a malformed alias list (nothing is registered), and
    // Duplicate when an alias is already a key (the flag stays registered under
    // its name and the aliases before that one).
    void registerFlag(const String& type, const String& name, const String& description,
                      const String& file, const String& aliases, void* ref);

    // Splits an alias list into names of ASCII letters, digits and '_', sorted
    // ascending (duplicates kept); null when the list names none. Throws
    // InvalidInput for any other byte besides ',' and white space, or for two
    // names separated by white space only.
    static Ptr<Vector<String>> parseAliases(const String& aliases);

    // Sets the flag that `name` (a name or an alias) denotes from `value`
    // (null: no value given, which means true for a bool) and returns its
    // state. Throws NotPresent for an unknown key, InvalidInput for a missing
    // value of a non-bool flag, InvalidArgument for a value the type refuses
    // (the variable is then unchanged).
    Ptr<FlagState> setFlagValue(const String& name, const Ptr<String>& value);

    // Converts `value` by `type` into the variable at `ref`; false (variable
    // unchanged) when the text is not acceptable. Integers must be the
    // canonical decimal text of a value in range ("-0", "+1", "007", " 5"
    // refused); a double is one number with optional leading white space and
    // nothing after it; a bool is "true"/"1", "false"/"0" or no value (true).
    bool stringToFlagValue(const String& type, void* ref, Ptr<String> value);

    // The variable at `ref` as text (never null).
    Ptr<String> flagValueToString(const String& type, const void* ref) const;

    // A snapshot of the flag that `name` denotes; null when no such key.
    Ptr<ConfigFlags::FlagInfo> lookupFlagInfo(const String& name) const;
    static Ptr<ConfigFlags::FlagInfo> getFlagInfo(const String& name);

    // Names of all registered flags, aliases excluded, in the registry's walk
    // order (not sorted). Never null.
    Ptr<Vector<String>> flagNames() const;
    static Ptr<Vector<String>> getFlagNames();

    // Parses argv[1..argc-1] into name -> value: "-name [value]" (the next
    // argument is the value unless it looks like an option; "-5" and "-.5"
    // do not), "--name" (no value) and "--name=value". Throws InvalidInput for
    // an argument that is no option and Duplicate for a name given twice.
    static Ptr<CommandLineMap> parseCommandLine(int argc, char** argv);

    // instance().applyFlags(parsed).
    static void setFlags(const Ptr<CommandLineMap>& parsed);

    // Sets every flag named in `parsed`. When "help" is given and true, prints
    // the listing and exits the process with status 0 without applying the
    // rest. Throws Duplicate when two keys denote the same flag, and whatever
    // setFlagValue throws; entries applied before a failure keep their values.
    void applyFlags(const Ptr<CommandLineMap>& parsed);

    // The listing of all flags, grouped by defining file, on standard output
    // (or `out`).
    void printFlags() const;
    void printFlags(std::ostream& out) const;

    // Writes `text` indented by eight blanks and wrapped so that no line is
    // longer than 79 bytes, breaking between words; white space becomes
    // blanks. A run of letters and digits too long for a line of its own is
    // cut at the line's end.
    void printWrapped(const String& text) const;
    void printWrapped(std::ostream& out, const String& text) const;

private:
    Ptr<FlagMap> flagMap_;
    HashSet<String, Hash64<String>> supportedTypes_;
};

} // namespace oxlen

#endif // OXLEN_COMMON_BASE_FLAGS_H

// A stand-in for the Morvenic Wallet library, for tests only. It exports
// every function the wallet client binds, with the signatures of
// wallet_library_api.h, and keeps each wallet's entries in memory.
//
// Controlled through the environment, read at each call:
//   QVWALLET_STANDIN_SECRETS  a file read when a wallet is opened: one entry
//                             a line, "name=value", where any byte may be
//                             written %HH (hex); no file means no entries.
//   QVWALLET_STANDIN_FAIL     "function=code[,function=code...]": the named
//                             function returns an error object with that
//                             code (description "Stand-in failure <code> in
//                             <function>", entry name the name argument).
//                             QvWallet_allocLockedUTF8Vector still makes its
//                             vector when the code is 0.
//   QVWALLET_STANDIN_DELAY_MS milliseconds that QvWallet_getStringValue
//                             takes before it answers (a slow wallet).
//   QVWALLET_STANDIN_REPORT   a file into which the stand-in writes, when it
//                             is unloaded, the objects still alive:
//                             "errors=E wallets=W lockedVectors=L vectors=V
//                             nameArrays=N".
// qvwalletStandin_live(kind) counts the live objects of a kind: "errors",
// "wallets", "lockedVectors", "vectors", "nameArrays".
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/wallet/wallet_library_api.h"

// extern "C" keeps the symbols unmangled so the client can look them up by their plain names, and
// default visibility keeps them exported even when the build hides symbols by default.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

// Any difference between these declarations and the definitions below is a
// compile error, so the stand-in cannot drift from what the client calls.
#define STANDIN_DECLARE(ordinal, name, result, parameters) STANDIN_EXPORT result name parameters;
// Expands STANDIN_DECLARE over the function list from wallet_library_api.h, so each listed
// function gets the export attributes and the client's signature before it is defined here.
QVWALLET_FUNCTIONS(STANDIN_DECLARE)
#undef STANDIN_DECLARE

struct QvWalletErrorObject {
    // The three fields back QvWallet_getErrorCode, QvWallet_getErrorDescription and
    // QvWallet_getStringName; the returned pointers stay valid until QvWallet_freeError deletes
    // the object.
    std::int32_t code;
    std::string description;
    std::string name;
};

// The wallet handle: entries maps names to values, filled from the secrets file when the wallet is
// made and by the add functions.
struct QvWalletObject {
    std::map<std::string, std::string> entries;
    // Set by QvWallet_supplyPassword and QvWallet_supplyPasswordTty, cleared by
    // QvWallet_forgetPassword, and read back by QvWallet_checkPasswordSupplied.
    bool passwordSupplied = false;
    bool savedKey = false;
};

// One type serves both vector kinds; locked picks which live counter newVector raises and which
// free function is expected to lower it.
struct QvWalletVectorObject {
    std::string bytes;
    bool locked;
};

namespace {

// Atomic so that the counts stay exact when calls arrive from several threads;
// qvwalletStandin_live and reportAtUnload read them.
std::atomic<int> liveErrors{0};
std::atomic<int> liveWallets{0};
std::atomic<int> liveLockedVectors{0};
std::atomic<int> livePlainVectors{0};
std::atomic<int> liveNameArrays{0};

// Every error object is counted here and uncounted in QvWallet_freeError, so a nonzero "errors"
// count means an error was never freed.
QvWalletErrorObject* makeError(std::int32_t code, const std::string& description,
                               const std::string& name = std::string()) {
    ++liveErrors;
    return new QvWalletErrorObject{code, description, name};
}

// The error forced for `function`, or null.
QvWalletErrorObject* forced(const char* function, const char* name = "") {
    // The variable is read at each call, so a test can change forced failures between calls.
    const char* failures = std::getenv("QVWALLET_STANDIN_FAIL");
    if (!failures) {
        return nullptr;
    }
    std::string text(failures);
    std::size_t start = 0;
    // Walks the comma-separated items; the last item ends at the string's end, and start then
    // moves past size() to end the loop.
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string item = text.substr(start, end - start);
        std::size_t equals = item.find('=');
        // The name before '=' must equal the function's name exactly, not just begin with it; the
        // first matching item wins.
        if (equals != std::string::npos && item.compare(0, equals, function) == 0 &&
            equals == std::strlen(function)) {
            // atoi gives 0 for a code that is not a number. With
            // "QvWallet_shutdown=5,QvWallet_getStringValue=1", QvWallet_getStringValue gets code 1
            // and QvWallet_shutdown gets code 5.
            std::int32_t code = std::atoi(item.c_str() + equals + 1);
            return makeError(code, "Stand-in failure " + std::to_string(code) + " in " + function,
                             name);
        }
        start = end + 1;
    }
    return nullptr;
}

int hexDigit(char c) {
    // Returns -1 for any byte that is not a hex digit, and unescape then keeps the '%' as it is.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A wallet clears the memory that held its secrets before it gives it back,
// and so does the stand-in: a test that looks through freed memory for a
// secret then finds only the copies that the wallet's client left.
void clear(std::string& text) {
    // Writes go through a volatile pointer so the compiler keeps the stores even though the memory
    // is freed right after.
    volatile char* bytes = &text[0];
    for (std::size_t i = 0; i < text.size(); ++i) {
        bytes[i] = 0;
    }
}

// text[begin, end) with its escapes decoded, in storage that never grows, so
// that no partial copy is left behind in a block given back.
std::string unescape(const std::string& text, std::size_t begin, std::size_t end) {
    std::string out;
    // A decoded text is never longer than its source, so this reserve makes every push_back below
    // fit without a reallocation.
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        // i + 2 < end keeps both digits inside the range; a '%' near the end, or one followed by a
        // non-hex byte, is copied as it is.
        if (text[i] == '%' && i + 2 < end && hexDigit(text[i + 1]) >= 0 &&
            hexDigit(text[i + 2]) >= 0) {
            // For example "%4A" gives 4 * 16 + 10 = 74, one byte, and i skips the two digits.
            out.push_back(static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

bool loadEntries(QvWalletObject* wallet) {
    const char* path = std::getenv("QVWALLET_STANDIN_SECRETS");
    if (!path) {
        // With no secrets file set, the wallet opens with no entries, which counts as success.
        return true;
    }
    // Read whole into storage that is cleared, without a stream buffer.
    std::ifstream in;
    // An unbuffered file buffer, set before open, reads straight into content and keeps no buffer
    // of its own that would hold the file's bytes.
    in.rdbuf()->pubsetbuf(nullptr, 0);
    in.open(path, std::ios::binary);
    if (!in) {
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg returns -1 when the position cannot be found, which is treated like an unreadable
    // file.
    if (size < 0) {
        return false;
    }
    in.seekg(0, std::ios::beg);
    // content is sized to the file once and read into in place, so it never grows and leaves no
    // partial copy behind in freed memory.
    std::string content(static_cast<std::size_t>(size), '\0');
    if (size > 0 && !in.read(&content[0], size)) {
        clear(content);
        return false;
    }
    // Splits on '\n'. A line whose first '=' lies past its end, or which has none, is skipped, so
    // empty lines and lines without a value add nothing.
    for (std::size_t start = 0; start < content.size();) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            end = content.size();
        }
        std::size_t equals = content.find('=', start);
        if (equals < end) {
            // A name that appears on several lines takes its last value; the earlier value is
            // cleared before it is overwritten.
            std::string& value = wallet->entries[unescape(content, start, equals)];
            clear(value);
            value = unescape(content, equals + 1, end);
        }
        start = end + 1;
    }
    clear(content);
    return true;
}

QvWalletVectorObject* newVector(const std::string& bytes, bool locked) {
    // Picks the counter by kind; the bytes are copied into the vector's own string.
    ++(locked ? liveLockedVectors : livePlainVectors);
    return new QvWalletVectorObject{bytes, locked};
}

QvWalletErrorObject* addEntry(QvWalletObject* h, const char* function, const char* name,
                              QvWalletVectorObject* value) {
    if (QvWalletErrorObject* e = forced(function, name)) {
        return e;
    }
    // A name already present is refused with code 2 and the entry is left as it was; a null value
    // adds an empty entry.
    if (h->entries.count(name)) {
        return makeError(2, std::string("The string \"") + name + "\" is already in the wallet.",
                         name);
    }
    h->entries[name] = value ? value->bytes : std::string();
    return nullptr;
}

QvWalletErrorObject* simple(const char* function) { return forced(function); }

// *result is written only when no failure is forced, so on an error it keeps whatever the caller
// put there.
QvWalletErrorObject* flag(const char* function, std::int32_t* result, bool value) {
    if (QvWalletErrorObject* e = forced(function)) {
        return e;
    }
    *result = value ? 1 : 0;
    return nullptr;
}

} // namespace

// Runs when the library is unloaded or the process exits, so the counts show objects that were
// never freed; each run overwrites the file.
__attribute__((destructor)) static void reportAtUnload() {
    const char* path = std::getenv("QVWALLET_STANDIN_REPORT");
    if (!path) {
        return;
    }
    std::ofstream out(path, std::ios::trunc);
    out << "errors=" << liveErrors << " wallets=" << liveWallets
        << " lockedVectors=" << liveLockedVectors << " vectors=" << livePlainVectors
        << " nameArrays=" << liveNameArrays;
}

// Returns -1 for a kind it does not know.
STANDIN_EXPORT int qvwalletStandin_live(const char* kind) {
    std::string k(kind);
    if (k == "errors") return liveErrors;
    if (k == "wallets") return liveWallets;
    if (k == "lockedVectors") return liveLockedVectors;
    if (k == "vectors") return livePlainVectors;
    if (k == "nameArrays") return liveNameArrays;
    return -1;
}

const char* QvWallet_getErrorDescription(QvWalletErrorObject* e) { return e->description.c_str(); }
std::int32_t QvWallet_getErrorCode(QvWalletErrorObject* e) { return e->code; }
const char* QvWallet_getStringName(QvWalletErrorObject* e) { return e->name.c_str(); }

void QvWallet_freeError(QvWalletErrorObject* e) {
    --liveErrors;
    delete e;
}

// A forced failure returns before anything is allocated, so it leaves the wallet count unchanged.
QvWalletErrorObject* QvWalletFactory_generateQvWalletV1(QvWalletObject** h) {
    if (QvWalletErrorObject* e = forced("QvWalletFactory_generateQvWalletV1")) {
        return e;
    }
    QvWalletObject* wallet = new QvWalletObject;
    // A wallet whose secrets file cannot be read is deleted before it is counted and answered with
    // code 11.
    if (!loadEntries(wallet)) {
        delete wallet;
        return makeError(11, "The stand-in cannot read its secrets file.");
    }
    ++liveWallets;
    *h = wallet;
    return nullptr;
}

// The locale argument is ignored; the wallet is the same as from
// QvWalletFactory_generateQvWalletV1.
QvWalletErrorObject* QvWalletFactory_generateLocaleQvWalletV1(QvWalletObject** h, const char*) {
    return QvWalletFactory_generateQvWalletV1(h);
}

void QvWallet_freeV1(QvWalletObject* h) {
    --liveWallets;
    // Each value is cleared before the map is destroyed; only the values are cleared, not the
    // names.
    for (auto& entry : h->entries) {
        clear(entry.second);
    }
    delete h;
}

// The new vector holds size zero bytes, and its size stays fixed; the caller fills it through
// QvWallet_getPtrLockedUTF8Vector.
QvWalletErrorObject* QvWallet_allocLockedUTF8Vector(QvWalletVectorObject** v, std::uint32_t size) {
    QvWalletErrorObject* e = forced("QvWallet_allocLockedUTF8Vector");
    if (e && e->code != 0) {
        return e;
    }
    // An error object of code 0 reports no error: the vector is made as on
    // success.
    *v = newVector(std::string(size, '\0'), true);
    // With a forced code of 0 the caller receives both a vector and an error object, and must free
    // each.
    return e;
}

// The pointer stays valid until the vector is freed; writes through it change the bytes that
// QvWallet_addString and the other add functions copy.
char* QvWallet_getPtrLockedUTF8Vector(QvWalletVectorObject* v) { return &v->bytes[0]; }
std::uint32_t QvWallet_getSizeLockedUTF8Vector(QvWalletVectorObject* v) {
    return static_cast<std::uint32_t>(v->bytes.size());
}
void QvWallet_freeLockedUTF8Vector(QvWalletVectorObject* v) {
    --liveLockedVectors;
    clear(v->bytes);
    delete v;
}
char* QvWallet_getPtrUTF8Vector(QvWalletVectorObject* v) { return &v->bytes[0]; }
std::uint32_t QvWallet_getSizeUTF8Vector(QvWalletVectorObject* v) {
    return static_cast<std::uint32_t>(v->bytes.size());
}
void QvWallet_freeUTF8Vector(QvWalletVectorObject* v) {
    --livePlainVectors;
    clear(v->bytes);
    delete v;
}

QvWalletErrorObject* QvWallet_getStringValue(QvWalletObject* h, const char* name,
                                             QvWalletVectorObject** v) {
    // The delay comes before the forced-failure check, so a forced error is also slow.
    if (const char* delay = std::getenv("QVWALLET_STANDIN_DELAY_MS")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
    }
    if (QvWalletErrorObject* e = forced("QvWallet_getStringValue", name)) {
        return e;
    }
    auto it = h->entries.find(name);
    if (it == h->entries.end()) {
        // A missing name gives code 1, the same code QvWallet_deleteString uses for a missing
        // name.
        return makeError(1, std::string("The string \"") + name + "\" is not in the wallet.", name);
    }
    *v = newVector(it->second, true);
    return nullptr;
}

QvWalletErrorObject* QvWallet_addString(QvWalletObject* h, const char* name,
                                        QvWalletVectorObject* value) {
    return addEntry(h, "QvWallet_addString", name, value);
}
QvWalletErrorObject* QvWallet_addSavedKeyString(QvWalletObject* h, const char* name,
                                                QvWalletVectorObject* value) {
    return addEntry(h, "QvWallet_addSavedKeyString", name, value);
}
QvWalletErrorObject* QvWallet_addPlaintextString(QvWalletObject* h, const char* name,
                                                 QvWalletVectorObject* value) {
    return addEntry(h, "QvWallet_addPlaintextString", name, value);
}
QvWalletErrorObject* QvWallet_addStringFromTerminal(QvWalletObject* h, const char* name,
                                                    const char* value) {
    // The value is wrapped in a vector on the stack that newVector never made, so it is not
    // counted and needs no free; addEntry copies its bytes.
    QvWalletVectorObject v{value, false};
    return addEntry(h, "QvWallet_addStringFromTerminal", name, &v);
}
QvWalletErrorObject* QvWallet_addSavedKeyStringFromTerminal(QvWalletObject* h, const char* name,
                                                            const char* value) {
    QvWalletVectorObject v{value, false};
    return addEntry(h, "QvWallet_addSavedKeyStringFromTerminal", name, &v);
}
QvWalletErrorObject* QvWallet_addPlaintextStringFromTerminal(QvWalletObject* h, const char* name,
                                                             const char* value) {
    QvWalletVectorObject v{value, false};
    return addEntry(h, "QvWallet_addPlaintextStringFromTerminal", name, &v);
}

#ifndef QVWALLET_STANDIN_WITHOUT_DELETESTRING
// Defining QVWALLET_STANDIN_WITHOUT_DELETESTRING leaves this export out of the build, so a client
// can be run against a library that lacks it.
QvWalletErrorObject* QvWallet_deleteString(QvWalletObject* h, const char* name) {
    if (QvWalletErrorObject* e = forced("QvWallet_deleteString", name)) {
        return e;
    }
    if (h->entries.erase(name) == 0) {
        return makeError(1, std::string("The string \"") + name + "\" is not in the wallet.", name);
    }
    return nullptr;
}
#endif

QvWalletErrorObject* QvWallet_getStringNames(QvWalletObject* h, char*** names) {
    if (QvWalletErrorObject* e = forced("QvWallet_getStringNames")) {
        return e;
    }
    // One slot more than the entries, for the null pointer that QvWallet_freeStringNames stops at.
    char** array = new char*[h->entries.size() + 1];
    std::size_t i = 0;
    // Names come out in the map's order, sorted by byte; each copy includes its terminating zero.
    for (const auto& entry : h->entries) {
        array[i] = new char[entry.first.size() + 1];
        std::memcpy(array[i], entry.first.c_str(), entry.first.size() + 1);
        ++i;
    }
    array[i] = nullptr;
    // The count is one per array, not one per name.
    ++liveNameArrays;
    *names = array;
    return nullptr;
}

void QvWallet_freeStringNames(char** names) {
    for (char** p = names; *p; ++p) {
        delete[] * p;
    }
    delete[] names;
    --liveNameArrays;
}

QvWalletErrorObject* QvWallet_checkPasswordEstablished(QvWalletObject*, std::int32_t* result) {
    // Always reports 1 unless a failure is forced; QvWallet_checkSystemPrompting likewise always
    // reports 0.
    return flag("QvWallet_checkPasswordEstablished", result, true);
}
QvWalletErrorObject* QvWallet_checkPasswordSupplied(QvWalletObject* h, std::int32_t* result) {
    return flag("QvWallet_checkPasswordSupplied", result, h->passwordSupplied);
}
QvWalletErrorObject* QvWallet_checkSavedKeyEstablished(QvWalletObject* h, std::int32_t* result) {
    return flag("QvWallet_checkSavedKeyEstablished", result, h->savedKey);
}
QvWalletErrorObject* QvWallet_checkSystemPrompting(QvWalletObject*, std::int32_t* result) {
    return flag("QvWallet_checkSystemPrompting", result, false);
}

// The password's bytes are ignored; supplying one only sets the flag.
QvWalletErrorObject* QvWallet_supplyPassword(QvWalletObject* h, QvWalletVectorObject*) {
    if (QvWalletErrorObject* e = forced("QvWallet_supplyPassword")) {
        return e;
    }
    h->passwordSupplied = true;
    return nullptr;
}
QvWalletErrorObject* QvWallet_changePassword(QvWalletObject*, QvWalletVectorObject*) {
    return simple("QvWallet_changePassword");
}
QvWalletErrorObject* QvWallet_changePasswordFromTerminal(QvWalletObject*, const char*,
                                                         const char*) {
    return simple("QvWallet_changePasswordFromTerminal");
}
QvWalletErrorObject* QvWallet_supplyPasswordFromTerminal(QvWalletObject*, const char*) {
    return simple("QvWallet_supplyPasswordFromTerminal");
}
QvWalletErrorObject* QvWallet_forgetPassword(QvWalletObject* h) {
    // The flag is cleared before the forced-failure check, so it is cleared even when an error is
    // returned; QvWallet_changeSavedKey sets its flag in the same order.
    h->passwordSupplied = false;
    return simple("QvWallet_forgetPassword");
}
QvWalletErrorObject* QvWallet_changeSavedKey(QvWalletObject* h, QvWalletVectorObject*) {
    h->savedKey = true;
    return simple("QvWallet_changeSavedKey");
}
QvWalletErrorObject* QvWallet_changeSavedKeyFromTerminal(QvWalletObject*, const char*) {
    return simple("QvWallet_changeSavedKeyFromTerminal");
}
QvWalletErrorObject* QvWallet_resetPassword(QvWalletObject*, QvWalletVectorObject*) {
    return simple("QvWallet_resetPassword");
}
QvWalletErrorObject* QvWallet_resetPasswordFromTerminal(QvWalletObject*, const char*, const char*) {
    return simple("QvWallet_resetPasswordFromTerminal");
}
QvWalletErrorObject* QvWallet_shutdown(QvWalletObject*) { return simple("QvWallet_shutdown"); }
QvWalletErrorObject* QvWallet_getVersion(QvWalletObject*, QvWalletVectorObject** v) {
    if (QvWalletErrorObject* e = forced("QvWallet_getVersion")) {
        return e;
    }
    *v = newVector("stand-in 1.0", false);
    return nullptr;
}
QvWalletErrorObject* QvWallet_supplyPasswordTty(QvWalletObject* h, const char* text,
                                                QvWalletVectorObject** v) {
    if (QvWalletErrorObject* e = forced("QvWallet_supplyPasswordTty")) {
        return e;
    }
    h->passwordSupplied = true;
    *v = newVector(text, true);
    return nullptr;
}
QvWalletErrorObject* QvWallet_changePasswordTty(QvWalletObject*, const char*, const char*,
                                                QvWalletVectorObject*) {
    return simple("QvWallet_changePasswordTty");
}

#include "tests/wallet/standin_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/wallet/wallet_library.h"

namespace wallettest {

namespace {

// Collects every directory makeTempDirectory made. Being function-local, the list exists on first
// use whatever order static objects are initialised in.
std::vector<std::string>& directoriesToRemove() {
    // Never destroyed: the remover below runs during static destruction.
    static std::vector<std::string>* directories = new std::vector<std::string>;
    return *directories;
}

// The process that made the directories: a child that a test forks, and
// that exits, leaves them to it.
const pid_t maker = getpid();

struct RemoveAtExit {
    // Runs during static destruction at process exit. Each path is single-quoted for the shell,
    // and a failed removal is only reported on stderr, never thrown.
    ~RemoveAtExit() {
        if (getpid() != maker) return;
        for (const std::string& directory : directoriesToRemove()) {
            std::string command = "rm -rf '" + directory + "'";
            if (std::system(command.c_str()) != 0) {
                std::fprintf(stderr, "cannot remove %s\n", directory.c_str());
            }
        }
    }
} removeAtExit;

// Percent-encodes each byte outside 0x21..0x7e, and also '%' and '=', as two uppercase hex digits.
// A secrets line therefore holds exactly one raw '=' and no raw line end. For example, the key "a
// b=c" becomes "a%20b%3Dc", and the byte 0xff becomes "%FF".
std::string escape(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x21 || c > 0x7e || c == '%' || c == '=') {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

} // namespace

// Uses TMPDIR unless it is unset or empty. mkdtemp needs a writable, NUL-terminated buffer because
// it replaces the XXXXXX in place. Throws when mkdtemp fails, and otherwise registers the
// directory for removal before returning it with a trailing '/'.
std::string makeTempDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/oxlen-wallet-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    std::string directory(buffer.data());
    directoriesToRemove().push_back(directory);
    return directory + "/";
}

// The stream state is checked after writing, so a failure to open and a failed write both throw.
void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

// Records whether the variable existed, and its value, so that the destructor restores it exactly.
// A variable that was set to an empty string comes back empty rather than unset.
ScopedEnvironment::ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    old_ = old ? old : "";
    setenv(name, value.c_str(), 1);
}

ScopedEnvironment::ScopedEnvironment(const char* name) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    old_ = old ? old : "";
    unsetenv(name);
}

ScopedEnvironment::~ScopedEnvironment() {
    if (had_) {
        setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

Standin& Standin::instance() {
    static Standin* standin = new Standin;
    return *standin;
}

// Each mkdir result is ignored. If a directory is missing, the symlink in linkNormalLibrary fails
// and throws instead. For example, "/tmp/oxlen-wallet-abc123/" gives the library path
// "/tmp/oxlen-wallet-abc123/15.10/qvwallet/linux-x8664/libqvwallet.so".
Standin::Standin() {
    installDirectory_ = makeTempDirectory();
    std::string directory = installDirectory_;
    for (const char* part : {"15.10/", "qvwallet/", "linux-x8664/"}) {
        directory += part;
        mkdir(directory.c_str(), 0700);
    }
    libraryPath_ = directory + "libqvwallet.so";
    linkNormalLibrary();
    // The wallet client appends the '/' itself.
    std::string variable = installDirectory_.substr(0, installDirectory_.size() - 1);
    setenv("QVWALLET_INSTALLDIR", variable.c_str(), 1);
    reportPath_ = installDirectory_ + "report";
    setenv("QVWALLET_STANDIN_REPORT", reportPath_.c_str(), 1);
}

void Standin::linkLibraryTo(const std::string& target) {
    // A missing link is not an error here. With an empty target, nothing is left at the library
    // path.
    unlink(libraryPath_.c_str());
    if (!target.empty() && symlink(target.c_str(), libraryPath_.c_str()) != 0) {
        throw std::runtime_error("cannot link " + libraryPath_);
    }
}

// Writes one "key=value" line per entry, rewriting the same file each call. An empty list gives an
// empty file, which is still pointed to.
void Standin::secretsAre(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string content;
    for (const auto& entry : entries) {
        content += escape(entry.first) + "=" + escape(entry.second) + "\n";
    }
    std::string path = installDirectory_ + "secrets";
    writeFile(path, content);
    setenv("QVWALLET_STANDIN_SECRETS", path.c_str(), 1);
}

void Standin::failuresAre(const std::string& failures) {
    if (failures.empty()) {
        unsetenv("QVWALLET_STANDIN_FAIL");
    } else {
        setenv("QVWALLET_STANDIN_FAIL", failures.c_str(), 1);
    }
}

int Standin::live(const char* kind) const {
    // Looking up by the path the wallet client used finds its copy, if any,
    // without loading one.
    void* handle = dlopen(libraryPath_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) {
        return -1;
    }
    // The count is taken before dlclose, because the function lives in the library whose reference
    // is being dropped.
    auto live = reinterpret_cast<int (*)(const char*)>(dlsym(handle, "qvwalletStandin_live"));
    int count = live ? live(kind) : -1;
    dlclose(handle);
    return count;
}

bool Standin::isLoaded() const {
    // A successful RTLD_NOLOAD open adds a reference. It is closed at once so that the check
    // itself never keeps the library loaded.
    void* handle = dlopen(libraryPath_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) {
        dlclose(handle);
    }
    return handle != nullptr;
}

void Standin::clearReport() { unlink(reportPath_.c_str()); }

std::string Standin::report() const {
    // A missing report file leaves the stream failed, so getline leaves text empty.
    std::ifstream in(reportPath_);
    std::string text;
    std::getline(in, text);
    return text;
}

void StandinTest::SetUp() {
    Standin& s = standin();
    s.linkNormalLibrary();
    s.failuresAre("");
    s.secretsAre({});
    s.clearReport();
}

void StandinTest::TearDown() {
    Standin& s = standin();
    // Failures are cleared and the normal link restored before the checks, so later tests start
    // normally even when these expectations fail.
    s.failuresAre("");
    s.linkNormalLibrary();
    EXPECT_TRUE(Morvenic_QvWallet::PrivateStuff::walletFunctions().referenceCount().isZero());
    EXPECT_FALSE(s.isLoaded());
    std::string report = s.report();
    if (!report.empty()) {
        EXPECT_EQ("errors=0 wallets=0 lockedVectors=0 vectors=0 nameArrays=0", report);
    }
}

} // namespace wallettest

// Test set-up around the stand-in wallet library: a private install
// directory per test process whose library is a link to the stand-in, and
// the stand-in's controls.
#ifndef OXLEN_TESTS_WALLET_STANDIN_FIXTURE_H
#define OXLEN_TESTS_WALLET_STANDIN_FIXTURE_H

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace wallettest {

// A new empty directory of this process (removed at exit), ending with '/'.
std::string makeTempDirectory();

void writeFile(const std::string& path, const std::string& content);

// Sets (or, with `unset`, removes) an environment variable for its lifetime.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value);
    explicit ScopedEnvironment(const char* name);
    ~ScopedEnvironment();

private:
    std::string name_;
    bool had_;
    std::string old_;
};

class Standin {
public:
    // Created on the first call: points QVWALLET_INSTALLDIR at a private
    // install directory before the wallet client first looks for one.
    static Standin& instance();

    const std::string& installDirectory() const { return installDirectory_; }
    // Where the wallet client loads the library from.
    const std::string& libraryPath() const { return libraryPath_; }
    // Makes the library path a link to `target`; empty removes it.
    void linkLibraryTo(const std::string& target);
    void linkNormalLibrary() { linkLibraryTo(QVWALLET_STANDIN_PATH); }

    // Writes a secrets file with these entries and makes the stand-in use it.
    void secretsAre(const std::vector<std::pair<std::string, std::string>>& entries);
    // "function=code[,...]", or empty for no forced failures.
    void failuresAre(const std::string& failures);

    // Live objects of a kind in the loaded stand-in ("errors", "wallets",
    // "lockedVectors", "vectors", "nameArrays"); -1 when it is not loaded.
    int live(const char* kind) const;
    // Whether the wallet client has the library at libraryPath() loaded.
    bool isLoaded() const;

    // Forgets the stand-in's last unload report.
    void clearReport();
    // What the stand-in reported at its last unload, empty if none since
    // clearReport().
    std::string report() const;

private:
    Standin();
    std::string installDirectory_;
    std::string libraryPath_;
    std::string reportPath_;
};

// Base of tests that use the stand-in: a clean stand-in before, and after
// each test no library reference left and, if the stand-in was loaded, no
// object of it alive when it was unloaded.
class StandinTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    Standin& standin() { return Standin::instance(); }
};

} // namespace wallettest

#endif

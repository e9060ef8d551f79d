// Locating the wallet's install directory: the qvclientdir file beside the
// program, else the QVWALLET_INSTALLDIR variable.
#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8.h>

#include "common/wallet/wallet_exceptions.h"
#include "common/wallet/wallet_install_dir.h"
#include "tests/wallet/standin_fixture.h"

namespace {

using Morvenic_QvWallet::NotInstalledException;
using Morvenic_QvWallet::QvWalletException;
using Morvenic_QvWallet::wideToUtf8;
using Morvenic_QvWallet::PrivateStuff::locateWalletInstallDir;
using wallettest::ScopedEnvironment;

// The fallback variable, which is used only when the module directory holds no qvclientdir file.
const char variable[] = "QVWALLET_INSTALLDIR";

std::string locate(const std::string& moduleDirectory) {
    // Converts the wide result to UTF-8 so that tests compare std::string values. Malformed bytes
    // can make this call throw utf8::invalid_utf8.
    return wideToUtf8(locateWalletInstallDir(moduleDirectory));
}

// The message of the wallet exception `call` throws, or "" if none.
template <class Expected, class Call>
std::string messageOf(Call call) {
    // Only Expected is caught, so any other exception escapes and fails the test. When nothing is
    // thrown, a failure is recorded and the empty result makes the caller's comparison fail too.
    try {
        call();
    } catch (const Expected& e) {
        return e.what();
    }
    ADD_FAILURE() << "nothing thrown";
    return std::string();
}

TEST(WalletInstallDirTest, ClientDirFileNamesTheDirectory) {
    std::string module = wallettest::makeTempDirectory();
    // The variable is set so that each case shows the file taking precedence over it.
    ScopedEnvironment env(variable, "/from/environment");
    struct Case {
        std::string content;
        std::string directory;
    } cases[] = {
        {"/opt/wallet", "/opt/wallet/"},
        {"/opt/wallet/", "/opt/wallet//"}, // the appended '/' is not merged
        {"/opt/wallet\n", "/opt/wallet/"},
        {"/opt/wallet\r\n", "/opt/wallet/"},
        {"/opt/wallet\n\n", "/opt/wallet\n/"}, // only one line end is removed
        {" /opt/wallet", module + " /opt/wallet/"},
        {"wallet/bin", module + "wallet/bin/"},
        {"C:\\Wallet", module + "C:\\Wallet/"},
        {"/opt/w\xc3\xa4llet", "/opt/w\xc3\xa4llet/"},
    };
    // Each case truncates and rewrites the file. A relative content is joined to module, which
    // already ends in '/'. For example, "wallet/bin" gives module + "wallet/bin/", and a leading
    // space makes a path relative.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        wallettest::writeFile(module + "qvclientdir", c.content);
        EXPECT_EQ(c.directory, locate(module));
    }
}

TEST(WalletInstallDirTest, EmptyClientDirFileIsAnErrorWithoutFallback) {
    std::string module = wallettest::makeTempDirectory();
    ScopedEnvironment env(variable, "/from/environment");
    // A file holding nothing but at most one line end is reported as empty, even though the
    // variable would have named a directory.
    for (const char* content : {"", "\n", "\r\n"}) {
        SCOPED_TRACE(content);
        wallettest::writeFile(module + "qvclientdir", content);
        EXPECT_EQ("The qvclientdir file (in \"" + module + "\") is empty.",
                  messageOf<QvWalletException>([&] { locate(module); }));
    }
}

TEST(WalletInstallDirTest, WithoutClientDirFileTheEnvironmentDecides) {
    std::string module = wallettest::makeTempDirectory();
    {
        ScopedEnvironment env(variable, "/srv/wallet");
        EXPECT_EQ("/srv/wallet/", locate(module));
    }
    {
        // An empty value still gets the '/' appended, so it yields the root directory.
        ScopedEnvironment env(variable, "");
        EXPECT_EQ("/", locate(module));
    }
    {
        ScopedEnvironment env(variable);
        EXPECT_EQ(
            "The Morvenic Wallet software is not installed (the QVWALLET_INSTALLDIR "
            "environment variable is not set)",
            messageOf<NotInstalledException>([&] { locate(module); }));
    }
}

TEST(WalletInstallDirTest, RelativeDirectoryIsRefused) {
    std::string module = wallettest::makeTempDirectory();
    ScopedEnvironment env(variable, "wallet");
    std::string message = messageOf<QvWalletException>([&] { locate(module); });
    EXPECT_NE(std::string::npos, message.find("\"wallet/\" is not an absolute path")) << message;
    // A program directory that is itself relative cannot sneak one in.
    wallettest::writeFile(module + "qvclientdir", "sub");
    // Dropping the leading '/' and moving to "/" makes the relative module path name the same
    // directory. The file "sub" is therefore found, and joining gives a relative result that must
    // be refused.
    std::string relativeModule = module.substr(1);
    ASSERT_EQ(0, chdir("/"));
    message = messageOf<QvWalletException>([&] { locate(relativeModule); });
    EXPECT_NE(std::string::npos, message.find("is not an absolute path")) << message;
}

TEST(WalletInstallDirTest, ClientDirFileThatCannotBeReadIsAnErrorWithoutFallback) {
    ScopedEnvironment env(variable, "/from/environment");
    std::string module = wallettest::makeTempDirectory();
    // A link to itself fails to open even for root.
    ASSERT_EQ(0, symlink("qvclientdir", (module + "qvclientdir").c_str()));
    EXPECT_EQ(
        "Cannot open the qvclientdir file (in \"" + module + "\") because: " + std::strerror(ELOOP),
        messageOf<QvWalletException>([&] { locate(module); }));

    std::string other = wallettest::makeTempDirectory();
    // A directory opens but cannot be read, so the failure is reported at the read step with
    // EISDIR.
    ASSERT_EQ(0, mkdir((other + "qvclientdir").c_str(), 0700));
    EXPECT_EQ("The attempt to read the qvclientdir file (in \"" + other +
                  "\") failed because: " + std::strerror(EISDIR),
              messageOf<QvWalletException>([&] { locate(other); }));

    // A source that never ends names no folder: it is refused at the limit.
    std::string endless = wallettest::makeTempDirectory();
    ASSERT_EQ(0, symlink("/dev/zero", (endless + "qvclientdir").c_str()));
    // The expected texts use strerror, so they follow the platform's own wording for each errno.
    EXPECT_EQ("The attempt to read the qvclientdir file (in \"" + endless +
                  "\") failed because: " + std::strerror(EFBIG),
              messageOf<QvWalletException>([&] { locate(endless); }));
}

TEST(WalletInstallDirTest, MalformedUtf8IsAConversionError) {
    std::string module = wallettest::makeTempDirectory();
    // The byte 0xff is never valid in UTF-8, so the raw conversion exception escapes rather than a
    // wallet exception.
    wallettest::writeFile(module + "qvclientdir", "/opt/\xff");
    EXPECT_THROW(locate(module), utf8::invalid_utf8);
}

} // namespace

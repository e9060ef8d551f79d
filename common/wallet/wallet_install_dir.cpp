/*
 * Finds the wallet install directory. locateWalletInstallDir reads the qvclientdir file in the
 * program's directory and falls back to the QVWALLET_INSTALLDIR variable only when that file does
 * not exist. It then appends '/' and rejects a relative result. getWalletInstallDir supplies the
 * program directory and keeps the answer in static storage, marking it found only after a
 * successful attempt, so a failed call is repeated in full on the next call. clientDirFilePath
 * builds the same file path without reading the file.
 */
#include "common/wallet/wallet_install_dir.h"

#include <cerrno>

#include <utf8.h>

#include "common/platform/executable_path.h"
#include "common/platform/file_contents.h"
#include "common/platform/secure_environment.h"
#include "common/wallet/wallet_exceptions.h"
#include "common/wallet/wallet_message.h"

namespace Morvenic_QvWallet {

namespace PrivateStuff {

const char walletInstallDirVariable[] = "QVWALLET_INSTALLDIR";

namespace {

std::u16string utf8ToWide(const std::string& text) {
    std::u16string result;
    utf8::utf8to16(text.begin(), text.end(), std::back_inserter(result));
    return result;
}

std::u16string fromClientDirFile(const std::string& moduleDirectory, const std::string& content) {
    std::string text = content;
    // Text files on this system end with a line end, which is not part of
    // the directory name.
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
    }
    std::u16string directory = utf8ToWide(text);
    // A file that holds only a line end is empty by this point.
    if (directory.empty()) {
        throwWalletException(
            formatWalletMessage("The qvclientdir file (in \"%s\") is empty.", {moduleDirectory}));
    }
    // The program directory ends with '/', so a file holding "wallet" beside "/usr/bin/tool" gives
    // "/usr/bin/wallet".
    if (directory[0] != u'/') {
        directory = utf8ToWide(moduleDirectory) + directory;
    }
    return directory;
}

std::u16string fromEnvironment() {
    std::string value;
    // Only an unset variable means not installed; a set but empty value is accepted here.
    if (!oxlen::platform::secureEnvironmentValue(walletInstallDirVariable, value)) {
        throwNotInstalledException(
            formatWalletMessage("The Morvenic Wallet software is not installed (the %s environment "
                                "variable is not set)",
                                {walletInstallDirVariable}));
    }
    return utf8ToWide(value);
}

} // namespace

std::u16string locateWalletInstallDir(const std::string& moduleDirectory) {
    std::string content;
    oxlen::platform::FileContentsResult read = oxlen::platform::readFileContents(
        moduleDirectory + "qvclientdir", content, kClientDirFileLimit);

    std::u16string directory;
    switch (read.step) {
        case oxlen::platform::FileContentsResult::ok:
            directory = fromClientDirFile(moduleDirectory, content);
            break;
        // Both cases raise the same failed-read message.
        case oxlen::platform::FileContentsResult::readFailed:
        // A folder name is far shorter: more is no such file (/dev/zero).
        case oxlen::platform::FileContentsResult::tooLarge:
            throwWalletException(formatWalletMessage(
                "The attempt to read the qvclientdir file (in \"%s\") failed because: %s",
                {moduleDirectory, formatSystemError(read.error)}));
        case oxlen::platform::FileContentsResult::openFailed:
            // Only a missing file falls back to the variable; a file that exists but cannot be
            // opened, for example with EACCES, is an error.
            if (read.error != ENOENT) {
                throwWalletException(
                    formatWalletMessage("Cannot open the qvclientdir file (in \"%s\") because: %s",
                                        {moduleDirectory, formatSystemError(read.error)}));
            }
            directory = fromEnvironment();
            break;
    }
    // Appending first also gives an empty variable value a first character to test: it becomes
    // "/".
    directory += u'/';
    if (directory[0] != u'/') {
        throwWalletException(formatWalletMessage(
            "The Morvenic Wallet install directory \"%s\" is not an absolute path; the wallet "
            "library is not loaded relative to the current directory.",
            {wideToUtf8(directory)}));
    }
    return directory;
}

} // namespace PrivateStuff

const std::u16string& getWalletInstallDir() {
    // Heap storage that is never destroyed, so the returned reference stays valid for the life of
    // the process.
    static std::u16string* cache = new std::u16string;
    static bool located = false;
    if (located) {
        return *cache;
    }
    std::string program;
    int error = oxlen::platform::executablePath(program);
    if (error != 0) {
        throwWalletException(formatWalletMessage(
            "Cannot get the pathname of the module containing the currently executing code "
            "because: %s",
            {formatSystemError(error)}));
    }
    // Keeps everything up to and including the last '/': "/usr/bin/tool" gives "/usr/bin/". A path
    // with no '/' gives npos + 1, which wraps to 0 and yields an empty directory.
    std::string moduleDirectory = program.substr(0, program.rfind('/') + 1);
    *cache = PrivateStuff::locateWalletInstallDir(moduleDirectory);
    // Set only after locateWalletInstallDir returns, so a throw leaves the cache unmarked.
    located = true;
    return *cache;
}

std::string clientDirFilePath() {
    std::string program;
    // Uses the same directory derivation as getWalletInstallDir, without any lookup or cache.
    if (oxlen::platform::executablePath(program) != 0) return std::string();
    return program.substr(0, program.rfind('/') + 1) + "qvclientdir";
}

} // namespace Morvenic_QvWallet

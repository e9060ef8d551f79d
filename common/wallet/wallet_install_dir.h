// Where the Morvenic Wallet software is installed.
//
// The directory comes from the file `qvclientdir` beside the program (its
// whole content, less one trailing line end; a relative content is taken
// relative to the program's directory), or, when that file does not exist,
// from the environment variable QVWALLET_INSTALLDIR. One '/' is appended in
// every case. The result must be absolute: the library is never loaded
// relative to the current directory. A file that cannot be read to its end,
// and one longer than kClientDirFileLimit (a device that never ends), fails
// as a failed read: "The attempt to read the qvclientdir file ...".
#ifndef OXLEN_COMMON_WALLET_WALLET_INSTALL_DIR_H
#define OXLEN_COMMON_WALLET_WALLET_INSTALL_DIR_H

#include <cstddef>
#include <string>

namespace Morvenic_QvWallet {

// The install directory, located on the first successful call and cached for
// the life of the process (a failed attempt is not cached). Throws
// QvWalletException, or NotInstalledException when neither the file nor the
// variable exists. Call with the wallet lock held.
const std::u16string& getWalletInstallDir();

// The path of the qvclientdir file beside the program (UTF-8), "" when the
// program's path cannot be read. The file need not exist.
std::string clientDirFilePath();

namespace PrivateStuff {

extern const char walletInstallDirVariable[]; // "QVWALLET_INSTALLDIR"

// The most bytes a qvclientdir file may hold: it names one folder.
constexpr std::size_t kClientDirFileLimit = 64 * 1024;

// One location attempt from the given program directory (UTF-8, ending with
// '/'), without the cache. Throws as getWalletInstallDir.
std::u16string locateWalletInstallDir(const std::string& moduleDirectory);

} // namespace PrivateStuff
} // namespace Morvenic_QvWallet

#endif

// A copy of trelvane_export installed in a scratch folder as a deployment
// has it, for the tests that run it as another user or in a namespace of its
// own.
#ifndef OXLEN_TESTS_EXPORT_INSTALLED_COPY_H
#define OXLEN_TESTS_EXPORT_INSTALLED_COPY_H

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include "tests/export/export_runner.h"

namespace oxlen {
namespace exporttest {

// The wallet's folder below the installation's wallet/ folder.
const char* const kInstalledWalletDir = "15.10/qvwallet/linux-x8664";

// The program in bin/trelvane_export, the stand-in wallet library under
// wallet/, its secrets (one entry, exportpw, holding `password`), and
// report/ for what the library reports when it is unloaded. Everyone may
// read every folder and file and write into report/; with `ownedByRoot`
// everything belongs to root. Returns the program's path.
inline std::string installCopy(const WorkDir& dir, const std::string& password, bool ownedByRoot) {
    const std::string wallet = dir.file("wallet/") + kInstalledWalletDir;
    boost::filesystem::create_directories(dir.file("bin"));
    boost::filesystem::create_directories(wallet);
    boost::filesystem::create_directories(dir.file("report"));
    const std::string program = dir.file("bin/trelvane_export");
    dir.write("secrets", "exportpw=" + password + "\n");
    const std::string root = shellQuoted(dir.path().string());
    const std::string command =
        "cp " + shellQuoted(OXLEN_EXPORT_BIN) + " " + shellQuoted(program) + " && cp " +
        shellQuoted(QVWALLET_STANDIN_PATH) + " " + shellQuoted(wallet + "/libqvwallet.so") +
        (ownedByRoot ? " && chown -R root:root " + root : std::string()) + " && chmod -R a+rX " +
        root + " && chmod 1777 " + shellQuoted(dir.file("report"));
    EXPECT_EQ(0, std::system(command.c_str())) << command;
    return program;
}

} // namespace exporttest
} // namespace oxlen

#endif

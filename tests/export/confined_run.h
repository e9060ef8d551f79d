// Runs trelvane_export as a deployment may run it: as a user of its own (one
// the user database may not know), without HOME, in a mount namespace of its
// own over whose /proc, /dev or /etc files the test mounts folders and files
// of its own, with a standard descriptor closed. The machine's files are
// never touched: every mount is private to the run's namespace and ends with
// it. Needs root; a test without it skips, naming the reason.
#ifndef OXLEN_TESTS_EXPORT_CONFINED_RUN_H
#define OXLEN_TESTS_EXPORT_CONFINED_RUN_H

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "tests/export/export_runner.h"

namespace oxlen {
namespace exporttest {

// The user name of `uid`'s passwd entry in the user database of this
// machine (the program's too), "" without one.
inline std::string passwdName(long uid) {
    std::vector<char> buffer(1 << 16);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr)
        return "";
    return found->pw_name;
}

// Whether the user database has an entry for `uid`.
inline bool hasPasswdEntry(long uid) { return !passwdName(uid).empty(); }

// A user id other than root's that has a passwd entry: nobody's (65534)
// where it has one, else the first the database lists; -1 when none has.
inline long uidWithPasswdEntry() {
    if (hasPasswdEntry(65534)) return 65534;
    long uid = -1;
    setpwent();
    while (struct passwd* entry = getpwent()) {
        if (entry->pw_uid != 0) {
            uid = static_cast<long>(entry->pw_uid);
            break;
        }
    }
    endpwent();
    return uid;
}

// A user id from `from` up that the user database does not know; -1 when
// each of the first thousand has an entry.
inline long uidWithoutPasswdEntry(long from = 4000000) {
    for (long uid = from; uid < from + 1000; ++uid) {
        if (!hasPasswdEntry(uid)) return uid;
    }
    return -1;
}

// Why runs cannot be confined on this machine, "" when they can: changing
// the user id needs root, and with `mounts` the kernel must allow a mount
// namespace with a bind mount in it.
inline std::string confinementUnavailable(const WorkDir& dir, bool mounts = true) {
    if (geteuid() != 0) {
        return std::string("needs root: runs the program as another user") +
               (mounts ? " in a mount namespace of its own" : "");
    }
    if (!mounts) return "";
    dir.write(".probe", "");
    const std::string command = "unshare --mount sh -c " +
                                shellQuoted("mount --bind " + shellQuoted(dir.file(".probe")) +
                                            " " + shellQuoted(dir.file(".probe"))) +
                                " >" + shellQuoted(dir.file(".unshare")) + " 2>&1";
    if (std::system(command.c_str()) != 0)
        return "unshare --mount with a bind mount in it failed: " + dir.read(".unshare");
    return "";
}

// How one run is confined.
struct Confinement {
    // Shell commands run as root inside the namespace before the program,
    // each followed by " && " ("mount --bind a /dev && ").
    std::string mounts;
    // The user id (and group id) the program runs as, with no other groups;
    // -1 keeps root.
    long uid = -1;
    // Words before the program: variables of its environment (NAME=value),
    // which holds no HOME, and commands that run it (setsid, prlimit).
    std::string env;
    // The program's standard descriptors; "<&-", ">&-" or "2>&-" closes one.
    std::string in = "<.stdin";
    std::string out = ">.stdout";
    std::string err = "2>.stderr";
};

// Runs `program` with `args` in `dir`, so confined, with `input` in .stdin.
// The namespace's shell execs the program (through env, the commands of
// `env` and setpriv), so that the program keeps the shell's process id, $$
// in `mounts`; without mounts there is no namespace. Standard output and
// error are "" when closed.
inline RunResult runConfined(const WorkDir& dir, const std::string& program, const Args& args,
                             const Confinement& c, const std::string& input = "") {
    dir.write(".stdin", input);
    boost::system::error_code ignored;
    boost::filesystem::remove(dir.path() / ".stdout", ignored);
    boost::filesystem::remove(dir.path() / ".stderr", ignored);
    std::string command = "cd " + shellQuoted(dir.path().string()) + " && ";
    if (!c.mounts.empty())
        command += "unshare --mount sh -c " + shellQuoted(c.mounts + "exec \"$@\"") + " sh ";
    command += "env -u HOME --default-signal=PIPE " + c.env;
    if (c.uid >= 0) {
        const std::string id = std::to_string(c.uid);
        command += " setpriv --reuid=" + id + " --regid=" + id + " --clear-groups";
    }
    command += " " + shellQuoted(program);
    for (const std::string& a : args) command += " " + shellQuoted(a);
    command += " " + c.in + " " + c.out + " " + c.err + "; echo $? >.rc";
    RunResult r;
    if (std::system(command.c_str()) != 0) return r;
    r.code = std::atoi(dir.read(".rc").c_str());
    if (dir.exists(".stdout")) r.out = dir.read(".stdout");
    if (dir.exists(".stderr")) r.err = dir.read(".stderr");
    return r;
}

// The shell words that bind `source` (a folder or file of the test) over
// `target` in the run's namespace, for Confinement::mounts.
inline std::string bindMount(const std::string& source, const std::string& target) {
    return "mount --bind " + shellQuoted(source) + " " + shellQuoted(target) + " && ";
}

} // namespace exporttest
} // namespace oxlen

#endif // OXLEN_TESTS_EXPORT_CONFINED_RUN_H

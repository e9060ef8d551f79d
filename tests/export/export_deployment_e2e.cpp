// What a desktop always gives a program and a container, a chroot or a
// service account may not: a passwd entry and a home folder for the user id,
// /proc (the program's own path, by which the wallet's qvclientdir file is
// found beside it), a readable qvclientdir, /dev/null for a closed standard
// descriptor, a terminal (/dev/tty) for the password prompt, a locked-memory
// allowance for the wallet's secrets, and a hosts file that names the
// default host. Without each the run goes on where it can do without, and
// otherwise ends with the program's own message and exit code; it never
// takes what it could not find from the current folder or from a file put
// in the place of the missing one.
//
// Each run is confined (tests/export/confined_run.h): a copy of the program
// in a folder of its own, run as a user id that has no passwd entry or as
// root, without HOME, in a mount namespace of its own over whose /proc, /dev
// or /etc files the test's own are mounted. Skipped without root.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include "tests/export/confined_run.h"
#include "tests/export/export_runner.h"
#include "tests/export/installed_copy.h"
#include "tests/node/node_cluster.h"

namespace oxlen {
namespace exporttest {
namespace {

const char* const kTable = "sales.orders";
const char* const kPassword = "exporter-pass";
const char* const kPrompt = "Enter password for user exporter: \n";
const char* const kRefused = "ERROR: Invalid user name and/or password\n";

// The queen listens at 127.0.0.1, where "localhost" of a hosts file leads,
// and reports no loader, so that it is the node of every export.
const char* const kCluster =
    R"({"nodes": [{"name": "queen", "address": "127.0.0.1", "node_info_rows": [],
                   "users": {"exporter": "exporter-pass"}}]})";

// What a program built with the address sanitizer asks of /proc before and
// after main: its maps and environment, and at exit its threads
// (/proc/<pid>/task), for the leak check. In that build they are bound into
// the test's /proc from a proc file system of the namespace, so that only
// what the program itself looks for there (/proc/self/exe) is the test's.
// The runtime still warns when it cannot read /proc/self/exe; those warnings
// are its own and are left out of standard error (withoutRuntimeWarnings).
std::string runtimeNeedsOfProc(const WorkDir& dir, const std::string& fakeProc) {
#if defined(__SANITIZE_ADDRESS__)
    const std::string real = dir.file("realproc");
    boost::filesystem::create_directories(real);
    std::string commands = "mount -t proc proc " + shellQuoted(real) + " && mkdir -p " +
                           shellQuoted(fakeProc + "/self") + " && ";
    for (const char* file : {"maps", "environ"}) {
        const std::string target = fakeProc + "/self/" + file;
        commands += ": >" + shellQuoted(target) + " && mount --bind " + shellQuoted(real) + "/$$/" +
                    file + " " + shellQuoted(target) + " && ";
    }
    return commands + "ln -s " + shellQuoted(real) + "/$$ " + shellQuoted(fakeProc) + "/$$ && ";
#else
    (void)dir;
    (void)fakeProc;
    return "";
#endif
}

std::string withoutRuntimeWarnings(const std::string& err) {
#if defined(__SANITIZE_ADDRESS__)
    std::string kept;
    for (const std::string& line : linesOf(err)) {
        if (line.compare(0, 2, "==") != 0 ||
            !contains(line, "WARNING: reading executable name failed"))
            kept += line;
    }
    return kept;
#else
    return err;
#endif
}

class Deployment : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cluster_ = new testnode::NodeCluster(kCluster); }
    static void TearDownTestSuite() {
        delete cluster_;
        cluster_ = nullptr;
    }

    // The installation: the program in bin/, the stand-in wallet library in
    // wallet/, its secrets, and report/ for what it reports when unloaded.
    // The current folder of every run is the scratch folder itself, which
    // holds a qvclientdir file of its own that names the same wallet: a run
    // that took it would resolve the wallet reference.
    void SetUp() override {
        const std::string why = confinementUnavailable(dir_);
        if (!why.empty()) GTEST_SKIP() << why;
        uid_ = uidWithoutPasswdEntry();
        ASSERT_GE(uid_, 0) << "every user id from 4000000 to 4000999 has a passwd entry";
        ASSERT_TRUE(cluster_->started()) << cluster_->failure();
        dir_.write("qvclientdir", dir_.file("wallet") + "\n");
        program_ = installCopy(dir_, kPassword, false);
        ASSERT_FALSE(HasFailure());
        rows_ = psqlOutput(dir_, std::string("COPY ") + kTable + " TO STDOUT");
        ASSERT_TRUE(psqlSucceeded(rows_));
    }

    static Args connection() {
        return {"-h", cluster_->address("queen"),
                "-p", std::to_string(cluster_->port("queen")),
                "-U", "exporter"};
    }

    // The stand-in's variables: its secrets, its report, and
    // QVWALLET_INSTALLDIR naming the wallet (used only where no qvclientdir
    // beside the program exists).
    std::string walletEnvironment() const {
        return "QVWALLET_INSTALLDIR=" + shellQuoted(dir_.file("wallet")) +
               " QVWALLET_STANDIN_SECRETS=" + shellQuoted(dir_.file("secrets")) +
               " QVWALLET_STANDIN_REPORT=" + shellQuoted(dir_.file("report/unloaded"));
    }

    // Standard error of a run that exported the table through the queen.
    static std::string exported() {
        return "Exporting tuples using node '" + cluster_->address("queen") +
               "'.\n3 tuples were successfully exported from table 'sales.orders'.\n";
    }

    // Standard error of a run whose every login failed for another reason
    // than a refused password (a wallet reference that does not resolve).
    static std::string loginsFailed(const std::string& node) {
        return "Failed to connect to the queen database or to retrieve loader information. Will "
               "use the queen node.\nExporting tuples using node '" +
               node + "'.\nCould not connect to database 'dunmere' on loader '" + node +
               "'. Is the database correct and the loader IP for this node configured "
               "correctly?\nExit code: 5\n";
    }

    static testnode::NodeCluster* cluster_;
    WorkDir dir_;
    long uid_ = -1;
    std::string program_;
    std::string rows_;
};

testnode::NodeCluster* Deployment::cluster_ = nullptr;

// A user id without a passwd entry, and so without a home folder, and no
// HOME, in a container whose /dev is empty (no null, tty, random or urandom):
// nothing but single sign-on asks for the user's name (that road is in
// tests/sso), and nothing asks for a home folder or a device. TLS runs
// without /proc too, and without OpenSSL's folder (Debian's /usr/lib/ssl:
// its configuration file and the system's CA files, which a self-signed
// node certificate does not need). A locked-memory allowance of 0 leaves the wallet's
// secrets in memory that is not locked, as best effort. The prompt runs
// without a terminal (setsid): it is written to standard error and the line
// read from standard input.
TEST_F(Deployment, UserWithoutPasswdEntryOrHome) {
    struct Case {
        const char* name;
        bool noProc;
        bool noOpenSslFolder;
        std::string env;
        Args args;
        std::string input;
        std::string err;
    };
    dir_.write("bin/qvclientdir", dir_.file("wallet") + "\n");
    ASSERT_EQ(0, chmod(dir_.file("bin/qvclientdir").c_str(), 0644));
    const Case cases[] = {
        {"TLS with a self-signed node certificate, no /proc, no OpenSSL folder",
         true,
         true,
         "",
         {"-w", kPassword, "--enable-ssl", "--ssl-self-signed-peer"},
         "",
         exported()},
        {"a wallet reference, no locked memory allowed",
         false,
         false,
         walletEnvironment() + " prlimit --memlock=0:0",
         {"-w", "$qvwallet(exportpw)"},
         "",
         exported()},
        {"the password prompt without a terminal",
         false,
         false,
         "setsid -w",
         {"-W"},
         std::string(kPassword) + "\n",
         kPrompt + exported()},
    };
    ASSERT_FALSE(hasPasswdEntry(uid_));
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dev = dir_.file("dev" + std::to_string(++round));
        boost::filesystem::create_directories(dev);
        Confinement confined;
        confined.uid = uid_;
        confined.env = c.env;
        confined.mounts = bindMount(dev, "/dev");
        if (c.noProc) {
            const std::string proc = dir_.file("proc" + std::to_string(round));
            boost::filesystem::create_directories(proc);
            ASSERT_EQ(0, chmod(proc.c_str(), 0755));
            confined.mounts += runtimeNeedsOfProc(dir_, proc) + bindMount(proc, "/proc");
        }
        if (c.noOpenSslFolder) {
            const std::string ssl = dir_.file("ssl" + std::to_string(round));
            boost::filesystem::create_directories(ssl);
            confined.mounts += bindMount(ssl, "/usr/lib/ssl");
        }
        RunResult r =
            runConfined(dir_, program_, connection() + c.args + Args{kTable}, confined, c.input);
        EXPECT_EQ(0, r.code) << r.err;
        EXPECT_EQ(c.err, withoutRuntimeWarnings(r.err));
        EXPECT_EQ(rows_, r.out);
    }
}

// Where the wallet library is found for a wallet reference: the
// qvclientdir file in the program's folder, which the program knows from
// /proc/self/exe, else QVWALLET_INSTALLDIR. Run as a user id of its own
// (root reads every file). Every row has QVWALLET_INSTALLDIR and a
// qvclientdir file in the current folder that both name the wallet, so a
// row that must fail shows that neither was taken in place of what could
// not be read. The library's report shows whether it was loaded.
//   "no /proc": an empty folder in its place (a chroot, a container without
//   it); "another /proc": one whose self/exe is a plain file, a link to a
//   relative name, or the link the kernel gives for a deleted program.
// Two roads lead to the wallet: the login's password, which fails as any
// login does (exit 5, nothing names the wallet), and a PASSWORD clause in a
// begin script, whose line fails with the wallet's own message (exit 3).
TEST_F(Deployment, WalletFolderBesideTheProgram) {
    enum class Proc { kernels, none, exePlainFile, exeRelative, exeDeleted };
    struct Case {
        const char* name;
        Proc proc;
        // bin/qvclientdir: its content, "<unreadable>" (mode 000),
        // "<folder>", or "" for none.
        std::string clientDir;
        // What the wallet says when it is not found; "" when it is.
        std::string failure;
    };
    const std::string wallet = dir_.file("wallet");
    const std::string bin = dir_.file("bin") + "/";
    const std::string noPath =
        "Cannot get the pathname of the module containing the currently executing code "
        "because: ";
    const Case cases[] = {
        {"qvclientdir beside the program", Proc::kernels, wallet, ""},
        {"no qvclientdir: QVWALLET_INSTALLDIR", Proc::kernels, "", ""},
        {"a folder relative to the program's", Proc::kernels, "../wallet", ""},
        {"a relative folder that only the current folder has", Proc::kernels, "wallet",
         "Morvenic Wallet 15.10 is not installed (the \"" + bin + "wallet/" + kInstalledWalletDir +
             "/libqvwallet.so\" module could not be found)"},
        {"qvclientdir unreadable", Proc::kernels, "<unreadable>",
         "Cannot open the qvclientdir file (in \"" + bin + "\") because: Permission denied"},
        {"a folder named qvclientdir", Proc::kernels, "<folder>",
         "The attempt to read the qvclientdir file (in \"" + bin +
             "\") failed because: Is a directory"},
        {"no /proc", Proc::none, wallet, noPath + "No such file or directory"},
        {"/proc/self/exe a plain file", Proc::exePlainFile, wallet, noPath + "Invalid argument"},
        {"/proc/self/exe a relative name", Proc::exeRelative, wallet, noPath + "Invalid argument"},
        {"/proc/self/exe of a deleted program", Proc::exeDeleted, wallet, ""},
    };
    const std::string script = dir_.file("begin.sql");
    dir_.write("begin.sql", "SELECT 1 /* PASSWORD ( '$qvwallet(exportpw)' ) */;\n");
    const std::string queen = cluster_->address("queen");
    struct Road {
        const char* name;
        Args args;
        int failureCode;
        // Standard error when the wallet is not found.
        std::function<std::string(const std::string&)> failed;
    };
    const Road roads[] = {
        {"the login's password",
         {"-w", "$qvwallet(exportpw)"},
         5,
         [&](const std::string&) { return loginsFailed(queen); }},
        {"a begin script's PASSWORD clause",
         {"-w", kPassword, "-B", script},
         3,
         [&](const std::string& failure) {
             return "Exporting tuples using node '" + queen + "'.\n" + script +
                    ":1: Failed to execute command: 'SELECT ********'\n"
                    "ERROR:  " +
                    failure + "\n\nExit code: 3\n";
         }},
    };
    const std::string report = dir_.file("report/unloaded");
    int round = 0;
    for (const Case& c : cases) {
        const std::string clientDir = dir_.file("bin/qvclientdir");
        boost::filesystem::remove_all(clientDir);
        if (c.clientDir == "<folder>") {
            boost::filesystem::create_directories(clientDir);
        } else if (!c.clientDir.empty()) {
            dir_.write("bin/qvclientdir", c.clientDir == "<unreadable>" ? wallet : c.clientDir);
            ASSERT_EQ(0, chmod(clientDir.c_str(), c.clientDir == "<unreadable>" ? 0 : 0644));
        }
        Confinement confined;
        confined.uid = uid_;
        confined.env = walletEnvironment();
        if (c.proc != Proc::kernels) {
            const std::string proc = dir_.file("proc" + std::to_string(++round));
            boost::filesystem::create_directories(proc);
            ASSERT_EQ(0, chmod(proc.c_str(), 0755));
            if (c.proc != Proc::none) {
                boost::filesystem::create_directories(proc + "/self");
                ASSERT_EQ(0, chmod((proc + "/self").c_str(), 0755));
            }
            if (c.proc == Proc::exePlainFile) writeFile(proc + "/self/exe", program_);
            if (c.proc == Proc::exeRelative) {
                ASSERT_EQ(0, symlink("trelvane_export", (proc + "/self/exe").c_str()));
            }
            if (c.proc == Proc::exeDeleted) {
                ASSERT_EQ(0,
                          symlink((program_ + " (deleted)").c_str(), (proc + "/self/exe").c_str()));
            }
            confined.mounts = runtimeNeedsOfProc(dir_, proc) + bindMount(proc, "/proc");
        }
        for (const Road& road : roads) {
            // The roads part only where the wallet is not found: the
            // script's takes those rows, and the first row, where it is.
            const bool found = c.failure.empty();
            if (&road != &roads[0] && found && &c != &cases[0]) continue;
            SCOPED_TRACE(std::string(c.name) + ", " + road.name);
            boost::filesystem::remove(report);
            RunResult r =
                runConfined(dir_, program_, connection() + road.args + Args{kTable}, confined);
            EXPECT_EQ(found ? 0 : road.failureCode, r.code) << r.err;
            EXPECT_EQ(found ? exported() : road.failed(c.failure), withoutRuntimeWarnings(r.err));
            EXPECT_EQ(found ? rows_ : "", r.out);
            EXPECT_EQ(found, boost::filesystem::exists(report)) << "the wallet library loaded";
        }
    }
}

// A standard descriptor that the program was started without, where
// /dev/null is the device, where there is none (a /dev of the test's own
// without it), and where something else is in its place: a plain file
// holding the password (what a redirection leaves in a chroot without
// devices), a FIFO (whose open waits for a writer that never comes) or
// another device: zero, which never ends a line, or a terminal, on which
// nobody types and which would become the run's controlling terminal, and
// so the prompt's, if the open allowed it. Each row ends alike in all of
// them: a closed standard output fails the first write to it as an
// I/O error, and neither the socket nor a data file gets its number; a
// closed standard input is an ended one, so the prompt's last try is the
// empty password; with standard error closed the data are written whole.
// Run as root, without a terminal.
TEST_F(Deployment, ClosedStandardDescriptorWithoutDevNull) {
    struct Case {
        const char* name;
        Confinement confined;
        Args args;
        int code;
        std::string err;
    };
    const std::string queen = cluster_->address("queen");
    Confinement noStdout;
    noStdout.out = ">&-";
    Confinement noStdin;
    noStdin.in = "<&-";
    Confinement noStderr;
    noStderr.err = "2>&-";
    const Case cases[] = {
        {"standard output closed",
         noStdout,
         {"-w", kPassword, kTable},
         3,
         "Exporting tuples using node '" + queen +
             "'.\nError occurred while writing to stream for file --stdout-- (error is: Bad "
             "file descriptor)\nExit code: 3\n"},
        {"standard input closed, a password prompt",
         noStdin,
         {"-W", kTable},
         5,
         std::string(kPrompt) + kRefused + "Exit code: 5\n"},
        {"standard error closed", noStderr, {"-w", kPassword, kTable, "out"}, 0, ""},
    };
    enum class Null { machines, none, plainFile, fifo, zero, terminal };
    struct Dev {
        const char* name;
        Null null;
    };
    const Dev devs[] = {{"the machine's /dev", Null::machines},
                        {"a /dev without null", Null::none},
                        {"a /dev whose null is a plain file", Null::plainFile},
                        {"a /dev whose null is a FIFO", Null::fifo},
                        {"/dev/zero in the place of /dev/null", Null::zero},
                        {"a terminal in the place of /dev/null", Null::terminal}};
    // A pseudo-terminal that the test holds open and on which nobody types.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    struct Closed {
        int fd;
        ~Closed() { close(fd); }
    } closed{master};
    ASSERT_EQ(0, grantpt(master));
    ASSERT_EQ(0, unlockpt(master));
    const std::string terminal = ptsname(master);
    int round = 0;
    for (const Dev& d : devs) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(d.name) + ", " + c.name);
            boost::filesystem::remove(dir_.file("out"));
            Confinement confined = c.confined;
            // A hang guard only: an open of a FIFO, or a prompt reading zero
            // bytes or a terminal, would wait forever.
            confined.env = "timeout -s KILL 120 setsid -w";
            if (d.null == Null::zero || d.null == Null::terminal) {
                confined.mounts =
                    bindMount(d.null == Null::zero ? "/dev/zero" : terminal, "/dev/null");
            } else if (d.null != Null::machines) {
                const std::string dev = dir_.file("dev" + std::to_string(++round));
                boost::filesystem::create_directories(dev);
                if (d.null == Null::plainFile) writeFile(dev + "/null", "exporter-pass\n");
                if (d.null == Null::fifo) {
                    ASSERT_EQ(0, mkfifo((dev + "/null").c_str(), 0666));
                }
                confined.mounts = bindMount(dev, "/dev");
            }
            RunResult r = runConfined(dir_, program_, connection() + c.args, confined);
            EXPECT_EQ(c.code, r.code) << r.err;
            EXPECT_EQ(c.err, r.err);
            EXPECT_EQ("", r.out);
            if (c.code == 0) {
                EXPECT_EQ(rows_, dir_.read("out"));
            }
        }
    }
}

// The password prompt without a controlling terminal (setsid), as in CI and
// in a service: it goes to standard error and the line comes from standard
// input, also where /dev has no tty (a /dev of the test's own, writable,
// as a container's is) and where a plain file or a FIFO is in its place.
// Nothing is made in /dev, the plain file is neither read nor emptied, and
// the FIFO is not opened for reading (which would wait for a writer).
TEST_F(Deployment, PasswordPromptWithoutTerminal) {
    enum class Tty { machines, none, plainFile, fifo };
    struct Case {
        const char* name;
        Tty tty;
        std::string input;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {"the machine's /dev", Tty::machines, std::string(kPassword) + "\n", 0,
         kPrompt + exported()},
        {"the machine's /dev, standard input at its end", Tty::machines, "", 5,
         std::string(kPrompt) + kRefused + "Exit code: 5\n"},
        {"a /dev without tty", Tty::none, std::string(kPassword) + "\n", 0, kPrompt + exported()},
        {"a /dev whose tty is a plain file", Tty::plainFile, std::string(kPassword) + "\n", 0,
         kPrompt + exported()},
        {"a /dev whose tty is a FIFO", Tty::fifo, std::string(kPassword) + "\n", 0,
         kPrompt + exported()},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Confinement confined;
        // A hang guard only: a prompt that reads what it wrote asks forever.
        confined.env = "timeout -s KILL 120 setsid -w";
        const std::string dev = dir_.file("dev" + std::to_string(++round));
        if (c.tty != Tty::machines) {
            boost::filesystem::create_directories(dev);
            if (c.tty == Tty::plainFile) writeFile(dev + "/tty", "nope\n");
            if (c.tty == Tty::fifo) {
                ASSERT_EQ(0, mkfifo((dev + "/tty").c_str(), 0666));
            }
            confined.mounts = bindMount(dev, "/dev");
        }
        RunResult r =
            runConfined(dir_, program_, connection() + Args{"-W", kTable}, confined, c.input);
        EXPECT_EQ(c.code, r.code) << r.err;
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ(c.code == 0 ? rows_ : "", r.out);
        if (c.tty == Tty::none) {
            EXPECT_FALSE(boost::filesystem::exists(dev + "/tty"));
        } else if (c.tty == Tty::plainFile) {
            EXPECT_EQ("nope\n", readFile(dev + "/tty"));
        }
    }
}

// A run without a controlling terminal (setsid) where /dev/tty is a
// terminal all the same: a pseudo-terminal bound over it in the run's
// namespace. The prompt uses it, and it never becomes the run's controlling
// terminal: while the run waits for the password, no session has it (its
// other side answers TIOCGSID with ENOTTY), so that a hang-up of it does
// not end the run and its line discipline sends the run no signal.
TEST_F(Deployment, TerminalAtDevTtyIsNotTakenAsTheControllingOne) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(0, grantpt(master));
    ASSERT_EQ(0, unlockpt(master));
    Confinement confined;
    // A hang guard only: a run that is never given the password.
    confined.env = "timeout -s KILL 120 setsid -w";
    confined.mounts = bindMount(ptsname(master), "/dev/tty");
    std::future<RunResult> run = std::async(std::launch::async, [&] {
        return runConfined(dir_, program_, connection() + Args{"-W", kTable}, confined);
    });
    std::string shown;
    struct termios mode;
    const auto reading = [&] {
        return shown.find("Enter password") == std::string::npos || tcgetattr(master, &mode) != 0 ||
               (mode.c_lflag & ECHO) != 0;
    };
    while (reading() && run.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        struct pollfd wanted = {master, POLLIN, 0};
        char chunk[256];
        ssize_t n;
        if (poll(&wanted, 1, 50) == 1 && (n = read(master, chunk, sizeof chunk)) > 0)
            shown.append(chunk, static_cast<size_t>(n));
    }
    pid_t session = 0;
    errno = 0;
    EXPECT_EQ(-1, ioctl(master, TIOCGSID, &session)) << "the session of process " << session;
    EXPECT_EQ(ENOTTY, errno);
    const std::string typed = std::string(kPassword) + "\n";
    EXPECT_EQ(static_cast<ssize_t>(typed.size()), write(master, typed.data(), typed.size()));
    RunResult r = run.get();
    close(master);
    EXPECT_EQ("Enter password for user exporter: ", shown);
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_EQ(exported(), r.err);
    EXPECT_EQ(rows_, r.out);
}

// The default host, localhost, where the hosts file does not name it and
// the system asks nothing else (nsswitch.conf: "hosts: files"): the run ends
// as for any name that does not resolve; with the name in the file it
// reaches the queen at 127.0.0.1.
TEST_F(Deployment, DefaultHostWithoutHostsEntry) {
    struct Case {
        const char* name;
        const char* hosts;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {"localhost in the hosts file", "127.0.0.1 localhost\n", 0,
         "Exporting tuples using node 'localhost'.\n3 tuples were successfully exported from "
         "table 'sales.orders'.\n"},
        {"no localhost in the hosts file", "127.0.0.1 elsewhere\n", 5, loginsFailed("localhost")},
    };
    ASSERT_EQ("127.0.0.1", cluster_->address("queen"));
    dir_.write("nsswitch.conf", "hosts: files\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir_.write("hosts", c.hosts);
        Confinement confined;
        confined.mounts = bindMount(dir_.file("hosts"), "/etc/hosts") +
                          bindMount(dir_.file("nsswitch.conf"), "/etc/nsswitch.conf");
        RunResult r = runConfined(dir_, program_,
                                  {"-p", std::to_string(cluster_->port("queen")), "-U", "exporter",
                                   "-w", kPassword, kTable},
                                  confined);
        EXPECT_EQ(c.code, r.code) << r.err;
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ(c.code == 0 ? rows_ : "", r.out);
    }
}

// A current folder removed before the run (a service whose working folder
// was deleted under it; no root needed): the run needs none of its own, so
// an absolute output name and standard output export; a relative output
// name ends with the program's message for a file that cannot be opened,
// and no file is written anywhere in its place.
TEST(RemovedCurrentFolder, RelativeNamesFailAndNothingElseNeedsIt) {
    struct Case {
        const char* name;
        std::string prefix; // "" for standard output
        int code;
    };
    WorkDir dir;
    const std::string rows = psqlOutput(dir, "COPY stdin_log TO STDOUT");
    ASSERT_TRUE(psqlSucceeded(rows));
    const Case cases[] = {
        {"an absolute output name", dir.file("out"), 0},
        {"standard output", "", 0},
        {"a relative output name", "out", 3},
    };
    // The standard descriptors are opened in `dir` before the shell that
    // runs the program leaves and removes its folder.
    const std::string removed =
        "sh -c " + shellQuoted("mkdir gone && cd gone && rmdir ../gone && exec \"$@\"") + " sh";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boost::filesystem::remove(dir.file("out"));
        Args args = defaultQueenOptions() + Args{"stdin_log"};
        if (!c.prefix.empty()) args.push_back(c.prefix);
        RunResult r = runExport(dir, args, "", removed);
        EXPECT_EQ(c.code, r.code) << r.err;
        // The node the default cluster's choice gives comes before this.
        const std::string last =
            c.code == 0 ? "'.\n4 tuples were successfully exported from table 'stdin_log'.\n"
                        : "'.\nCould not open file out for writing, error is: No such file or "
                          "directory\nExit code: 3\n";
        EXPECT_EQ(last, r.err.substr(r.err.size() - std::min(r.err.size(), last.size())));
        EXPECT_EQ(c.prefix.empty() ? rows : "", r.out);
        EXPECT_EQ(c.prefix == dir.file("out") ? rows : "<none>",
                  dir.exists("out") ? dir.read("out") : "<none>");
        EXPECT_FALSE(dir.exists("gone"));
    }
}

} // namespace
} // namespace exporttest
} // namespace oxlen

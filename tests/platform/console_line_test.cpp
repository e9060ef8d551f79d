// The prompt's line from standard input: each call takes one line and reads
// no byte past it, so the lines after it stay in the input for the next
// prompt and no stream buffer ever holds a copy of them. A pipe on
// descriptor 0, read directly after the prompts, shows what is left.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/platform/console_line.h"
#include "tests/support/secret_stretches.h"

namespace oxlen {
namespace platform {
namespace {

// In the death test's child: standard input becomes a pipe holding `input`,
// and OSTYPE=msys keeps a terminal of the run out of the prompt.
void standardInputHolds(const std::string& input) {
    int fds[2];
    if (pipe(fds) != 0 ||
        write(fds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        std::fputs("no pipe\n", stderr);
        std::_Exit(2);
    }
    close(fds[1]);
    dup2(fds[0], 0);
    close(fds[0]);
    setenv("OSTYPE", "msys", 1);
}

// In the death test's child: standard input holds `input`. Exits 0 when two
// prompts (of at most 64 bytes) give `first` and "next" and the descriptor
// still holds `rest`.
void readTwoLinesThenTheDescriptor(const std::string& input, const std::string& first,
                                   const std::string& rest) {
    standardInputHolds(input);

    ConsoleLine one = readConsoleLine(nullptr, 64, true);
    ConsoleLine two = readConsoleLine(nullptr, 64, true);
    std::string left;
    char chunk[64];
    ssize_t n;
    while ((n = read(0, chunk, sizeof chunk)) > 0) left.append(chunk, static_cast<size_t>(n));
    if (one.text != first || two.text != "next" || left != rest) {
        std::fprintf(stderr, "lines \"%s\" \"%s\", left unread \"%s\"\n", one.text.c_str(),
                     two.text.c_str(), left.c_str());
        std::_Exit(1);
    }
    std::_Exit(0);
}

TEST(ConsoleLineTest, StandardInputIsReadNoFurtherThanTheLine) {
    struct Case {
        std::string input;
        std::string first;
        std::string rest;
    } cases[] = {
        {"secret\nnext\nlast\n", "secret", "last\n"},
        // The part of a line beyond the limit is dropped up to its end, and
        // no further.
        {std::string(200, 'x') + "\nnext\nlast", std::string(64, 'x'), "last"},
        // A NUL ends the text, not the line: the line is read to its own
        // line break, and the next one is the next prompt's.
        {std::string("ab\0cd\nnext\nlast\n", 16), "ab", "last\n"},
        {std::string("\0\nnext\nlast\n", 12), "", "last\n"},
        // The last line, without its line break.
        {"secret\nnext", "secret", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EXIT(readTwoLinesThenTheDescriptor(c.input, c.first, c.rest),
                    testing::ExitedWithCode(0), "");
    }
}

// In the death test's child: standard input becomes a pipe holding one line
// longer than the prompt's limit of 64 bytes, whose part beyond the limit
// is `secret`. Exits 0 when the prompt gives the first 64 bytes and no
// stretch of the dropped part is left on the stack once it has returned.
void readAnOverlongLineThenTheStack(const std::string& secret) {
    const std::string input = std::string(64, 'x') + secret + "\n";
    standardInputHolds(input);

    testsupport::scrubStack();
    ConsoleLine line = readConsoleLine(nullptr, 64, true);
    // Before any other call can use the stack the prompt used.
    const bool kept = testsupport::deadStackHolds(secret);
    if (line.text != std::string(64, 'x')) {
        std::fprintf(stderr, "line \"%s\"\n", line.text.c_str());
        std::_Exit(1);
    }
    if (kept) {
        std::fputs("the stack keeps a stretch of the dropped part\n", stderr);
        std::_Exit(1);
    }
    std::_Exit(0);
}

// A password typed longer than the prompt takes: the part beyond the limit
// is read and dropped, and leaves no copy on the stack, whether it is
// shorter than one piece of the drop or longer.
TEST(ConsoleLineTest, TheDroppedRestOfALongLineLeavesNoCopy) {
    const std::string secret = "Wexobrin-Tulvaq-Pruzzek-37";
    for (const std::string& rest : {secret, secret + std::string(300, '-') + secret}) {
        SCOPED_TRACE(rest.size());
        EXPECT_EXIT(readAnOverlongLineThenTheStack(rest), testing::ExitedWithCode(0), "");
    }
}

// A hang guard for waits on another process, not a measure of it.
bool waitFor(const std::function<bool()>& done) {
    for (int wait = 0; wait < 60000; ++wait) {
        if (done()) return true;
        usleep(1000);
    }
    return false;
}

// Whether two modes of a terminal are the same in every field: flags,
// line discipline, control characters and speeds.
bool sameMode(const struct termios& a, const struct termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && a.c_line == b.c_line &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

// A session leader on the pseudo-terminal `name`, whose process group stays
// the foreground one, starts a job in a process group of its own that
// prompts; what was typed before is in the terminal's input. Exits 0 when
// the job is stopped, and again once continued, and each time the typed
// input is still all there and the terminal has its mode of before. The
// terminal stops the job by SIGTTOU as it sets the mode; a job that ignores
// SIGTTOU is let set it, and is stopped by SIGTTIN as it reads.
int promptInTheBackground(const char* name, std::size_t typed, bool ttouIgnored) {
    const int terminal = setsid() < 0 ? -1 : open(name, O_RDWR | O_NOCTTY);
    struct termios before;
    if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0 || tcgetattr(terminal, &before) != 0)
        return 2;
    const pid_t job = fork();
    if (job == 0) {
        setpgid(0, 0);
        if (ttouIgnored) signal(SIGTTOU, SIG_IGN);
        readConsoleLine("Enter password: ", 64, false);
        std::_Exit(0);
    }
    setpgid(job, job);
    const int stopSignal = ttouIgnored ? SIGTTIN : SIGTTOU;
    int code = 0;
    for (int stop = 0; stop < 2 && code == 0; ++stop) {
        int status = 0;
        int pending = -1;
        struct termios mode;
        // Within the hang guard: a job that took the input waits for more.
        if (!waitFor([&] { return waitpid(job, &status, WUNTRACED | WNOHANG) == job; }) ||
            !WIFSTOPPED(status) || WSTOPSIG(status) != stopSignal) {
            std::fprintf(stderr, "the job was not stopped by %s (status %#x)\n",
                         strsignal(stopSignal), status);
            code = 1;
        } else if (ioctl(terminal, FIONREAD, &pending) != 0 || pending != static_cast<int>(typed)) {
            std::fprintf(stderr, "%d bytes of %zu typed are left\n", pending, typed);
            code = 1;
        } else if (tcgetattr(terminal, &mode) != 0 || !sameMode(before, mode)) {
            std::fputs("the terminal's mode is not the one before\n", stderr);
            code = 1;
        }
        kill(job, SIGCONT);
    }
    kill(job, SIGKILL);
    waitpid(job, nullptr, 0);
    return code;
}

// A job started in the background reaches the prompt: the terminal stops it
// as it sets the mode (or, when it ignores SIGTTOU, as it reads), each time
// it is continued there, and it neither leaves the mode changed nor drops
// what the user has typed meanwhile for the job in the foreground (a
// shell's next command).
TEST(ConsoleLineTest, ABackgroundJobAtThePromptLeavesTheForegroundsInput) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(0, grantpt(master));
    ASSERT_EQ(0, unlockpt(master));
    // Held open so that the input written before the job opens it is kept.
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    const std::string typed = "ls -l\n";
    ASSERT_EQ(static_cast<ssize_t>(typed.size()), write(master, typed.data(), typed.size()));
    // What is written on the other end reaches the terminal's input a
    // moment later, by the kernel's own worker.
    ASSERT_TRUE(waitFor([&] {
        int pending = 0;
        return ioctl(slave, FIONREAD, &pending) == 0 && pending == static_cast<int>(typed.size());
    }));
    for (bool ttouIgnored : {false, true}) {
        SCOPED_TRACE(ttouIgnored ? "SIGTTOU ignored" : "SIGTTOU at its default");
        EXPECT_EXIT(std::_Exit(promptInTheBackground(ptsname(master), typed.size(), ttouIgnored)),
                    testing::ExitedWithCode(0), "");
    }
    close(slave);
    close(master);
}

// A session leader on the pseudo-terminal `name` starts a job that prompts,
// and sends it `sig` once the echo is off. Exits 0 when the job ends by that
// signal with the terminal's mode as it was before.
int promptEndedBy(const char* name, int sig) {
    const int terminal = setsid() < 0 ? -1 : open(name, O_RDWR | O_NOCTTY);
    struct termios before;
    if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0 || tcgetattr(terminal, &before) != 0)
        return 2;
    const pid_t job = fork();
    if (job == 0) {
        readConsoleLine("Enter password: ", 64, false);
        std::_Exit(0);
    }
    // A hang guard only, for a job that never turns the echo off.
    struct termios mode = before;
    for (int wait = 0; wait < 60000 && (mode.c_lflag & ECHO) != 0; ++wait) {
        usleep(1000);
        tcgetattr(terminal, &mode);
    }
    kill(job, sig);
    int status = 0;
    waitpid(job, &status, 0);
    tcgetattr(terminal, &mode);
    if (!WIFSIGNALED(status) || WTERMSIG(status) != sig) {
        std::fprintf(stderr, "status %#x\n", status);
        return 1;
    }
    if (mode.c_lflag != before.c_lflag) {
        std::fputs("the terminal's mode is not put back\n", stderr);
        return 1;
    }
    return 0;
}

// Linux's real-time signals 32 and 33, which glibc keeps for itself (below
// its SIGRTMIN) and will not let a program catch, still end a process at
// their default: one that comes at the prompt ends it by that signal, with
// the echo back on.
TEST(ConsoleLineTest, TheSignalsThatGlibcKeepsEndThePromptWithTheTerminalRestored) {
    for (int sig = 32; sig < SIGRTMIN; ++sig) {
        SCOPED_TRACE(sig);
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(0, grantpt(master));
        ASSERT_EQ(0, unlockpt(master));
        EXPECT_EXIT(std::_Exit(promptEndedBy(ptsname(master), sig)), testing::ExitedWithCode(0),
                    "");
        close(master);
    }
}

// A field of /proc/<pid>/<file>: empty when it cannot be read (the process
// is gone, or not ours to look into).
std::string procField(pid_t pid, const char* file, std::size_t index) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (std::strcmp(file, "stat") == 0) {
        // The name in parentheses may hold spaces: fields count from after it.
        const std::size_t close = text.rfind(')');
        text = close == std::string::npos ? std::string() : text.substr(close + 1);
    }
    std::istringstream fields(text);
    std::string field;
    for (std::size_t i = 0; i <= index; ++i) {
        if (!(fields >> field)) return std::string();
    }
    return field;
}

// Whether the process sits in the prompt's wait for input.
bool waitsForInput(pid_t pid) { return procField(pid, "syscall", 0) == std::to_string(SYS_ppoll); }

// Whether the process sleeps in the prompt's wait with no signal left to
// take: one sent before has been handled, and the wait is the one the prompt
// went back to. The wait alone may still show for a moment after a signal
// has woken the process, until it runs.
bool settledInTheWait(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    std::string value;
    int pendingSets = 0;
    while (in >> key && std::getline(in, value)) {
        if (key != "SigPnd:" && key != "ShdPnd:") continue;
        if (value.find_first_not_of(" \t0") != std::string::npos) return false;
        ++pendingSets;
    }
    return pendingSets == 2 && waitsForInput(pid);
}

// The bytes the process has taken with read calls so far (-1 when unknown).
long long bytesRead(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value;
    while (in >> key >> value) {
        if (key == "rchar:") return value;
    }
    return -1;
}

// A job at the password prompt in the foreground of a pseudo-terminal, as a
// shell starts it: a session leader on the terminal, and the job in a
// process group of its own (so that a stop stops it) made the terminal's
// foreground one. The test holds the terminal's other end and the job's
// pid; the job sends the line it got back through `line`. The leader
// moves the terminal's foreground when told (see foregroundTo).
struct PromptingJob {
    int master = -1;
    int slave = -1;
    pid_t leader = -1;
    pid_t job = -1;
    int line = -1;
    // The terminal's mode before the job ran.
    struct termios found;
    // The leader's orders; closed by the test when it is done: the leader
    // then ends the job, which stays its own unreaped child until then, so
    // no pid is reused.
    int orders = -1;

    // `setUp` runs in the job before it prompts.
    bool start(const std::function<void()>& setUp) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
        // Held open so that the terminal stays while the job is gone.
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        int lineFds[2];
        int pidFds[2];
        int orderFds[2];
        if (slave < 0 || tcgetattr(slave, &found) != 0 || pipe(lineFds) != 0 || pipe(pidFds) != 0 ||
            pipe(orderFds) != 0)
            return false;
        leader = fork();
        if (leader == 0) {
            close(lineFds[0]);
            close(pidFds[0]);
            close(orderFds[1]);
            const int terminal = setsid() < 0 ? -1 : open(ptsname(master), O_RDWR | O_NOCTTY);
            if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) std::_Exit(2);
            const pid_t child = fork();
            if (child == 0) {
                setpgid(0, 0);
                signal(SIGTTOU, SIG_IGN);
                tcsetpgrp(terminal, getpid());
                signal(SIGTTOU, SIG_DFL);
                close(terminal);
                setUp();
                const ConsoleLine got = readConsoleLine("Enter password: ", 64, false);
                (void)!write(lineFds[1], got.text.data(), got.text.size());
                std::_Exit(0);
            }
            close(lineFds[1]);
            (void)!write(pidFds[1], &child, sizeof child);
            // Out of the foreground, the leader may still move it.
            signal(SIGTTOU, SIG_IGN);
            char order;
            while (read(orderFds[0], &order, 1) == 1)
                tcsetpgrp(terminal, order == 'l' ? getpgrp() : child);
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            std::_Exit(0);
        }
        close(lineFds[1]);
        close(pidFds[1]);
        close(orderFds[0]);
        line = lineFds[0];
        orders = orderFds[1];
        const bool told = read(pidFds[0], &job, sizeof job) == static_cast<ssize_t>(sizeof job);
        close(pidFds[0]);
        return told;
    }

    bool type(const std::string& text) const {
        return write(master, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    // Makes the leader's process group (as a shell takes the terminal back
    // when its job stops), or the job's ("fg"), the terminal's foreground
    // one; true once it is.
    bool foregroundTo(bool leaderTakes) const {
        const char order = leaderTakes ? 'l' : 'j';
        if (write(orders, &order, 1) != 1) return false;
        const pid_t wanted = leaderTakes ? leader : job;
        return waitFor([&] { return tcgetpgrp(master) == wanted; });
    }

    // The line the job got, once it has ended.
    // Within the hang guard: what came of it when the job does not end.
    std::string lineGot() {
        std::string text;
        char chunk[64];
        struct pollfd wanted = {line, POLLIN, 0};
        ssize_t n;
        while (poll(&wanted, 1, 60000) == 1 && (n = read(line, chunk, sizeof chunk)) > 0)
            text.append(chunk, static_cast<size_t>(n));
        return text;
    }

    ~PromptingJob() {
        if (orders >= 0) close(orders);
        if (leader > 0) waitpid(leader, nullptr, 0);
        for (int fd : {master, slave, line}) {
            if (fd >= 0) close(fd);
        }
    }
};

int handlerReports = -1;

extern "C" void reportDelivery(int) {
    const int savedErrno = errno;
    (void)!write(handlerReports, "!", 1);
    errno = savedErrno;
}

// A signal the program handles itself (a window resized, a child ended)
// interrupts the wait for the line without SA_RESTART; the prompt goes on
// waiting, and the line typed afterwards is the one it gives.
TEST(ConsoleLineTest, ASignalTheProgramHandlesLeavesThePromptWaiting) {
    int reports[2];
    ASSERT_EQ(0, pipe(reports));
    handlerReports = reports[1];
    PromptingJob prompt;
    ASSERT_TRUE(prompt.start([] {
        struct sigaction handler;
        std::memset(&handler, 0, sizeof handler);
        handler.sa_handler = reportDelivery;
        sigemptyset(&handler.sa_mask);
        sigaction(SIGWINCH, &handler, nullptr);
    }));
    close(reports[1]);
    if (procField(prompt.job, "syscall", 0).empty()) {
        close(reports[0]);
        GTEST_SKIP() << "/proc/<pid>/syscall cannot be read here";
    }
    ASSERT_TRUE(waitFor([&] { return waitsForInput(prompt.job); }));
    ASSERT_EQ(0, kill(prompt.job, SIGWINCH));
    // The handler has run: the signal hit the wait.
    ASSERT_EQ(0, fcntl(reports[0], F_SETFL, O_NONBLOCK));
    char report = 0;
    const bool delivered = waitFor([&] { return read(reports[0], &report, 1) == 1; });
    close(reports[0]);
    ASSERT_TRUE(delivered);
    ASSERT_TRUE(prompt.type("Sorvelin-typed-late\n"));
    EXPECT_EQ("Sorvelin-typed-late", prompt.lineGot());
}

// Whether the process's writable memory holds a stretch of `secret`; false
// with `readable` false when its memory cannot be read.
bool memoryHolds(pid_t pid, const std::string& secret, bool& readable) {
    readable = false;
    const std::string base = "/proc/" + std::to_string(pid);
    const int mem = open((base + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0) return false;
    std::ifstream maps(base + "/maps");
    std::string entry;
    bool held = false;
    while (!held && std::getline(maps, entry)) {
        unsigned long long from = 0;
        unsigned long long to = 0;
        char perms[8] = {};
        if (std::sscanf(entry.c_str(), "%llx-%llx %7s", &from, &to, perms) != 3) continue;
        // Writable private memory: heap, stack, and the allocator's own
        // mappings (a sanitizer's); its huge reserved shadow is left out.
        const bool named =
            entry.find("[heap]") != std::string::npos || entry.find("[stack]") != std::string::npos;
        if (perms[1] != 'w' || perms[3] != 'p' || (!named && to - from > (64ULL << 20))) continue;
        std::string bytes(static_cast<std::size_t>(to - from), '\0');
        const ssize_t n = pread(mem, &bytes[0], bytes.size(), static_cast<off_t>(from));
        if (n <= 0) continue;
        readable = true;
        held = testsupport::holdsAStretchOf(bytes.data(), static_cast<std::size_t>(n), secret);
    }
    close(mem);
    return held;
}

// A stop at the prompt (the user's ^Z) after part of a password was typed
// and read: that part is gone from the stopped process's memory, and once
// continued the prompt takes a whole new line.
TEST(ConsoleLineTest, ThePartTypedBeforeAStopIsWipedBeforeTheProcessStops) {
    PromptingJob prompt;
    ASSERT_TRUE(prompt.start([] {}));
    if (procField(prompt.job, "syscall", 0).empty() || bytesRead(prompt.job) < 0) {
        GTEST_SKIP() << "/proc/<pid>/syscall or io cannot be read here";
    }
    ASSERT_TRUE(waitFor([&] { return waitsForInput(prompt.job); }));
    const long long before = bytesRead(prompt.job);
    // Made only now, so that the job holds no copy of it but the one it reads.
    // No literal of the test holds a stretch of it either.
    const std::string secret = std::string("Quemb") + "rasto" + "lix-5" + "8";
    ASSERT_FALSE(testsupport::sharesAStretch(secret, "Enter password: "));
    // The terminal's end-of-file character hands over the part typed so far
    // without a line break.
    struct termios mode;
    ASSERT_EQ(0, tcgetattr(prompt.slave, &mode));
    ASSERT_TRUE(prompt.type(secret + static_cast<char>(mode.c_cc[VEOF])));
    ASSERT_TRUE(waitFor([&] {
        return bytesRead(prompt.job) >= before + static_cast<long long>(secret.size()) &&
               waitsForInput(prompt.job);
    }));
    ASSERT_EQ(0, kill(prompt.job, SIGTSTP));
    ASSERT_TRUE(waitFor([&] { return procField(prompt.job, "stat", 0) == "T"; }));
    bool readable = false;
    const bool held = memoryHolds(prompt.job, secret, readable);
    if (!readable) GTEST_SKIP() << "the stopped job's memory cannot be read here";
    EXPECT_FALSE(held) << "the stopped job's memory keeps a stretch of the part typed";
    ASSERT_EQ(0, kill(prompt.job, SIGCONT));
    // Typed once the prompt is shown again: what was typed before it is
    // dropped as it turns the echo off.
    ASSERT_TRUE(waitFor(
        [&] { return procField(prompt.job, "stat", 0) != "T" && waitsForInput(prompt.job); }));
    ASSERT_TRUE(prompt.type("Sorvelin-after\n"));
    EXPECT_EQ("Sorvelin-after", prompt.lineGot());
}

// What the terminal has shown of the job's output so far, read from its
// other end without waiting.
std::string shownSoFar(const PromptingJob& prompt, std::string& shown) {
    const int flags = fcntl(prompt.master, F_GETFL);
    fcntl(prompt.master, F_SETFL, flags | O_NONBLOCK);
    char chunk[256];
    ssize_t n;
    while ((n = read(prompt.master, chunk, sizeof chunk)) > 0)
        shown.append(chunk, static_cast<size_t>(n));
    fcntl(prompt.master, F_SETFL, flags);
    return shown;
}

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

bool echoes(int terminal) {
    struct termios mode;
    return tcgetattr(terminal, &mode) == 0 && (mode.c_lflag & ECHO) != 0;
}

// In the job: standard input and standard error become the terminal, which
// then stops being the job's controlling terminal (as for a run with no
// terminal of its own, "setsid", given one as standard input): the prompt
// uses those two, on a terminal that has no foreground job for it.
void promptOnAnotherTerminal() {
    const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY);
    if (terminal < 0 || dup2(terminal, 0) < 0 || dup2(terminal, 2) < 0 ||
        ioctl(terminal, TIOCNOTTY) != 0)
        std::_Exit(2);
    close(terminal);
}

// In the job: SIGCONT blocked, as a parent that blocks it may leave it in
// the mask that the program inherits. A continue still continues the run.
void continueBlocked() {
    sigset_t continued;
    sigemptyset(&continued);
    sigaddset(&continued, SIGCONT);
    sigprocmask(SIG_BLOCK, &continued, nullptr);
}

// A continue at the prompt, whatever came before it: SIGSTOP, which the
// prompt cannot catch, with the terminal's echo turned back on meanwhile
// (as a shell does when its job stops) or left off (a plain kill, no
// shell), or no stop at all; and on a terminal that is standard input but
// not the controlling terminal, or in a run started with SIGCONT blocked,
// which is continued all the same. Part of a password was typed and read
// before. Once continued, the echo is off and the prompt shown again before
// the line is typed; the line is the one typed after it, and the terminal
// echoes again once it is read (the mode found at the first prompt, not
// the one the continue found).
TEST(ConsoleLineTest, AContinueShowsThePromptAgainWithTheEchoOff) {
    struct Case {
        const char* name;
        bool stop;
        bool echoMeanwhile;
        void (*setUp)();
    } cases[] = {
        {"SIGSTOP, echo turned on meanwhile", true, true, [] {}},
        {"SIGSTOP, terminal left alone", true, false, [] {}},
        {"SIGCONT without a stop", false, false, [] {}},
        {"SIGSTOP, standard input not the controlling terminal", true, false,
         promptOnAnotherTerminal},
        {"SIGCONT, standard input not the controlling terminal", false, false,
         promptOnAnotherTerminal},
        {"SIGSTOP, echo turned on meanwhile, SIGCONT blocked", true, true, continueBlocked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PromptingJob prompt;
        ASSERT_TRUE(prompt.start(c.setUp));
        if (procField(prompt.job, "syscall", 0).empty() || bytesRead(prompt.job) < 0) {
            GTEST_SKIP() << "/proc/<pid>/syscall or io cannot be read here";
        }
        ASSERT_TRUE(waitFor([&] { return waitsForInput(prompt.job); }));
        ASSERT_FALSE(echoes(prompt.slave));
        const long long before = bytesRead(prompt.job);
        struct termios mode;
        ASSERT_EQ(0, tcgetattr(prompt.slave, &mode));
        ASSERT_TRUE(prompt.type(std::string("Quembra") + static_cast<char>(mode.c_cc[VEOF])));
        ASSERT_TRUE(waitFor(
            [&] { return bytesRead(prompt.job) >= before + 7 && waitsForInput(prompt.job); }));
        if (c.stop) {
            ASSERT_EQ(0, kill(prompt.job, SIGSTOP));
            ASSERT_TRUE(waitFor([&] { return procField(prompt.job, "stat", 0) == "T"; }));
        }
        if (c.echoMeanwhile) {
            mode.c_lflag |= ECHO;
            ASSERT_EQ(0, tcsetattr(prompt.slave, TCSANOW, &mode));
        }
        ASSERT_EQ(0, kill(prompt.job, SIGCONT));
        std::string shown;
        ASSERT_TRUE(waitFor([&] {
            return countOf(shownSoFar(prompt, shown), "Enter password: ") == 2 &&
                   !echoes(prompt.slave) && waitsForInput(prompt.job);
        })) << "shown \""
            << shown << "\"";
        ASSERT_TRUE(prompt.type("Sorvelin-after\n"));
        EXPECT_EQ("Sorvelin-after", prompt.lineGot());
        EXPECT_EQ(std::string::npos, shownSoFar(prompt, shown).find("Sorvelin"));
        EXPECT_TRUE(echoes(prompt.slave));
    }
}

// Bytes typed over the 3 ms after a continue: back to back at first, where
// a continued prompt that still echoes for a moment does so (it runs again
// at once on an idle machine), then one about every 0.1 ms, where it does on
// a busy one.
void typeAfterAContinue(const PromptingJob& prompt) {
    for (int i = 0; i < 200; ++i) (void)prompt.type("#");
    for (int i = 0; i < 30; ++i) {
        (void)prompt.type("#");
        usleep(100);
    }
}

// Hundreds of continues at the prompt, each followed at once by typing: no
// typed byte is ever echoed. The continues follow no stop, or SIGSTOP (which
// leaves the prompt's mode on the terminal, as with no shell), on the
// controlling terminal or on a standard input that is not one; or they come
// with stops while the typing goes on, wherever the prompt then is (turning
// the echo off, showing the prompt, waiting). What the typing left is then
// erased with the terminal's kill character: the line typed next is the
// one read, and the terminal has its mode of before again.
TEST(ConsoleLineTest, NoByteTypedAfterAContinueIsEchoed) {
    struct Case {
        const char* name;
        bool stop;
        // The continues come without waiting for the prompt to be shown again.
        bool typingThroughout;
        void (*setUp)();
    } cases[] = {
        {"SIGCONT without a stop", false, false, [] {}},
        {"SIGSTOP, then SIGCONT", true, false, [] {}},
        {"SIGSTOP, then SIGCONT, standard input not the controlling terminal", true, false,
         promptOnAnotherTerminal},
        {"SIGSTOP and SIGCONT while typing", false, true, [] {}},
    };
    const std::size_t kRounds = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PromptingJob prompt;
        ASSERT_TRUE(prompt.start(c.setUp));
        if (procField(prompt.job, "syscall", 0).empty()) {
            GTEST_SKIP() << "/proc/<pid>/syscall cannot be read here";
        }
        std::string shown;
        // The prompt shown again after each continue (but the continues
        // that a stop sent next may cancel, while typing).
        const auto promptedAgain = [&](std::size_t prompts) {
            return waitFor([&] {
                return (c.typingThroughout ||
                        countOf(shownSoFar(prompt, shown), "Enter password: ") == prompts) &&
                       settledInTheWait(prompt.job);
            });
        };
        for (std::size_t round = 0; round < kRounds; ++round) {
            if (!c.typingThroughout || round == 0) {
                ASSERT_TRUE(promptedAgain(round + 1)) << "round " << round;
            }
            if (c.stop || (c.typingThroughout && round % 2 == 0)) {
                ASSERT_EQ(0, kill(prompt.job, SIGSTOP));
                ASSERT_TRUE(waitFor([&] {
                    if (c.typingThroughout) (void)prompt.type("#");
                    return procField(prompt.job, "stat", 0) == "T";
                }));
            }
            ASSERT_EQ(0, kill(prompt.job, SIGCONT));
            typeAfterAContinue(prompt);
            shownSoFar(prompt, shown);
        }
        ASSERT_TRUE(promptedAgain(kRounds + 1));
        ASSERT_TRUE(prompt.type(static_cast<char>(prompt.found.c_cc[VKILL]) +
                                std::string("Sorvelin-after\n")));
        EXPECT_EQ("Sorvelin-after", prompt.lineGot());
        shownSoFar(prompt, shown);
        std::string echoed = shown;
        const std::string shownPrompt = "Enter password: ";
        for (std::size_t at; (at = echoed.find(shownPrompt)) != std::string::npos;)
            echoed.erase(at, shownPrompt.size());
        EXPECT_EQ(std::string::npos, echoed.find_first_not_of("\r\n"))
            << countOf(echoed, "#") << " typed bytes echoed, shown besides the prompts: \""
            << echoed << "\"";
        struct termios after;
        ASSERT_EQ(0, tcgetattr(prompt.slave, &after));
        EXPECT_EQ(prompt.found.c_lflag, after.c_lflag);
        EXPECT_EQ(prompt.found.c_iflag, after.c_iflag);
    }
}

// What came of running a traced job to a system call (see runTracedUntil).
enum class Traced { Held, CannotBeTraced, Ended };

// Runs the traced `job` (stopped, as it reported itself to its tracer) one
// system call at a time until `holdAt` holds at the entry to a call or the
// return from one; it is held there. Signals it gets meanwhile are passed
// on. CannotBeTraced when the kernel does not say which call a stop is at
// (before Linux 5.3): no verdict can be had here.
Traced runTracedUntil(pid_t job, const std::function<bool(const __ptrace_syscall_info&)>& holdAt) {
    if (ptrace(PTRACE_SETOPTIONS, job, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0)
        return Traced::CannotBeTraced;
    long pass = 0;
    for (;;) {
        int status = 0;
        if (ptrace(PTRACE_SYSCALL, job, nullptr, pass) != 0 || waitpid(job, &status, 0) != job ||
            !WIFSTOPPED(status))
            return Traced::Ended;
        pass = 0;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            // The stop a seized job reports at its interrupt passes nothing.
            if (status >> 16 != PTRACE_EVENT_STOP) pass = WSTOPSIG(status);
            continue;
        }
        struct __ptrace_syscall_info info;
        if (ptrace(PTRACE_GET_SYSCALL_INFO, job, sizeof info, &info) <= 0)
            return Traced::CannotBeTraced;
        if (holdAt(info)) return Traced::Held;
    }
}

// A job on a terminal of its own, its session leader and so in its
// foreground, traced by the test: it runs `setUp`, stops itself for its
// tracer, then prompts and writes the line it reads to `line`. The job is
// killed and the descriptors closed with the object.
struct TracedPromptJob {
    int master = -1;
    int slave = -1;
    int line = -1;
    pid_t job = -1;
    // The terminal's mode before the job ran.
    struct termios found;
    // Whether the terminal, the pipe and the job were made.
    bool made = false;

    // False when the terminal or the job could not be made (made is false
    // then), or the job did not stop for its tracer.
    bool start(const std::function<void()>& setUp) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
        // Held open so that the terminal stays while the job is gone.
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        int lineFds[2];
        if (slave < 0 || tcgetattr(slave, &found) != 0 || pipe(lineFds) != 0) return false;
        job = fork();
        if (job == 0) {
            close(lineFds[0]);
            const int terminal = setsid() < 0 ? -1 : open(ptsname(master), O_RDWR | O_NOCTTY);
            if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0 ||
                ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
                std::_Exit(2);
            close(terminal);
            setUp();
            raise(SIGSTOP);
            const ConsoleLine got = readConsoleLine("Enter password: ", 64, false);
            (void)!write(lineFds[1], got.text.data(), got.text.size());
            std::_Exit(0);
        }
        close(lineFds[1]);
        line = lineFds[0];
        made = job > 0;
        int status = 0;
        return made && waitpid(job, &status, 0) == job && WIFSTOPPED(status);
    }

    // The line the job wrote, once it has ended it (a minute bounds a hang).
    std::string lineRead() const {
        std::string read_;
        char chunk[64];
        struct pollfd wanted = {line, POLLIN, 0};
        ssize_t n;
        while (poll(&wanted, 1, 60000) == 1 && (n = read(line, chunk, sizeof chunk)) > 0)
            read_.append(chunk, static_cast<size_t>(n));
        return read_;
    }

    ~TracedPromptJob() {
        if (job > 0) {
            kill(job, SIGKILL);
            waitpid(job, nullptr, 0);
        }
        for (int fd : {line, slave, master}) {
            if (fd >= 0) close(fd);
        }
    }
};

// Holds the traced `job` as it comes back from the call that turned the
// echo of `terminal` off.
Traced holdAsTheEchoGoesOff(pid_t job, int terminal) {
    return runTracedUntil(job, [&](const __ptrace_syscall_info& info) {
        return info.op == PTRACE_SYSCALL_INFO_EXIT && !echoes(terminal);
    });
}

// A continue, or a stop and a continue, that comes the moment the terminal
// has taken the prompt's mode at the first attempt: it is handled as the
// call that set the mode returns, before the prompt goes on. The mode put
// back once the line is read is still the one found, in every field, not the
// prompt's own. In a run that blocks SIGCONT, a stop there is taken up too
// when a whole line waits as the run goes on: the echo turned back on and a
// line typed (and shown) while it was stopped, that line is dropped and the
// one typed after the continue is read. The test traces the job's system
// calls only to hold it in that moment, sends the signal as any other
// process would, and lets it go.
TEST(ConsoleLineTest, AContinueAsTheEchoGoesOffKeepsTheModeFound) {
    struct Case {
        const char* name;
        int sig;
        // Echo on and a line typed while stopped, SIGCONT blocked.
        bool typedWhileStopped;
    } cases[] = {
        {"SIGCONT", SIGCONT, false},
        {"SIGSTOP", SIGSTOP, false},
        {"SIGSTOP, a line typed with the echo on meanwhile, SIGCONT blocked", SIGSTOP, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int sig = c.sig;
        TracedPromptJob traced;
        const bool stopped = traced.start([&] {
            if (c.typedWhileStopped) continueBlocked();
        });
        ASSERT_TRUE(traced.made) << "no terminal or job could be made";
        const pid_t job = traced.job;
        const int master = traced.master;
        const int slave = traced.slave;
        const struct termios found = traced.found;
        int status = 0;
        const Traced held = stopped ? holdAsTheEchoGoesOff(job, slave) : Traced::CannotBeTraced;
        const bool sent = held == Traced::Held && kill(job, sig) == 0 &&
                          ptrace(PTRACE_DETACH, job, nullptr, 0) == 0;
        bool going = sent;
        if (going && sig == SIGSTOP) {
            going = waitpid(job, &status, WUNTRACED) == job && WIFSTOPPED(status);
            if (going && c.typedWhileStopped) {
                struct termios echoing = found;
                echoing.c_lflag |= ECHO;
                going = tcsetattr(slave, TCSANOW, &echoing) == 0 &&
                        write(master, "Shown-while-stopped\n", 20) == 20;
            }
            going = going && kill(job, SIGCONT) == 0;
        }
        going = going && waitFor([&] { return settledInTheWait(job); });
        std::string line;
        if (going && write(master, "Sorvelin-after\n", 15) == 15) line = traced.lineRead();
        struct termios after;
        const bool modeRead = tcgetattr(slave, &after) == 0;
        if (held == Traced::CannotBeTraced) GTEST_SKIP() << "the job cannot be traced here";
        ASSERT_TRUE(held == Traced::Held) << "the job ended before the echo went off";
        ASSERT_TRUE(sent);
        ASSERT_TRUE(going) << "the job did not go back to waiting for the line";
        EXPECT_EQ("Sorvelin-after", line);
        ASSERT_TRUE(modeRead);
        EXPECT_TRUE(sameMode(found, after)) << "echo " << ((after.c_lflag & ECHO) != 0);
    }
}

#if defined(__x86_64__)
// Holds the traced `job` as it enters the read that follows its wait for
// the line; `typed` is typed as it enters the wait.
Traced holdAtTheReadAfterTheWait(pid_t job, int master, const std::string& typed) {
    bool waited = false;
    bool typing = true;
    const Traced held = runTracedUntil(job, [&](const __ptrace_syscall_info& info) {
        if (info.op != PTRACE_SYSCALL_INFO_ENTRY) return false;
        if (!waited && info.entry.nr == SYS_ppoll) {
            waited = true;
            typing =
                write(master, typed.data(), typed.size()) == static_cast<ssize_t>(typed.size());
            return !typing;
        }
        return waited && info.entry.nr == SYS_read;
    });
    return typing ? held : Traced::Ended;
}
#endif

// A continue that comes after the wait has found the line being typed and
// before the read takes it: the prompt is shown again with the echo off,
// and the line typed after it is the one read; what was typed before is
// dropped and never shown. The test traces the job's system calls only to
// hold it as it enters the read; there the read is put off until the
// continue (sent as any other process would) has been handled, as when the
// continue comes just before the read, and the job is let go.
TEST(ConsoleLineTest, AContinueBetweenTheWaitAndTheReadShowsThePromptAgain) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the read is put off by rewinding an x86-64 system call";
#else
    TracedPromptJob traced;
    const bool stopped = traced.start([] {});
    ASSERT_TRUE(traced.made) << "no terminal or job could be made";
    const pid_t job = traced.job;
    const int master = traced.master;
    const int slave = traced.slave;
    const Traced held = stopped ? holdAtTheReadAfterTheWait(job, master, "Sorvelin-before\n")
                                : Traced::CannotBeTraced;
    // At the read's entry the call is skipped and the job set to make it
    // again once it runs: the continue pending meanwhile is handled first.
    struct user_regs_struct regs;
    bool sent = held == Traced::Held && kill(job, SIGCONT) == 0 &&
                ptrace(PTRACE_GETREGS, job, nullptr, &regs) == 0;
    if (sent) {
        regs.orig_rax = static_cast<unsigned long long>(-1);
        regs.rax = SYS_read;
        regs.rip -= 2;
        sent = ptrace(PTRACE_SETREGS, job, nullptr, &regs) == 0 &&
               ptrace(PTRACE_DETACH, job, nullptr, 0) == 0;
    }
    std::string shown;
    const auto shownTo = [&] {
        const int flags = fcntl(master, F_GETFL);
        fcntl(master, F_SETFL, flags | O_NONBLOCK);
        char chunk[256];
        ssize_t n;
        while ((n = read(master, chunk, sizeof chunk)) > 0)
            shown.append(chunk, static_cast<size_t>(n));
        fcntl(master, F_SETFL, flags);
        return shown;
    };
    const bool promptedAgain = sent && waitFor([&] {
                                   return countOf(shownTo(), "Enter password: ") == 2 &&
                                          !echoes(slave) && settledInTheWait(job);
                               });
    std::string line;
    if (promptedAgain && write(master, "Sorvelin-after\n", 15) == 15) line = traced.lineRead();
    shownTo();
    const bool echoing = echoes(slave);
    if (held == Traced::CannotBeTraced) GTEST_SKIP() << "the job cannot be traced here";
    ASSERT_TRUE(held == Traced::Held) << "the job ended before it read";
    ASSERT_TRUE(sent);
    ASSERT_TRUE(promptedAgain) << "shown \"" << shown << "\"";
    EXPECT_EQ("Sorvelin-after", line);
    EXPECT_EQ(std::string::npos, shown.find("Sorvelin"));
    EXPECT_TRUE(echoing);
#endif
}

// A line typed, its Enter included, then a continue from 0 to 3 ms later,
// hundreds of times (a new prompt each round): the continue comes before
// the wait, between the wait and the read, mid-line or after the line.
// Either the line is read, or the prompt is shown again with the echo off
// and the line typed next is read: a continue drops at most the line being
// typed, and no typed byte is ever shown.
TEST(ConsoleLineTest, AContinueAfterEnterDropsAtMostTheLineBeingTyped) {
    const int kRounds = 300;
    // Long, as a pass phrase: each byte of it is a wait and a read.
    const std::string typed = "Sorvelin-" + std::string(50, 'q');
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        PromptingJob prompt;
        ASSERT_TRUE(prompt.start([] {}));
        if (procField(prompt.job, "syscall", 0).empty()) {
            GTEST_SKIP() << "/proc/<pid>/syscall cannot be read here";
        }
        std::string shown;
        ASSERT_TRUE(waitFor([&] {
            return countOf(shownSoFar(prompt, shown), "Enter password: ") == 1 &&
                   settledInTheWait(prompt.job);
        }));
        ASSERT_TRUE(prompt.type(typed + "\n"));
        const auto apart = std::chrono::microseconds(round * 10);
        for (const auto sent = std::chrono::steady_clock::now();
             std::chrono::steady_clock::now() - sent < apart;) {}
        ASSERT_EQ(0, kill(prompt.job, SIGCONT));
        // The line read (the job has written it back), or the prompt shown
        // again with every signal taken.
        struct pollfd reported = {prompt.line, POLLIN, 0};
        ASSERT_TRUE(waitFor([&] {
            return poll(&reported, 1, 0) == 1 ||
                   (countOf(shownSoFar(prompt, shown), "Enter password: ") == 2 &&
                    !echoes(prompt.slave) && settledInTheWait(prompt.job));
        })) << "shown \""
            << shown << "\"";
        if (poll(&reported, 1, 0) == 1) {
            EXPECT_EQ(typed, prompt.lineGot());
        } else {
            ASSERT_TRUE(prompt.type("Sorvelin-after\n"));
            // The line typed before may still have been on its way to the
            // terminal's input as the prompt was shown again.
            const std::string line = prompt.lineGot();
            EXPECT_TRUE(line == "Sorvelin-after" || line == typed) << line;
        }
        EXPECT_EQ(std::string::npos, shownSoFar(prompt, shown).find("Sorvelin")) << shown;
    }
}

// A stop (SIGTSTP) and a signal that the program handles itself (SIGUSR1),
// both found by one wait: the prompt puts the user's mode back and lets the
// program's handler run, and the stop stops the job once, with the echo on.
// After the one continue the prompt comes back with the echo off: the stop
// is not sent again. The test traces the job's system calls only to hold it
// as it enters the wait, sends both signals as any other process would,
// and lets it go.
TEST(ConsoleLineTest, AStopFoundWithAHandledSignalStopsTheJobOnce) {
    int reports[2];
    ASSERT_EQ(0, pipe(reports));
    handlerReports = reports[1];
    int go[2];
    ASSERT_EQ(0, pipe(go));
    PromptingJob prompt;
    ASSERT_TRUE(prompt.start([&go] {
        struct sigaction handler;
        std::memset(&handler, 0, sizeof handler);
        handler.sa_handler = reportDelivery;
        sigemptyset(&handler.sa_mask);
        sigaction(SIGUSR1, &handler, nullptr);
        // Prompts once the test follows its system calls.
        char order;
        (void)!read(go[0], &order, 1);
    }));
    close(reports[1]);
    close(go[0]);
    const bool seized = ptrace(PTRACE_SEIZE, prompt.job, nullptr, 0) == 0 &&
                        ptrace(PTRACE_INTERRUPT, prompt.job, nullptr, nullptr) == 0;
    int status = 0;
    const Traced held = seized && waitpid(prompt.job, &status, 0) == prompt.job &&
                                WIFSTOPPED(status) && write(go[1], "g", 1) == 1
                            ? runTracedUntil(prompt.job,
                                             [](const __ptrace_syscall_info& info) {
                                                 return info.op == PTRACE_SYSCALL_INFO_ENTRY &&
                                                        info.entry.nr == SYS_ppoll;
                                             })
                            : Traced::CannotBeTraced;
    close(go[1]);
    // Both stay pending, held by the prompt, until the wait finds them.
    const bool sent = held == Traced::Held && kill(prompt.job, SIGTSTP) == 0 &&
                      kill(prompt.job, SIGUSR1) == 0 &&
                      ptrace(PTRACE_DETACH, prompt.job, nullptr, 0) == 0;
    if (seized && !sent) {
        // A traced job's end goes to its tracer first: its leader could not
        // reap it.
        kill(prompt.job, SIGKILL);
        waitpid(prompt.job, nullptr, 0);
    }
    if (held == Traced::CannotBeTraced) {
        close(reports[0]);
        GTEST_SKIP() << "the job cannot be traced here";
    }
    ASSERT_TRUE(held == Traced::Held) << "the job ended before it waited";
    ASSERT_TRUE(sent);
    ASSERT_TRUE(waitFor([&] { return procField(prompt.job, "stat", 0) == "T"; }));
    EXPECT_TRUE(echoes(prompt.slave));
    ASSERT_EQ(0, kill(prompt.job, SIGCONT));
    // Prompted again and waiting, or stopped again: no signal is sent after
    // the continue, so neither goes on to the other.
    std::string shown;
    ASSERT_TRUE(waitFor([&] {
        return procField(prompt.job, "stat", 0) == "T" ||
               (countOf(shownSoFar(prompt, shown), "Enter password: ") == 2 &&
                !echoes(prompt.slave) && settledInTheWait(prompt.job));
    }));
    const bool stoppedAgain = procField(prompt.job, "stat", 0) == "T";
    if (stoppedAgain) kill(prompt.job, SIGCONT);
    EXPECT_FALSE(stoppedAgain) << "the job stopped again after its continue";
    char report = 0;
    ASSERT_EQ(0, fcntl(reports[0], F_SETFL, O_NONBLOCK));
    EXPECT_EQ(1, read(reports[0], &report, 1)) << "the program's handler did not run";
    close(reports[0]);
    ASSERT_TRUE(waitFor([&] { return settledInTheWait(prompt.job); }));
    ASSERT_TRUE(prompt.type("Sorvelin-after\n"));
    EXPECT_EQ("Sorvelin-after", prompt.lineGot());
}

// In the job: the terminal gets a line editor's mode (no echo, not
// canonical) and the leader's process group the foreground, as for a job
// started in the background ("&") while its shell reads the next command.
void startInTheBackground() {
    const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY);
    struct termios mode;
    if (terminal < 0 || tcgetattr(terminal, &mode) != 0) std::_Exit(2);
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
    signal(SIGTTOU, SIG_IGN);
    if (tcsetattr(terminal, TCSANOW, &mode) != 0 || tcsetpgrp(terminal, getppid()) != 0)
        std::_Exit(2);
    signal(SIGTTOU, SIG_DFL);
    close(terminal);
}

// A job continued at the prompt in the background, stopped there (SIGTTOU)
// as it would turn the echo off, then brought back ("fg"): once the line is
// read the terminal has the user's mode (echo on, canonical), whichever
// mode the background found. Stopped by SIGSTOP in the foreground under a
// shell that keeps no modes of its own (the prompt's mode stays while it
// holds the terminal) and continued by "bg"; or started in the background
// while a line editor had the terminal, whose shell puts the user's mode
// back before "fg".
TEST(ConsoleLineTest, AJobBroughtBackFromTheBackgroundPutsBackTheUsersMode) {
    struct Case {
        const char* name;
        void (*setUp)();
        bool stoppedInTheForeground;
        std::size_t prompts;
    } cases[] = {
        {"SIGSTOP, then bg", [] {}, true, 2},
        {"started in the background", startInTheBackground, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PromptingJob prompt;
        ASSERT_TRUE(prompt.start(c.setUp));
        if (procField(prompt.job, "syscall", 0).empty()) {
            GTEST_SKIP() << "/proc/<pid>/syscall cannot be read here";
        }
        struct termios users;
        ASSERT_EQ(0, tcgetattr(prompt.slave, &users));
        if (c.stoppedInTheForeground) {
            ASSERT_TRUE(waitFor([&] { return waitsForInput(prompt.job); }));
            ASSERT_FALSE(echoes(prompt.slave));
            ASSERT_EQ(0, kill(prompt.job, SIGSTOP));
            ASSERT_TRUE(waitFor([&] { return procField(prompt.job, "stat", 0) == "T"; }));
            ASSERT_TRUE(prompt.foregroundTo(true));
            // The continue has woken the job by the time kill returns: a
            // stop seen after it is the next one.
            ASSERT_EQ(0, kill(prompt.job, SIGCONT));
        }
        ASSERT_TRUE(waitFor([&] { return procField(prompt.job, "stat", 0) == "T"; }));
        if (!c.stoppedInTheForeground) {
            users.c_lflag |= ECHO | ICANON;
            ASSERT_EQ(0, tcsetattr(prompt.slave, TCSANOW, &users));
        }
        ASSERT_TRUE(prompt.foregroundTo(false));
        ASSERT_EQ(0, kill(prompt.job, SIGCONT));
        std::string shown;
        ASSERT_TRUE(waitFor([&] {
            return countOf(shownSoFar(prompt, shown), "Enter password: ") == c.prompts &&
                   !echoes(prompt.slave) && waitsForInput(prompt.job);
        })) << "shown \""
            << shown << "\"";
        ASSERT_TRUE(prompt.type("Sorvelin-after\n"));
        EXPECT_EQ("Sorvelin-after", prompt.lineGot());
        struct termios after;
        ASSERT_EQ(0, tcgetattr(prompt.slave, &after));
        EXPECT_EQ(ECHO | ICANON, after.c_lflag & (ECHO | ICANON));
    }
}

// A job stopped at the prompt by SIGSTOP, sent an ending signal while
// stopped and then continued (as a service manager ends a stopped process):
// it ends by that signal with the terminal echoing again, whether the prompt
// is on the controlling terminal or on a standard input that is not one.
// SIGTERM is handled before the continue (signals pending together come in
// the order of their numbers), SIGVTALRM after it.
TEST(ConsoleLineTest, AnEndingSignalWithTheContinueRestoresTheTerminal) {
    struct Terminal {
        const char* name;
        void (*setUp)();
    } terminals[] = {
        {"controlling terminal", [] {}},
        {"standard input not the controlling terminal", promptOnAnotherTerminal},
    };
    for (const Terminal& terminal : terminals) {
        for (int sig : {SIGTERM, SIGVTALRM}) {
            SCOPED_TRACE(std::string(terminal.name) + ", " + strsignal(sig));
            PromptingJob prompt;
            ASSERT_TRUE(prompt.start(terminal.setUp));
            if (procField(prompt.job, "syscall", 0).empty()) {
                GTEST_SKIP() << "/proc/<pid>/syscall cannot be read here";
            }
            ASSERT_TRUE(waitFor([&] { return waitsForInput(prompt.job); }));
            ASSERT_FALSE(echoes(prompt.slave));
            ASSERT_EQ(0, kill(prompt.job, SIGSTOP));
            ASSERT_TRUE(waitFor([&] { return procField(prompt.job, "stat", 0) == "T"; }));
            ASSERT_EQ(0, kill(prompt.job, sig));
            ASSERT_EQ(0, kill(prompt.job, SIGCONT));
            // Ended, and left unreaped by the leader until the test is done.
            ASSERT_TRUE(waitFor([&] { return procField(prompt.job, "stat", 0) == "Z"; }));
            // How it ended: the exit_code field of stat, a wait status.
            EXPECT_EQ(std::to_string(sig), procField(prompt.job, "stat", 49));
            EXPECT_TRUE(echoes(prompt.slave));
        }
    }
}

} // namespace
} // namespace platform
} // namespace oxlen

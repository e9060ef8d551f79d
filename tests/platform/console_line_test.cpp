// The prompt's line from standard input: each call takes one line and reads
// no byte past it, so the lines after it stay in the input for the next
// prompt and no stream buffer ever holds a copy of them. A pipe on
// descriptor 0, read directly after the prompts, shows what is left.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <csignal>

#include <fcntl.h>
#include <sys/ioctl.h>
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

// A session leader on the pseudo-terminal `name`, whose process group stays
// the foreground one, starts a job in a process group of its own that
// prompts; what was typed before is in the terminal's input. Exits 0 when
// the job is stopped by SIGTTOU, and again once continued, and the typed
// input is still all there each time.
int promptInTheBackground(const char* name, std::size_t typed) {
    const int terminal = setsid() < 0 ? -1 : open(name, O_RDWR | O_NOCTTY);
    if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) return 2;
    const pid_t job = fork();
    if (job == 0) {
        setpgid(0, 0);
        readConsoleLine("Enter password: ", 64, false);
        std::_Exit(0);
    }
    setpgid(job, job);
    int code = 0;
    for (int stop = 0; stop < 2 && code == 0; ++stop) {
        int status = 0;
        int pending = -1;
        if (waitpid(job, &status, WUNTRACED) != job || !WIFSTOPPED(status) ||
            WSTOPSIG(status) != SIGTTOU) {
            std::fprintf(stderr, "the job was not stopped by SIGTTOU (status %#x)\n", status);
            code = 1;
        } else if (ioctl(terminal, FIONREAD, &pending) != 0 || pending != static_cast<int>(typed)) {
            std::fprintf(stderr, "%d bytes of %zu typed are left\n", pending, typed);
            code = 1;
        }
        kill(job, SIGCONT);
    }
    kill(job, SIGKILL);
    waitpid(job, nullptr, 0);
    return code;
}

// A job started in the background reaches the prompt: the terminal stops it
// as it sets the mode, each time it is continued there, and it neither
// changes the mode nor drops what the user has typed meanwhile for the job
// in the foreground (a shell's next command).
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
    EXPECT_EXIT(std::_Exit(promptInTheBackground(ptsname(master), typed.size())),
                testing::ExitedWithCode(0), "");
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

} // namespace
} // namespace platform
} // namespace oxlen

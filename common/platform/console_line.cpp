#include "common/platform/console_line.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <termios.h>
#include <unistd.h>

#include "common/platform/locked_memory.h"
#include "common/platform/secure_environment.h"

namespace oxlen {
namespace platform {
namespace {

// The terminal whose echo is off, for the signal handler: restoring it is
// all the handler does before the signal takes its default course.
volatile sig_atomic_t echoOffFd = -1;
struct termios savedMode;

extern "C" void restoreAndReraise(int sig) {
    if (echoOffFd >= 0) tcsetattr(echoOffFd, TCSANOW, &savedMode);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Echo off on one terminal for the lifetime of the object.
class EchoOff {
public:
    explicit EchoOff(int fd) {
        if (!isatty(fd) || tcgetattr(fd, &savedMode) != 0) return;
        struct termios quiet = savedMode;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ICANON;
        struct sigaction handler;
        std::memset(&handler, 0, sizeof handler);
        handler.sa_handler = restoreAndReraise;
        sigemptyset(&handler.sa_mask);
        // A signal the process was started to ignore stays ignored: the
        // prompt must not turn it into the end of the run.
        catchUnlessIgnored(SIGINT, handler, oldInt_);
        catchUnlessIgnored(SIGTERM, handler, oldTerm_);
        echoOffFd = fd;
        if (tcsetattr(fd, TCSAFLUSH, &quiet) != 0) {
            restore();
            return;
        }
        fd_ = fd;
    }
    ~EchoOff() { restore(); }

private:
    static void catchUnlessIgnored(int sig, const struct sigaction& handler,
                                   struct sigaction& old) {
        sigaction(sig, nullptr, &old);
        if (old.sa_handler != SIG_IGN) sigaction(sig, &handler, nullptr);
    }

    void restore() {
        if (echoOffFd < 0) return;
        if (fd_ >= 0) tcsetattr(fd_, TCSANOW, &savedMode);
        echoOffFd = -1;
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
        fd_ = -1;
    }

    int fd_ = -1;
    struct sigaction oldInt_;
    struct sigaction oldTerm_;
};

} // namespace

ConsoleLine readConsoleLine(const char* prompt, std::size_t maxLength, bool echo) {
    ConsoleLine result;
    // "r+" opens for writing without creating or truncating: where /dev/tty
    // is missing (a chroot, a container's own /dev) nothing is made in its
    // place, and a file of that name that is no terminal is neither emptied
    // nor used. It is opened for reading only once it is known to be a
    // terminal: that open would wait for a writer when a FIFO is in its
    // place, which the open for both does not.
    FILE* out = std::fopen("/dev/tty", "r+");
    FILE* in = out != nullptr && isatty(fileno(out)) ? std::fopen("/dev/tty", "r") : nullptr;
    // Read like every other value of the environment: a set-user-id run
    // ignores it and keeps the prompt on the terminal.
    std::string ostype;
    bool useConsole = in != nullptr && isatty(fileno(in));
    if (useConsole && secureEnvironmentValue("OSTYPE", ostype) && ostype == "msys")
        useConsole = false;
    if (!useConsole) {
        if (in != nullptr) std::fclose(in);
        if (out != nullptr) std::fclose(out);
        in = stdin;
        out = stderr;
    }
    // Unbuffered, the line goes straight into the buffer below, which is
    // cleared, and no stream buffer keeps a copy; from standard input the
    // lines after it stay unread for the next prompt. A stream's buffering
    // is set before its first read: standard input is read nowhere else, and
    // only on the first prompt here.
    if (useConsole) {
        std::setvbuf(in, nullptr, _IONBF, 0);
    } else {
        static const int stdinUnbuffered = std::setvbuf(stdin, nullptr, _IONBF, 0);
        (void)stdinUnbuffered;
    }
    {
        std::unique_ptr<EchoOff> quiet(echo ? nullptr : new EchoOff(fileno(in)));
        if (prompt != nullptr) {
            std::fputs(prompt, out);
            std::fflush(out);
        }
        std::vector<char> buffer(maxLength + 1);
        // The line may be a password: the buffer is cleared before it goes.
        struct ClearedOnExit {
            std::vector<char>& bytes;
            ~ClearedOnExit() { secureZero(bytes.data(), bytes.size()); }
        } cleared{buffer};
        if (std::fgets(buffer.data(), static_cast<int>(maxLength + 1), in) == nullptr) {
            result.inputEnded = true;
        } else {
            result.text = buffer.data();
            if (!result.text.empty() && result.text.back() == '\n') {
                result.text.pop_back();
            } else {
                // Longer than maxLength: drop the rest of the line, which is
                // as secret as the part kept.
                char piece[128];
                while (std::fgets(piece, sizeof piece, in) != nullptr) {
                    std::size_t n = std::strlen(piece);
                    if (n > 0 && piece[n - 1] == '\n') break;
                }
                secureZero(piece, sizeof piece);
            }
        }
        quiet.reset();
        if (!echo) {
            std::fputc('\n', out);
            std::fflush(out);
        }
    }
    if (useConsole) {
        std::fclose(in);
        std::fclose(out);
    }
    return result;
}

} // namespace platform
} // namespace oxlen

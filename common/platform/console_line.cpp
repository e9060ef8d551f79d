#include "common/platform/console_line.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include "common/platform/locked_memory.h"
#include "common/platform/secure_environment.h"

namespace oxlen {
namespace platform {
namespace {

// The terminal whose echo is off and its mode before, for the handler, and
// the signals the handler has seen since they were caught. quietSet holds
// once the echo is off: a background job's attempt is refused (SIGTTOU),
// and that job then has no mode to put back, nor any business dropping the
// input typed for the job in the foreground.
volatile sig_atomic_t quietFd = -1;
volatile sig_atomic_t quietSet = 0;
struct termios savedMode;
volatile sig_atomic_t received[NSIG];

// Restores the terminal at once, whatever the signal goes on to do: a
// signal that ends the process may come while the reader is anywhere. The
// unread input stays until the reader has seen the signal: a signal that
// comes between the wait and the read must not take away the line the wait
// found, or the read would wait for another one, typed with the echo on.
// The reader then drops the input (see finish) and handles the rest.
extern "C" void restoreOnSignal(int sig) {
    const int savedErrno = errno;
    if (quietFd >= 0 && quietSet) tcsetattr(quietFd, TCSANOW, &savedMode);
    received[sig] = 1;
    errno = savedErrno;
}

// A continue, whatever stopped the process (a caught stop has already put
// the terminal back; SIGSTOP, which cannot be caught, has not) or with no
// stop before it. Whoever held the terminal meanwhile may have set a mode
// of its own (a shell puts back the one it keeps when its job stops), and
// the process may now be in the background: from here on the mode is not
// known to be the prompt's, so no handler puts one back. The reader then
// starts the line anew (see finish).
extern "C" void noteContinue(int sig) {
    quietSet = 0;
    received[sig] = 1;
}

// A fault that the program itself causes cannot be stepped over, so its
// handler runs once (SA_RESETHAND) and the fault, repeated, then ends the
// process with the terminal restored.
bool isFaultSignal(int sig) {
    return sig == SIGABRT || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGSEGV ||
           sig == SIGTRAP;
}

// Every signal whose default action stops or ends a process, bar SIGKILL
// and SIGSTOP, which cannot be caught. The program ignores SIGPIPE, so
// that one is caught only by a caller that has not.
std::vector<int> signalsToCatch() {
    std::vector<int> sigs = {SIGTSTP, SIGTTIN, SIGTTOU,   SIGHUP,  SIGINT,    SIGQUIT, SIGTERM,
                             SIGALRM, SIGUSR1, SIGUSR2,   SIGPROF, SIGVTALRM, SIGXCPU, SIGXFSZ,
                             SIGIO,   SIGPWR,  SIGSTKFLT, SIGSYS,  SIGPIPE,   SIGABRT, SIGBUS,
                             SIGFPE,  SIGILL,  SIGSEGV,   SIGTRAP};
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigs.push_back(sig);
    return sigs;
}

// Linux's first real-time signals, 32 and 33, which glibc keeps for itself
// below its SIGRTMIN: its sigaction, sigprocmask and sigaddset refuse them,
// yet either ends a process at its default. They are held with the
// kernel's own call, as a mask of its layout (bit n-1 for signal n), and
// taken from a signalfd while the echo is off.
constexpr int kFirstRealTimeSignal = 32;
using KernelSignalSet = unsigned long long;
constexpr std::size_t kKernelSignalSetBytes = sizeof(KernelSignalSet);

KernelSignalSet reservedSignals() {
    KernelSignalSet set = 0;
    for (int sig = kFirstRealTimeSignal; sig < SIGRTMIN; ++sig) set |= 1ULL << (sig - 1);
    return set;
}

// Echo off on one terminal while a line is read, with every signal that
// can reach the waiting process caught, so that the terminal is left as it
// was found whether the process goes on, stops or ends. Does nothing on a
// descriptor that is no terminal. The program is single-threaded while it
// prompts, so a signal sent to the process interrupts the read.
class EchoOff {
public:
    // With `modeOwed`, the one before on this terminal left the echo off
    // (see modeOwed()): the mode found now may be the prompt's own, so the
    // one that it found, still in savedMode, is the one to put back.
    EchoOff(int fd, bool modeOwed) {
        if (isatty(fd) && (modeOwed || tcgetattr(fd, &savedMode) == 0)) {
            fd_ = fd;
            modeSet_ = modeOwed;
        }
        sigemptyset(&caught_);
    }
    ~EchoOff() { restore(); }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

    // Catches the signals and turns the echo off. False when a signal came
    // first (a background job setting the terminal's mode gets SIGTTOU):
    // see finish().
    bool begin() {
        if (fd_ < 0) return true;
        const std::vector<int> sigs = signalsToCatch();
        struct sigaction handler;
        std::memset(&handler, 0, sizeof handler);
        handler.sa_handler = restoreOnSignal;
        sigemptyset(&handler.sa_mask);
        for (int sig : sigs) sigaddset(&handler.sa_mask, sig);
        sigaddset(&handler.sa_mask, SIGCONT);
        quietFd = fd_;
        for (int sig : sigs) {
            received[sig] = 0;
            sigaction(sig, nullptr, &old_[sig]);
            // A signal the process was started to ignore stays ignored: the
            // prompt must not turn it into the end of the run.
            if (old_[sig].sa_handler == SIG_IGN) continue;
            handler.sa_flags = isFaultSignal(sig) ? SA_RESETHAND : 0;
            if (sigaction(sig, &handler, nullptr) == 0) sigaddset(&caught_, sig);
        }
        // Caught even when ignored: a continue neither ends nor stops the
        // run, and its disposition is put back afterwards.
        received[SIGCONT] = 0;
        sigaction(SIGCONT, nullptr, &old_[SIGCONT]);
        handler.sa_handler = noteContinue;
        handler.sa_flags = 0;
        if (sigaction(SIGCONT, &handler, nullptr) == 0) sigaddset(&caught_, SIGCONT);
        const KernelSignalSet reserved = reservedSignals();
        KernelSignalSet before = 0;
        if (reserved != 0 && syscall(SYS_rt_sigprocmask, SIG_BLOCK, &reserved, &before,
                                     kKernelSignalSetBytes) == 0) {
            reservedHeld_ = reserved & ~before;
            reservedFd_ = static_cast<int>(syscall(
                SYS_signalfd4, -1, &reserved, kKernelSignalSetBytes, SFD_CLOEXEC | SFD_NONBLOCK));
        }
        struct termios quiet = savedMode;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ICANON;
        quietSet = 0;
        while (tcsetattr(fd_, TCSAFLUSH, &quiet) != 0) {
            if (errno == EINTR && signalled()) return false;
            if (errno != EINTR) {
                // The line is read with the echo the terminal has.
                restore();
                return !signalled();
            }
        }
        quietSet = 1;
        modeSet_ = true;
        return true;
    }

    // Whether a caught signal has come.
    static bool signalled() {
        for (int sig = 1; sig < NSIG; ++sig) {
            if (received[sig]) return true;
        }
        return false;
    }

    // Waits until `fd` can be read without waiting. False when a caught
    // signal came before or meanwhile: signals are held from the check
    // until the wait, so none slips in between.
    bool waitReadable(int fd) const {
        if (fd_ < 0) return true;
        sigset_t before;
        pthread_sigmask(SIG_BLOCK, &caught_, &before);
        bool readable = false;
        if (!signalled()) {
            struct pollfd wanted[2];
            wanted[0].fd = fd;
            wanted[1].fd = reservedFd_;
            for (struct pollfd& w : wanted) {
                w.events = POLLIN;
                w.revents = 0;
            }
            // A signal that is not ours (one the program handles itself)
            // interrupts the wait too; the wait goes on.
            int ready;
            do {
                ready = ppoll(wanted, reservedFd_ >= 0 ? 2 : 1, nullptr, &before);
            } while (ready < 0 && errno == EINTR && !signalled());
            readable = ready >= 0 || errno != EINTR;
            struct signalfd_siginfo info;
            if (readable && wanted[1].revents != 0 &&
                read(reservedFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info) &&
                info.ssi_signo < static_cast<unsigned>(NSIG)) {
                received[info.ssi_signo] = 1;
            }
        }
        // Unblocked one by one, not by setting `before` back: glibc's
        // pthread_sigmask would unblock the reserved signals with it.
        sigset_t held;
        sigemptyset(&held);
        for (int sig = 1; sig < NSIG; ++sig) {
            if (sigismember(&caught_, sig) == 1 && sigismember(&before, sig) == 0)
                sigaddset(&held, sig);
        }
        pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
        return readable && !signalled();
    }

    // Restores the terminal and the dispositions, then raises again each
    // signal caught meanwhile: the process stops, or ends, by it as it
    // would have without the prompt. Returns when the process goes on
    // (continued after a stop, or merely sent SIGCONT): true when a signal
    // had come.
    bool finish() {
        if (received[SIGCONT]) {
            // Continued: the terminal may still have the prompt's mode (no
            // one touched it while the process was stopped) or one set
            // meanwhile (a shell's, with the echo on). Only the terminal's
            // foreground job puts the mode back, dropping the input typed
            // since the prompt was shown (typed with the echo on, it may
            // have been shown). In the background the terminal is the
            // foreground job's: it is left alone, and the next prompt's
            // attempt to turn the echo off stops the process (SIGTTOU)
            // until it is brought back. Should it go to the background
            // between the check and the set, the set is refused the same
            // way and the handler leaves the terminal alone.
            if (fd_ >= 0 && modeSet_ && inForeground() &&
                tcsetattr(fd_, TCSAFLUSH, &savedMode) == 0)
                modeSet_ = false;
            quietSet = 0;
        } else if (signalled() && quietSet) {
            // A half-typed password is not left for the shell to read as a
            // command. A job whose echo was never turned off (a background
            // job that the terminal refused) leaves the foreground's input
            // alone.
            tcflush(fd_, TCIFLUSH);
        }
        restore();
        bool any = false;
        for (int sig = 1; sig < NSIG; ++sig) {
            if (!received[sig]) continue;
            received[sig] = 0;
            any = true;
            // A continue has done all it does: the process runs.
            if (sig == SIGCONT) continue;
            // glibc's raise refuses the reserved ones.
            if (sig >= kFirstRealTimeSignal && sig < SIGRTMIN) {
                kill(getpid(), sig);
            } else {
                raise(sig);
            }
        }
        return any;
    }

    // Whether the terminal may still have the prompt's mode after finish:
    // the process was continued in the background, where the terminal is
    // not its to set. The next prompt puts back the mode found before this
    // one, not the one it finds.
    bool modeOwed() const { return modeSet_; }

private:
    // Whether the process may set the terminal's mode as its own: it is in
    // the terminal's foreground process group, or the terminal is not its
    // controlling terminal (standard input of a run without one, or with
    // another), which has no foreground job to leave it to.
    bool inForeground() const {
        const pid_t foreground = tcgetpgrp(fd_);
        return foreground == getpgrp() || (foreground < 0 && errno == ENOTTY);
    }

    // Type-ahead after the line stays for its reader (only a signal's
    // restore drops the input).
    void restore() {
        if (quietFd < 0) return;
        if (quietSet && tcsetattr(fd_, TCSANOW, &savedMode) == 0) modeSet_ = false;
        quietSet = 0;
        quietFd = -1;
        for (int sig = 1; sig < NSIG; ++sig) {
            if (sigismember(&caught_, sig) == 1) sigaction(sig, &old_[sig], nullptr);
        }
        sigemptyset(&caught_);
        // One of them that came since the last wait now ends the process,
        // with the terminal as it was found.
        if (reservedFd_ >= 0) close(reservedFd_);
        reservedFd_ = -1;
        if (reservedHeld_ != 0)
            syscall(SYS_rt_sigprocmask, SIG_UNBLOCK, &reservedHeld_, nullptr,
                    kKernelSignalSetBytes);
        reservedHeld_ = 0;
        fd_ = -1;
    }

    int fd_ = -1;
    // The echo was turned off on fd_, here or by the one before, and the
    // mode has not been put back since (savedMode is the mode to put back).
    bool modeSet_ = false;
    int reservedFd_ = -1;
    KernelSignalSet reservedHeld_ = 0;
    sigset_t caught_;
    struct sigaction old_[NSIG];
};

// Writes all of `text`; false when a caught signal interrupted it. A
// failed write is let be: the line is read all the same.
bool writeAll(int fd, const char* text, const EchoOff& signals) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = write(fd, text, left);
        if (n < 0 && errno == EINTR) {
            if (signals.signalled()) return false;
            continue;
        }
        if (n <= 0) return true;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

enum class LineEnd { Newline, InputEnded, Interrupted };

// Reads one line, up to and with its line break, one byte a call so that
// no byte after it is taken from the descriptor: the following lines of
// standard input stay there for the next prompt, and no stream buffer holds
// a copy of the line. The first `capacity` bytes go into `buffer`
// (`length` of them), the rest of the line into one byte that is cleared:
// a byte of the line is as secret as the next. The end of the input, or a
// failed read (a terminal that hung up), ends the line too.
LineEnd readLine(int fd, char* buffer, std::size_t capacity, std::size_t& length,
                 const EchoOff& signals) {
    length = 0;
    char spill = 0;
    LineEnd end = LineEnd::InputEnded;
    for (;;) {
        if (!signals.waitReadable(fd)) {
            end = LineEnd::Interrupted;
            break;
        }
        char* target = length < capacity ? buffer + length : &spill;
        const ssize_t n = read(fd, target, 1);
        if (n < 0 && errno == EINTR) {
            if (!signals.signalled()) continue;
            end = LineEnd::Interrupted;
            break;
        }
        if (n <= 0) break;
        if (*target == '\n') {
            end = LineEnd::Newline;
            break;
        }
        if (length < capacity) ++length;
    }
    secureZero(&spill, sizeof spill);
    return end;
}

} // namespace

ConsoleLine readConsoleLine(const char* prompt, std::size_t maxLength, bool echo) {
    ConsoleLine result;
    // Opened for both, so that a FIFO in its place does not keep the open
    // waiting for a writer; never created where it is missing (a chroot, a
    // container's own /dev); never made the controlling terminal of a run
    // that has none, whatever is found at that path.
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    bool useConsole = tty >= 0 && isatty(tty);
    // Read like every other value of the environment: a set-user-id run
    // ignores it and keeps the prompt on the terminal.
    std::string ostype;
    if (useConsole && secureEnvironmentValue("OSTYPE", ostype) && ostype == "msys")
        useConsole = false;
    if (!useConsole && tty >= 0) {
        close(tty);
        tty = -1;
    }
    const int in = useConsole ? tty : 0;
    const int out = useConsole ? tty : 2;
    // What the program wrote to standard error goes before the prompt.
    if (!useConsole) std::fflush(stderr);

    std::vector<char> buffer(maxLength + 1);
    // The line may be a password: the buffer is cleared before it goes.
    struct ClearedOnExit {
        std::vector<char>& bytes;
        ~ClearedOnExit() { secureZero(bytes.data(), bytes.size()); }
    } cleared{buffer};
    std::size_t length = 0;
    LineEnd end;
    // A continue in the background leaves the echo off when no shell put
    // its own mode back meanwhile: that mode is not taken for the user's.
    bool modeOwed = false;
    for (;;) {
        EchoOff quiet(echo ? -1 : in, modeOwed);
        bool going = quiet.begin();
        if (going && prompt != nullptr) going = writeAll(out, prompt, quiet);
        end = going ? readLine(in, buffer.data(), maxLength, length, quiet) : LineEnd::Interrupted;
        // The part read before a stop or an ending signal goes before the
        // process stops or ends (a core dump holds its memory).
        if (end == LineEnd::Interrupted) secureZero(buffer.data(), buffer.size());
        // A line read whole is kept, whatever signal came after it.
        const bool goOn = quiet.finish() && end == LineEnd::Interrupted;
        modeOwed = quiet.modeOwed();
        if (!goOn) break;
        // Continued after a stop, whether the stop was caught or not
        // (SIGSTOP), or sent SIGCONT while waiting: the terminal's mode may
        // have been changed meanwhile (a shell restores its own), and what
        // was typed before is gone from the terminal. The line starts
        // anew, after the prompt shown again with the echo off. After
        // SIGSTOP the part read so far is wiped only now (nothing runs
        // before such a stop), and the part typed but not yet read was
        // left in the terminal while it stopped: a shell that took the
        // terminal back may have read it as the start of its next command.
        // Neither can be helped; dropping both on the continue keeps the
        // line the same as after a caught stop: all of it typed after the
        // prompt shown last.
    }
    if (end == LineEnd::InputEnded && length == 0) {
        result.inputEnded = true;
    } else {
        // A NUL ends the text: the line is still taken to its line break.
        result.text.assign(buffer.data(), strnlen(buffer.data(), length));
    }
    if (!echo) writeAll(out, "\n", EchoOff(-1, false));
    if (tty >= 0) close(tty);
    return result;
}

} // namespace platform
} // namespace oxlen

#include "common/platform/console_line.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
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

// The terminal whose echo is off, for the handlers, and the signals they
// have seen since they were caught. savedMode is the mode to put back, and
// quietMode the prompt's own, made from it before a handler may use it.
// modeHeld holds from the moment the prompt's mode is set on the terminal
// (by the reader or at a continue) until savedMode is put back: meanwhile
// the terminal may have the prompt's mode, so it is never read as the
// user's. quietSet holds while the prompt's mode is known to be on the
// terminal: a background job's attempt is refused (SIGTTOU), and that job
// then has no mode to put back, nor any business dropping the input typed
// for the job in the foreground.
volatile sig_atomic_t quietFd = -1;
volatile sig_atomic_t quietSet = 0;
volatile sig_atomic_t modeHeld = 0;
struct termios savedMode;
struct termios quietMode;
volatile sig_atomic_t received[NSIG];
// The stops that stop the process (caught at their default): a continue
// cancels those recorded before it, as the kernel drops a pending stop when
// a continue comes. continues counts the continues handled (wrapping), so
// that a stop the reader has taken up is dropped when a continue comes
// before it takes its course.
volatile sig_atomic_t stopsProcess[NSIG];
volatile sig_atomic_t continues = 0;

// The prompt's mode made from the user's: no echo, whole lines. Safe in a
// signal handler.
void quieten(const struct termios& users, struct termios& quiet) {
    quiet = users;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ICANON;
}

// Whether the process may set the terminal's mode as its own: it is in the
// terminal's foreground process group, or the terminal is not its
// controlling terminal (standard input of a run without one, or with
// another), which has no foreground job to leave it to. Safe in a signal
// handler.
bool inForeground(int fd) {
    const pid_t foreground = tcgetpgrp(fd);
    return foreground == getpgrp() || (foreground < 0 && errno == ENOTTY);
}

// Restores the terminal at once, whatever the signal goes on to do: a
// signal that ends the process may come while the reader is anywhere. The
// unread input stays until the reader has seen the signal: a signal that
// comes between the wait and the read must not take away the line the wait
// found, or the read would wait for another one, typed with the echo on.
// The reader then drops the input (see takeSignals) and handles the rest.
extern "C" void restoreOnSignal(int sig) {
    const int savedErrno = errno;
    if (quietFd >= 0 && quietSet) tcsetattr(quietFd, TCSANOW, &savedMode);
    received[sig] = 1;
    errno = savedErrno;
}

// A continue, whatever stopped the process (a caught stop has put the
// user's mode back; SIGSTOP, which cannot be caught, has not) or with no
// stop before it. It cancels the stops recorded before it: they were
// pending when it came, as far as the process goes, and the kernel drops
// those. Whoever held the terminal meanwhile may have set a mode of its own
// (a shell puts back the one it keeps when its job stops), so the prompt's
// is set again here, at once, before anything else runs: no byte typed
// from now on is echoed. The input typed before (with the echo on, it may
// have been shown) is left to the reader, which drops it as it starts the
// line anew (see takeSignals and begin): dropped here, it would take away a
// line that the wait has just found, and the read would wait with no prompt
// shown for a line that the next attempt drops too. The mode the terminal
// has is recorded first when it is not the prompt's (a job stopped before
// it could set its own, or stopped by a caught signal, which put the user's
// back).
//
// In the background the terminal is the foreground job's: it is left
// alone, and the reader's next attempt to set the mode stops the process
// (SIGTTOU) until it is brought back. The foreground is checked first: the
// set alone cannot be trusted to be refused, since the terminal lets a
// background process that blocks SIGTTOU set its mode, and every other
// handler's mask holds SIGTTOU. This one's does not (nor does the reader
// hold SIGTTOU where it lets SIGCONT through): should the process go
// to the background between the check and the set (stopped there by
// SIGSTOP and continued by "bg"), the set is refused with SIGTTOU all the
// same, and quietSet, cleared first, keeps the handler of that SIGTTOU
// off the terminal. A run that ignores SIGTTOU is let through by the
// terminal there, as it is at the reader's own set.
extern "C" void quietOnContinue(int sig) {
    const int savedErrno = errno;
    continues = continues == SIG_ATOMIC_MAX ? 0 : continues + 1;
    for (int stop = 1; stop < NSIG; ++stop) {
        if (stopsProcess[stop]) received[stop] = 0;
    }
    received[sig] = 1;
    quietSet = 0;
    if (quietFd >= 0 && inForeground(quietFd)) {
        bool known = modeHeld;
        if (!known && tcgetattr(quietFd, &savedMode) == 0) {
            quieten(savedMode, quietMode);
            known = true;
        }
        if (known && tcsetattr(quietFd, TCSANOW, &quietMode) == 0) {
            modeHeld = 1;
            quietSet = 1;
        }
    }
    errno = savedErrno;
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

// The set that holds `sig` alone.
sigset_t only(int sig) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    return set;
}

// Unblocks those of `set` that `before` did not hold. One by one, not by
// setting `before` back: glibc's pthread_sigmask would unblock the reserved
// signals with it.
void unblock(const sigset_t& set, const sigset_t& before) {
    sigset_t held;
    sigemptyset(&held);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&set, sig) == 1 && sigismember(&before, sig) == 0) sigaddset(&held, sig);
    }
    pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
}

// SIGCONT held for a scope in which the reader reads or sets the terminal's
// mode, so that the continue's handler, which does so too, does not run in
// the middle; a continue meanwhile is handled as the scope ends.
class ContinueHeld {
public:
    ContinueHeld() {
        continued_ = only(SIGCONT);
        pthread_sigmask(SIG_BLOCK, &continued_, &before_);
    }
    ~ContinueHeld() { unblock(continued_, before_); }
    ContinueHeld(const ContinueHeld&) = delete;
    ContinueHeld& operator=(const ContinueHeld&) = delete;

private:
    sigset_t continued_;
    sigset_t before_;
};

// Echo off on one terminal while a line is read, with every signal that
// can reach the waiting process caught from the first attempt at the line
// to the last, so that the terminal is left as it was found whether the
// process goes on, stops or ends. Does nothing on a descriptor that is no
// terminal. The program is single-threaded while it prompts, so a signal
// sent to the process interrupts the read.
class EchoOff {
public:
    // Nothing of the terminal is known yet: its mode is read at the first
    // attempt.
    explicit EchoOff(int fd) {
        if (isatty(fd)) {
            fd_ = fd;
            modeHeld = 0;
        }
        sigemptyset(&caught_);
    }
    ~EchoOff() { restore(); }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

    // Turns the echo off for an attempt at the line, catching the signals
    // at the first. False when a signal came first (a background job
    // setting the terminal's mode gets SIGTTOU): see takeSignals().
    bool begin() {
        if (fd_ < 0) return true;
        // Held until modeHeld says what the set below did: a continue handled
        // as the set returns would find the prompt's mode on the terminal
        // and keep it as the one to put back.
        const ContinueHeld held;
        // A terminal whose mode cannot be read or set is read with the echo
        // it has.
        if (!recordMode()) {
            restore();
            return true;
        }
        if (!installed_) catchSignals();
        // Out of the foreground the terminal lets the mode be set only when
        // SIGTTOU is ignored or blocked; the input there is the foreground
        // job's, and stays.
        const int when = inForeground(fd_) ? TCSAFLUSH : TCSANOW;
        while (tcsetattr(fd_, when, &quietMode) != 0) {
            if (errno == EINTR && signalled()) return false;
            if (errno != EINTR) {
                restore();
                return !signalled();
            }
        }
        modeHeld = 1;
        quietSet = 1;
        return true;
    }

    // Whether a caught signal has come.
    static bool signalled() { return lowestReceived() != 0; }

    // Waits until `fd` can be read without waiting. False when a caught
    // signal came before or meanwhile: signals are held from the check
    // until the wait, so none slips in between.
    bool waitReadable(int fd) const {
        if (!installed_) return true;
        sigset_t before;
        pthread_sigmask(SIG_BLOCK, &caught_, &before);
        bool readable = false;
        if (!signalled()) {
            // A negative descriptor is left out of the wait.
            struct pollfd wanted[3];
            wanted[0].fd = fd;
            wanted[1].fd = reservedFd_;
            wanted[2].fd = heldStopFd_;
            for (struct pollfd& w : wanted) {
                w.events = POLLIN;
                w.revents = 0;
            }
            // A continue is taken in the wait even where the caller blocks
            // SIGCONT: that does not keep the process from being continued,
            // only the prompt from knowing it, with the terminal in the mode
            // a shell put back meanwhile.
            sigset_t waiting = before;
            sigdelset(&waiting, SIGCONT);
            // A signal that is not ours (one the program handles itself)
            // interrupts the wait too; the wait goes on.
            int ready;
            do {
                ready = ppoll(wanted, 3, nullptr, &waiting);
            } while (ready < 0 && errno == EINTR && !signalled());
            readable = ready >= 0 || errno != EINTR;
            // The wait gives the input first when a continue is pending as
            // it arrives (the run went on after a stop, outside the wait,
            // with a line typed meanwhile), and leaves the continue pending.
            // Where the caller blocks SIGCONT nothing else would take it, so
            // it is let through here.
            sigset_t pending;
            if (readable && sigismember(&before, SIGCONT) == 1 && sigpending(&pending) == 0 &&
                sigismember(&pending, SIGCONT) == 1) {
                const sigset_t continued = only(SIGCONT);
                pthread_sigmask(SIG_UNBLOCK, &continued, nullptr);
                pthread_sigmask(SIG_BLOCK, &continued, nullptr);
            }
            struct signalfd_siginfo info;
            if (readable && wanted[1].revents != 0 &&
                read(reservedFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info) &&
                info.ssi_signo < static_cast<unsigned>(NSIG)) {
                received[info.ssi_signo] = 1;
            }
            // The held stop is left pending: it is taken by the kernel, or
            // dropped by a continue, when takeSignals lets it through.
            if (readable && wanted[2].revents != 0) received[SIGTSTP] = 1;
        }
        unblock(caught_, before);
        return readable && !signalled();
    }

    // Lets each signal caught meanwhile take its course, lowest first, as
    // it would have without the prompt: the process stops, or ends, by it.
    // Returns when the process goes on (continued after a stop, or merely
    // sent SIGCONT): true when a signal had come. A continue has done all
    // it does in its handler, and a stop recorded before it is gone; one
    // that comes while the stop is being taken up cancels that stop too
    // (see stopUnlessContinued). Before any other signal the terminal gets the
    // mode it was found with, and a half-typed password is dropped, not left
    // for the shell to read as a command (a job whose echo was never turned
    // off, or one in the background, leaves the foreground's input alone).
    // With `lineDone` the prompt is over and the dispositions are put back
    // first; otherwise a stop at its default stops the process with the
    // prompt's handlers kept (the continue then turns the echo off at once),
    // and any other signal is raised with the dispositions put back (the
    // process ends, or goes on after a handler of the program's own and
    // catches them again at the next attempt).
    bool takeSignals(bool lineDone) {
        if (lineDone) restore();
        bool any = false;
        for (;;) {
            // Counted before the signal is taken up: a continue after this
            // point cancels a stop taken up here.
            const sig_atomic_t continuesBefore = continues;
            const int sig = lowestReceived();
            if (sig == 0) break;
            received[sig] = 0;
            any = true;
            if (sig == SIGCONT) continue;
            if (installed_ && stopsProcess[sig]) {
                {
                    // A continue meanwhile sets the prompt's mode once the
                    // user's is back, not between the two.
                    const ContinueHeld held;
                    putUsersModeBack();
                }
                if (sig == SIGTSTP && heldStopFd_ >= 0) {
                    takeHeldStop();
                } else {
                    stopUnlessContinued(sig, continuesBefore);
                }
                continue;
            }
            // A continue meanwhile sets the prompt's mode once this signal
            // has taken its course, not between the two.
            const ContinueHeld held;
            putUsersModeBack();
            restore();
            // glibc's raise refuses the reserved ones.
            if (sig >= kFirstRealTimeSignal && sig < SIGRTMIN) {
                kill(getpid(), sig);
            } else {
                raise(sig);
            }
        }
        return any;
    }

    // Puts the terminal's mode back, without dropping the type-ahead after
    // the line (only a signal drops the input), and the dispositions.
    void restore() {
        if (!installed_) return;
        // A continue meanwhile finds the caller's disposition of SIGCONT.
        const ContinueHeld held;
        if (quietSet) putModeBack();
        installed_ = false;
        quietFd = -1;
        for (int sig = 1; sig < NSIG; ++sig) {
            if (sigismember(&caught_, sig) == 1) sigaction(sig, &old_[sig], nullptr);
        }
        sigemptyset(&caught_);
        // One of them that came since the last wait now ends the process,
        // with the terminal as it was found.
        if (reservedFd_ >= 0) close(reservedFd_);
        reservedFd_ = -1;
        // A stop held meanwhile now stops the process, with the terminal as
        // it was found. One that a wait recorded is the kernel's to take
        // from here on: sent again, it would stop the process once more.
        if (heldStopFd_ >= 0) {
            close(heldStopFd_);
            heldStopFd_ = -1;
            received[SIGTSTP] = 0;
            const sigset_t stop = only(SIGTSTP);
            pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
        }
        if (reservedHeld_ != 0)
            syscall(SYS_rt_sigprocmask, SIG_UNBLOCK, &reservedHeld_, nullptr,
                    kKernelSignalSetBytes);
        reservedHeld_ = 0;
    }

private:
    static int lowestReceived() {
        for (int sig = 1; sig < NSIG; ++sig) {
            if (received[sig]) return sig;
        }
        return 0;
    }

    static bool isStopSignal(int sig) { return sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU; }

    // The mode found, with the input dropped: a half-typed password is not
    // left for the shell to read as a command.
    void putUsersModeBack() {
        if (!quietSet) return;
        if (inForeground(fd_)) tcflush(fd_, TCIFLUSH);
        putModeBack();
    }

    // Lets the held SIGTSTP through: the process stops when it is still
    // pending, and goes on when a continue has dropped it meanwhile. As in
    // stopUnlessContinued, SIGCONT is let through for the stop.
    void takeHeldStop() {
        const sigset_t stop = only(SIGTSTP);
        const sigset_t continued = only(SIGCONT);
        sigset_t before;
        pthread_sigmask(SIG_UNBLOCK, &continued, &before);
        pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
        pthread_sigmask(SIG_BLOCK, &stop, nullptr);
        if (sigismember(&before, SIGCONT) == 1) pthread_sigmask(SIG_BLOCK, &continued, nullptr);
    }

    // Stops the process by `sig`, at its default, unless a continue has
    // come since `continuesBefore` was counted. The stop is made pending
    // first, with `sig` blocked, and the count read after: a continue that
    // comes later finds it pending, and the kernel drops it then, as it
    // drops any pending stop; one that came before has been counted by its
    // handler, and the stop is taken back. SIGCONT is let through meanwhile
    // even where the caller blocks it, so that its handler counts it (a
    // pending continue would be dropped by the stop), and once the process
    // is continued after the stop the handler runs at once.
    void stopUnlessContinued(int sig, sig_atomic_t continuesBefore) {
        const sigset_t stop = only(sig);
        const sigset_t continued = only(SIGCONT);
        sigset_t before;
        pthread_sigmask(SIG_BLOCK, &stop, &before);
        pthread_sigmask(SIG_UNBLOCK, &continued, nullptr);
        sigaction(sig, &old_[sig], nullptr);
        raise(sig);
        if (continues != continuesBefore) {
            const struct timespec now = {0, 0};
            sigtimedwait(&stop, nullptr, &now);
        }
        // The process stops here when the stop is still pending.
        unblock(stop, before);
        sigaction(sig, &catching_, nullptr);
        if (sigismember(&before, SIGCONT) == 1) pthread_sigmask(SIG_BLOCK, &continued, nullptr);
    }

    // Records the mode to put back, and the prompt's made from it, unless
    // the terminal may have the prompt's mode already (modeHeld).
    bool recordMode() {
        const ContinueHeld held;
        if (modeHeld) return true;
        if (tcgetattr(fd_, &savedMode) != 0) return false;
        quieten(savedMode, quietMode);
        return true;
    }

    void putModeBack() {
        if (tcsetattr(fd_, TCSANOW, &savedMode) == 0) modeHeld = 0;
        quietSet = 0;
    }

    void catchSignals() {
        const std::vector<int> sigs = signalsToCatch();
        std::memset(&catching_, 0, sizeof catching_);
        catching_.sa_handler = restoreOnSignal;
        sigemptyset(&catching_.sa_mask);
        for (int sig : sigs) sigaddset(&catching_.sa_mask, sig);
        // The continue's handler may be stopped by the terminal (see
        // quietOnContinue): its mask is the others' but for SIGTTOU.
        struct sigaction continuing = catching_;
        continuing.sa_handler = quietOnContinue;
        sigdelset(&continuing.sa_mask, SIGTTOU);
        sigaddset(&catching_.sa_mask, SIGCONT);
        installed_ = true;
        quietFd = fd_;
        for (int sig : sigs) {
            received[sig] = 0;
            stopsProcess[sig] = 0;
            sigaction(sig, nullptr, &old_[sig]);
            // A signal the process was started to ignore stays ignored: the
            // prompt must not turn it into the end of the run.
            if (old_[sig].sa_handler == SIG_IGN) continue;
            if (sig == SIGTSTP && holdStop()) continue;
            catching_.sa_flags = isFaultSignal(sig) ? SA_RESETHAND : 0;
            // Known before the handler may record it.
            stopsProcess[sig] = isStopSignal(sig) && old_[sig].sa_handler == SIG_DFL;
            if (sigaction(sig, &catching_, nullptr) == 0) {
                sigaddset(&caught_, sig);
            } else {
                stopsProcess[sig] = 0;
            }
        }
        catching_.sa_flags = 0;
        // Caught even when ignored: a continue neither ends nor stops the
        // run, and its disposition is put back afterwards.
        received[SIGCONT] = 0;
        sigaction(SIGCONT, nullptr, &old_[SIGCONT]);
        if (sigaction(SIGCONT, &continuing, nullptr) == 0) sigaddset(&caught_, SIGCONT);
        const KernelSignalSet reserved = reservedSignals();
        KernelSignalSet before = 0;
        if (reserved != 0 && syscall(SYS_rt_sigprocmask, SIG_BLOCK, &reserved, &before,
                                     kKernelSignalSetBytes) == 0) {
            reservedHeld_ = reserved & ~before;
            reservedFd_ = static_cast<int>(syscall(
                SYS_signalfd4, -1, &reserved, kKernelSignalSetBytes, SFD_CLOEXEC | SFD_NONBLOCK));
        }
    }

    // The user's stop (SIGTSTP, ^Z) at its default is not caught but held
    // (blocked) while the prompt runs, and seen pending through a signalfd
    // that the wait watches and never reads: the reader puts the user's
    // mode back, then lets it through, and the kernel stops the process
    // unless a continue has dropped it meanwhile. A stop taken by a handler
    // would have to be sent again after the mode is put back, and the kernel
    // drops a continue that comes just before a stop is sent: the process
    // would stay stopped after the user's continue. SIGTTIN and SIGTTOU are
    // caught (the terminal must be able to stop a background job as it
    // reads or sets the mode; held, they would let it), and sent again.
    // False when the stop cannot be held (the caller blocks it: it then
    // never comes) and is to be caught.
    bool holdStop() {
        const sigset_t stop = only(SIGTSTP);
        sigset_t before;
        if (old_[SIGTSTP].sa_handler != SIG_DFL || pthread_sigmask(SIG_BLOCK, &stop, &before) != 0)
            return false;
        if (sigismember(&before, SIGTSTP) == 1) return false;
        heldStopFd_ = signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK);
        if (heldStopFd_ < 0) {
            pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
            return false;
        }
        stopsProcess[SIGTSTP] = 1;
        return true;
    }

    int fd_ = -1;
    bool installed_ = false;
    int heldStopFd_ = -1;
    int reservedFd_ = -1;
    KernelSignalSet reservedHeld_ = 0;
    sigset_t caught_;
    struct sigaction catching_;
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
    {
        // One for all the attempts at the line: the signals stay caught from
        // the first to the last, so that none of them finds the prompt's
        // mode on the terminal with no handler to put the user's back.
        EchoOff quiet(echo ? -1 : in);
        for (;;) {
            bool going = quiet.begin();
            if (going && prompt != nullptr) going = writeAll(out, prompt, quiet);
            end = going ? readLine(in, buffer.data(), maxLength, length, quiet)
                        : LineEnd::Interrupted;
            // The part read before a stop or an ending signal goes before the
            // process stops or ends (a core dump holds its memory).
            if (end == LineEnd::Interrupted) secureZero(buffer.data(), buffer.size());
            // A line read whole is kept, whatever signal came after it.
            const bool lineDone = end != LineEnd::Interrupted;
            if (!quiet.takeSignals(lineDone) || lineDone) break;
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
    }
    if (end == LineEnd::InputEnded && length == 0) {
        result.inputEnded = true;
    } else {
        // A NUL ends the text: the line is still taken to its line break.
        result.text.assign(buffer.data(), strnlen(buffer.data(), length));
    }
    if (!echo) writeAll(out, "\n", EchoOff(-1));
    if (tty >= 0) close(tty);
    return result;
}

} // namespace platform
} // namespace oxlen

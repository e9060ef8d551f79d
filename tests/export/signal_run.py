"""Runs a program until a moment of its run, sends it a signal and reports
how it ended, for the black-box fault tests of trelvane_export.

    signal_run.py prompt SIGNAL ERRFILE -- program args...
        (SIGNAL: a name of Python's signal module, or SIGRTMIN+N, SIGRTMAX-N)
        The program runs on a pseudo-terminal of its own (its controlling
        terminal, also its standard input); the signal goes once the
        terminal shows "password" and its echo is off.
    signal_run.py export SIGNAL ERRFILE OUTFILE -- program args...
        The signal goes once OUTFILE holds at least one byte.
    signal_run.py prompt-ignored SIGNAL ERRFILE TYPED -- program args...
        As prompt, but the program starts with SIGNAL ignored; after the
        signal, TYPED and a line break are typed at the prompt and the
        program runs to its end.

Standard error of the program goes to ERRFILE, standard output (export) to
/dev/null. Printed on standard output, one "name=value" a line: "signal"
(the signal that ended the program, 0 when it exited), "exit" (its exit
code, -1 when a signal ended it), and for the prompt "echo_at_prompt" and
"echo_after" (1 when the terminal echoes). A program that does not reach the
moment, or does not end within the grace time after the signal (with
prompt-ignored, the time of a whole run after the typed line), is killed and
reported with "hung=1". Python 3 standard library only."""

import fcntl
import os
import resource
import select
import signal
import sys
import termios
import time

REACH_SECONDS = 60
GRACE_SECONDS = 30
# After the typed line the program logs in and exports: a hang guard for a
# whole run on a loaded machine, not for the end of a signalled process.
RUN_SECONDS = 120


def echoes(fd):
    return 1 if termios.tcgetattr(fd)[3] & termios.ECHO else 0


def start(argv, stdin_fd, errfile, terminal=None, ignored=None):
    err = os.open(errfile, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    pid = os.fork()
    if pid == 0:
        try:
            # Python ignores SIGPIPE and SIGXFSZ, and exec would pass that
            # on: the program starts with the defaults, as a shell starts it.
            signal.signal(signal.SIGPIPE, signal.SIG_DFL)
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            # A signal that dumps core ends the program all the same; no
            # core file is left in the test's folder.
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
            if ignored is not None:
                signal.signal(ignored, signal.SIG_IGN)
            if terminal is not None:
                os.setsid()
                fcntl.ioctl(terminal, termios.TIOCSCTTY, 0)
            os.dup2(stdin_fd, 0)
            null = os.open(os.devnull, os.O_WRONLY)
            os.dup2(null, 1)
            os.dup2(err, 2)
            os.execv(argv[0], argv)
        finally:
            os._exit(127)
    os.close(err)
    return pid


def finish(pid, sig, report, seconds=GRACE_SECONDS):
    """Sends `sig` (None: none) and waits for the end within `seconds`."""
    if sig is not None:
        os.kill(pid, sig)
    deadline = time.monotonic() + seconds
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            report["hung"] = 1
            return
        time.sleep(0.02)
    report["signal"] = os.WTERMSIG(status) if os.WIFSIGNALED(status) else 0
    report["exit"] = os.WEXITSTATUS(status) if os.WIFEXITED(status) else -1


def run_prompt(sig, errfile, argv, typed=None):
    master, slave = os.openpty()
    pid = start(argv, slave, errfile, terminal=slave, ignored=sig if typed is not None else None)
    report = {}
    shown = b""
    deadline = time.monotonic() + REACH_SECONDS
    while b"password" not in shown or echoes(slave):
        if time.monotonic() > deadline:
            finish(pid, signal.SIGKILL, report)
            report["hung"] = 1
            return report
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                shown += os.read(master, 4096)
            except OSError:     # the program left the terminal
                break
    report["echo_at_prompt"] = echoes(slave)
    seconds = GRACE_SECONDS
    if typed is not None:
        # The signal is generated before the line is typed, so a handler
        # would run before the read returns it.
        os.kill(pid, sig)
        os.write(master, typed.encode() + b"\n")
        sig = None
        seconds = RUN_SECONDS
    finish(pid, sig, report, seconds)
    report["echo_after"] = echoes(slave)
    os.close(master)
    os.close(slave)
    return report


def run_export(sig, errfile, outfile, argv):
    null = os.open(os.devnull, os.O_RDONLY)
    pid = start(argv, null, errfile)
    os.close(null)
    report = {}
    deadline = time.monotonic() + REACH_SECONDS
    while not (os.path.exists(outfile) and os.path.getsize(outfile) > 0):
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:    # ended before any data: report how
            report["signal"] = os.WTERMSIG(status) if os.WIFSIGNALED(status) else 0
            report["exit"] = os.WEXITSTATUS(status) if os.WIFEXITED(status) else -1
            report["early"] = 1
            return report
        if time.monotonic() > deadline:
            finish(pid, signal.SIGKILL, report)
            report["hung"] = 1
            return report
        time.sleep(0.005)
    finish(pid, sig, report)
    return report


def signal_number(name):
    """SIGTERM, or a real-time one as SIGRTMIN+N or SIGRTMAX-N."""
    for sign in "+-":
        if sign in name:
            base, offset = name.split(sign)
            return getattr(signal, base) + (int(offset) if sign == "+" else -int(offset))
    return getattr(signal, name)


def main():
    args = sys.argv[1:]
    split = args.index("--")
    mode, sig, errfile = args[0], signal_number(args[1]), args[2]
    argv = args[split + 1:]
    if mode == "prompt":
        report = run_prompt(sig, errfile, argv)
    elif mode == "prompt-ignored":
        report = run_prompt(sig, errfile, argv, typed=args[3])
    else:
        report = run_export(sig, errfile, args[3], argv)
    for name, value in report.items():
        print("%s=%s" % (name, value))


if __name__ == "__main__":
    main()

"""Runs a program, stops and continues it (SIGSTOP, SIGCONT) while it waits
inside chosen system calls, then lets the wait end, for the black-box tests of
trelvane_export's partial reads and writes.

    stop_continue_run.py ROUNDS CALLS ERRFILE OUTFILE [--held FILE]
                         [--gate FILE] [--pipe] -- program args...

CALLS is a comma-separated list of system calls, each name or name:fd (the
call on that descriptor only): read, write, sendto, sendmsg, recvfrom,
recvmsg. With --held the rounds start once FILE exists (the test node makes
it when it begins to hold a request or a reply). Each round waits until a
thread of the program sleeps in one of CALLS, stops the program, waits until
it is stopped and continues it. Then FILE of --gate is made (the node goes
on). Standard output goes to OUTFILE; with --pipe it goes into a pipe that is
read into OUTFILE only after the rounds, so that the program's writes wait
on the full pipe meanwhile. Standard input is /dev/null, standard error
ERRFILE.

A stop ends a sleeping call early: a send or write that has moved some
bytes returns that count, and a socket call with a time-out set
(SO_RCVTIMEO, SO_SNDTIMEO) that has moved none fails with EINTR (signal(7),
"Interruption of system calls and library functions by stop signals"); any
other is restarted by the kernel.

Printed on standard output, one "name=value" a line: "rounds" (the rounds
made), "signal" (the signal that ended the program, 0 when it exited), "exit"
(its exit code, -1 after a signal); "ended_early=1" when the program ended
before the rounds were made, "hung=1" when it was killed after the guard
time, "unsupported=1" when the system calls of this machine cannot be read
(another architecture, or /proc/PID/syscall closed to this user). Python 3
standard library only."""

import os
import platform
import signal
import sys
import time

from process_state import state

# A hang guard for a whole run on a loaded machine, not a measure of it.
GUARD_SECONDS = 120

SYSCALL_NUMBERS = {
    "x86_64": {"read": 0, "write": 1, "sendto": 44, "recvfrom": 45, "sendmsg": 46, "recvmsg": 47},
    "aarch64": {"read": 63, "write": 64, "sendto": 206, "recvfrom": 207, "sendmsg": 211,
                "recvmsg": 212},
}


def parse_calls(text):
    """{syscall number: descriptor or None}."""
    numbers = SYSCALL_NUMBERS.get(platform.machine())
    if numbers is None:
        return None
    calls = {}
    for item in text.split(","):
        name, _, fd = item.partition(":")
        calls[numbers[name]] = int(fd) if fd else None
    return calls


def sleeping_in(pid, calls):
    """True when a thread of `pid` sleeps in one of `calls`; None when the
    process is gone; raises PermissionError when /proc does not tell."""
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except FileNotFoundError:
        return None
    for tid in tasks:
        try:
            with open("/proc/%d/task/%s/syscall" % (pid, tid)) as handle:
                fields = handle.read().split()
        except FileNotFoundError:
            continue
        # "running", "-1 ..." (not in a call) or "number arg1 ...".
        if not fields or not fields[0].lstrip("-").isdigit():
            continue
        number = int(fields[0])
        if number in calls and (calls[number] is None or int(fields[1], 16) == calls[number]):
            return True
    return False


def ended(pid, report):
    done, status = os.waitpid(pid, os.WNOHANG)
    if not done:
        return False
    report["signal"] = os.WTERMSIG(status) if os.WIFSIGNALED(status) else 0
    report["exit"] = os.WEXITSTATUS(status) if os.WIFEXITED(status) else -1
    return True


def kill(pid, report):
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    report["hung"] = 1


def given_up(pid, report, deadline):
    """Whether to stop waiting: the program ended before its rounds, or the
    guard ran out and it was killed."""
    if ended(pid, report):
        report["ended_early"] = 1
        return True
    if time.monotonic() > deadline:
        kill(pid, report)
        return True
    return False


def start(argv, errfile, outfile, pipe):
    out_read = None
    if pipe:
        out_read, out_write = os.pipe()
    else:
        out_write = os.open(outfile, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    err = os.open(errfile, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    pid = os.fork()
    if pid == 0:
        try:
            # Python ignores SIGPIPE; the program starts with the default, as
            # a shell starts it.
            signal.signal(signal.SIGPIPE, signal.SIG_DFL)
            null = os.open(os.devnull, os.O_RDONLY)
            os.dup2(null, 0)
            os.dup2(out_write, 1)
            os.dup2(err, 2)
            os.execv(argv[0], argv)
        finally:
            os._exit(127)
    os.close(err)
    os.close(out_write)
    return pid, out_read


def run(rounds, calls, errfile, outfile, held, gate, pipe, argv):
    report = {"rounds": 0}
    pid, out_read = start(argv, errfile, outfile, pipe)
    deadline = time.monotonic() + GUARD_SECONDS
    if out_read is not None:
        os.set_blocking(out_read, False)
    while held is not None and not os.path.exists(held):
        if given_up(pid, report, deadline):
            return report
        time.sleep(0.005)
    while report["rounds"] < rounds:
        try:
            sleeping = sleeping_in(pid, calls)
        except PermissionError:
            kill(pid, report)
            report["unsupported"] = 1
            return report
        if not sleeping:
            if given_up(pid, report, deadline):
                return report
            time.sleep(0.002)
            continue
        os.kill(pid, signal.SIGSTOP)
        while state(pid) not in ("T", None):
            time.sleep(0.002)
        os.kill(pid, signal.SIGCONT)
        report["rounds"] += 1
    if gate is not None:
        with open(gate, "w"):
            pass
    if out_read is not None:
        with open(outfile, "wb") as out:
            while True:
                try:
                    chunk = os.read(out_read, 1 << 20)
                except BlockingIOError:
                    if time.monotonic() > deadline:
                        break
                    time.sleep(0.002)
                    continue
                if not chunk:
                    break
                out.write(chunk)
        os.close(out_read)
    while not ended(pid, report):
        if time.monotonic() > deadline:
            kill(pid, report)
            return report
        time.sleep(0.01)
    return report


def main():
    args = sys.argv[1:]
    split = args.index("--")
    options, argv = args[:split], args[split + 1:]
    rounds, calls_text, errfile, outfile = int(options[0]), options[1], options[2], options[3]
    held = gate = None
    pipe = False
    rest = options[4:]
    while rest:
        if rest[0] == "--held":
            held, rest = rest[1], rest[2:]
        elif rest[0] == "--gate":
            gate, rest = rest[1], rest[2:]
        elif rest[0] == "--pipe":
            pipe, rest = True, rest[1:]
        else:
            sys.exit("unknown option %s" % rest[0])
    calls = parse_calls(calls_text)
    if calls is None:
        report = {"unsupported": 1}
    else:
        report = run(rounds, calls, errfile, outfile, held, gate, pipe, argv)
    for name, value in report.items():
        print("%s=%s" % (name, value))


if __name__ == "__main__":
    main()

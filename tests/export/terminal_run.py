"""Runs a program with a pseudo-terminal as its controlling terminal, types a
line at its password prompt, and keeps what the terminal showed, for the
black-box tests of trelvane_export.

    terminal_run.py TYPED -- program args...

Run in the test's scratch folder: the program's standard input is the file
".stdin" there, its standard output and error go to ".stdout" and ".stderr".
TYPED and a line break are typed once the terminal shows "Enter password"
with its echo off. What the terminal showed goes to ".terminal", the exit
code (128 + the signal for a program that a signal ended) to ".rc". A program
still running after 120 seconds is killed.
"""
import fcntl
import os
import select
import signal
import sys
import termios
import time


def main():
    if len(sys.argv) < 4 or sys.argv[2] != "--":
        sys.exit("usage: terminal_run.py TYPED -- program args...")
    typed, command = sys.argv[1].encode() + b"\n", sys.argv[3:]
    master, slave = os.openpty()
    pid = os.fork()
    if pid == 0:
        # Python ignores SIGPIPE, and exec would pass that on.
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        os.dup2(os.open(".stdin", os.O_RDONLY), 0)
        os.dup2(os.open(".stdout", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), 1)
        os.dup2(os.open(".stderr", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), 2)
        os.close(master)
        os.close(slave)
        os.execvp(command[0], command)
    # The parent keeps the terminal's other side open, so that reading never
    # fails before the child has opened it; the child's end is seen by waitpid.
    shown, sent, status, deadline = b"", False, None, time.monotonic() + 120
    while status is None:
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
        if select.select([master], [], [], 0.05)[0]:
            shown += os.read(master, 4096)
        # Typed only once the prompt is up and the terminal echoes nothing.
        if not sent and b"Enter password" in shown and not termios.tcgetattr(master)[3] & termios.ECHO:
            os.write(master, typed)
            sent = True
        done, status = os.waitpid(pid, os.WNOHANG)
        if done != pid:
            status = None
    # What the child wrote last may still be on its way to this side: with
    # the terminal's other side closed too, reads return all of it, then fail.
    os.close(slave)
    while True:
        try:
            data = os.read(master, 4096)
        except OSError:
            break
        if not data:
            break
        shown += data
    with open(".terminal", "wb") as out:
        out.write(shown)
    with open(".rc", "w") as out:
        code = os.WEXITSTATUS(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status)
        out.write("%d\n" % code)


if __name__ == "__main__":
    main()

"""Stops a program at its password prompt, continues it, then types the
password, for the black-box tests of trelvane_export's prompt under job
control.

    job_control_run.py shell STOP TYPED -- program args...
        An interactive bash (no startup files, no line editing) on a
        pseudo-terminal runs the program as a job. At the prompt, with STOP
        "ctrl-z", Ctrl-Z is typed; with "SIGSTOP" the signal is sent to the
        program by this process (as "kill -STOP" from another shell); with
        "SIGSTOP-bg" it is, and then "bg" is typed: the program goes on in
        the background and is to stop again (SIGTTOU) without the prompt
        shown, "echo_background" telling whether the terminal still echoes
        then. "fg" is typed next.
    job_control_run.py session SIGNAL TYPED -- program args...
        The program runs in a process group of its own, the foreground one
        of a pseudo-terminal, under a session leader that waits for it and
        does nothing else with the terminal (no shell puts its own mode
        back); SIGNAL (SIGTSTP, SIGTTIN or SIGTTOU) is sent to it at the
        prompt, then SIGCONT. Its standard error goes to ".stderr".

    job_control_run.py burst ROUNDS TYPED -- program args...
        As with "session", the program at its prompt is sent SIGTSTP and
        SIGCONT back to back, ROUNDS times, the second signal from 0 to 0.2
        ms after the first, each round once the prompt is shown again and
        the program sleeps in it with no signal left to take. Every tenth
        round sends SIGCONT first, then SIGTSTP: that stop comes after the
        continue and stops the program (it is then continued). Then TYPED
        and a line break are typed. "rounds" counts the rounds made,
        "left_stopped" those of TSTP then CONT that left the program
        stopped (it is then continued, and the rounds go on), "not_stopped"
        those of CONT then TSTP that did not stop it.

The stop comes once the terminal shows "Enter password" with its echo off;
once the program is stopped, the terminal's mode is read; after the
continue, TYPED and a line break are typed once the terminal shows the
prompt again with its echo off. Printed on standard output, one "name=value"
a line: "echo_at_prompt", "echo_stopped" (the terminal echoes while the
program is stopped), "echo_continued" (at the prompt after the continue),
"prompts" (how often the terminal showed "Enter password"), "typed_shown"
(1 when the terminal showed TYPED), "exit" (the program's exit code, -1
after a signal) and "signal" (the signal that ended it, 0 when it exited).
A step not reached within the guard time ends the run with "hung=STEP".
Python 3 standard library only."""

import fcntl
import os
import re
import select
import signal
import sys
import termios
import time

from process_state import state

# A hang guard for each step on a loaded machine, not a measure of it.
GUARD_SECONDS = 120
PROMPT = b"Enter password"
PS1 = "job-control$ "
# How long "burst" waits for output at each look at the program's state.
LOOK_SECONDS = 0.001


class Hung(Exception):
    pass


class Terminal:
    def __init__(self):
        self.master, self.slave = os.openpty()
        self.shown = b""

    def echoes(self):
        return 1 if termios.tcgetattr(self.slave)[3] & termios.ECHO else 0

    def type(self, text):
        os.write(self.master, text)

    def foreground(self):
        # Asked on this side: the other is not this process's terminal.
        return os.tcgetpgrp(self.master)

    def pump(self, seconds=0.05):
        """Reads what the terminal shows, waiting briefly for it."""
        if select.select([self.master], [], [], seconds)[0]:
            try:
                self.shown += os.read(self.master, 4096)
            except OSError:
                pass

    def wait(self, step, done, seconds=0.05):
        """Reads what the terminal shows until done() holds, waiting up to
        `seconds` for it at each look."""
        deadline = time.monotonic() + GUARD_SECONDS
        while not done():
            if time.monotonic() > deadline:
                raise Hung(step)
            self.pump(seconds)

    def quiet_prompts(self, count):
        """done() for: `count` prompts shown, and the echo off."""
        return lambda: self.shown.count(PROMPT) >= count and not self.echoes()


def default_signals():
    """Python ignores SIGPIPE and SIGXFSZ, and exec would pass that on: the
    program starts with every signal at its default, as a shell starts it."""
    for sig in (signal.SIGPIPE, signal.SIGXFSZ):
        signal.signal(sig, signal.SIG_DFL)


def on_terminal(terminal):
    os.setsid()
    fcntl.ioctl(terminal.slave, termios.TIOCSCTTY, 0)


def run_shell(stop, typed, argv, report):
    terminal = Terminal()
    pid = os.fork()
    if pid == 0:
        try:
            default_signals()
            on_terminal(terminal)
            for fd in (0, 1, 2):
                os.dup2(terminal.slave, fd)
            env = dict(os.environ, PS1=PS1)
            os.execvpe("bash", ["bash", "--norc", "--noprofile", "--noediting", "-i"], env)
        finally:
            os._exit(127)
    try:
        terminal.wait("shell", lambda: PS1.encode() in terminal.shown)
        terminal.type(" ".join(shell_quoted(a) for a in argv).encode() + b"\n")
        terminal.wait("prompt", terminal.quiet_prompts(1))
        report["echo_at_prompt"] = terminal.echoes()
        job = terminal.foreground()
        if stop == "ctrl-z":
            terminal.type(b"\x1a")
        else:
            os.kill(job, signal.SIGSTOP)
        terminal.wait("stop", lambda: state(job) == "T" and terminal.shown.count(PS1.encode()) >= 2)
        report["echo_stopped"] = terminal.echoes()
        if stop == "SIGSTOP-bg":
            # The shell has continued the job once its next prompt is shown:
            # the job is out of the stopped state until it stops again.
            terminal.type(b"bg\n")
            terminal.wait("background",
                          lambda: terminal.shown.count(PS1.encode()) >= 3 and state(job) == "T")
            report["echo_background"] = terminal.echoes()
            report["prompts_background"] = terminal.shown.count(PROMPT)
        terminal.type(b"fg\n")
        terminal.wait("continue", terminal.quiet_prompts(2))
        report["echo_continued"] = terminal.echoes()
        terminal.type(typed + b"\n")
        terminal.wait("end", lambda: terminal.shown.count(PS1.encode()) >= 3)
        terminal.type(b'echo "rc=$?"\n')
        code = re.compile(rb"rc=(\d+)")
        terminal.wait("exit code", lambda: code.search(terminal.shown))
        rc = int(code.search(terminal.shown).group(1))
        report["exit"] = rc if rc < 128 else -1
        report["signal"] = rc - 128 if rc >= 128 else 0
        terminal.type(b"exit\n")
    except Hung as hung:
        report["hung"] = str(hung)
        os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    report["prompts"] = terminal.shown.count(PROMPT)
    report["typed_shown"] = 1 if typed in terminal.shown else 0


def shell_quoted(word):
    return "'" + word.replace("'", "'\\''") + "'"


def exec_as_foreground_job(terminal, argv):
    """In a child of the terminal's session leader: runs the program as a
    shell starts a job, in a process group of its own made the terminal's
    foreground one before the program runs, the terminal its standard input
    and output, ".stderr" its standard error."""
    default_signals()
    os.setpgid(0, 0)
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    os.tcsetpgrp(terminal.slave, os.getpid())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    for fd in (0, 1):
        os.dup2(terminal.slave, fd)
    os.dup2(os.open(".stderr", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), 2)
    os.execv(argv[0], argv)


def run_session(sig, typed, argv, report):
    terminal = Terminal()
    pids_read, pids_write = os.pipe()
    leader = os.fork()
    if leader == 0:
        try:
            on_terminal(terminal)
            program = os.fork()
            if program == 0:
                exec_as_foreground_job(terminal, argv)
            _, status = os.waitpid(program, 0)
            os.write(pids_write, b"%d %d\n" % (program, status))
        finally:
            os._exit(0)
    os.close(pids_write)
    # The program's process id comes when it has ended; meanwhile it is the
    # terminal's foreground process group.
    program = None
    try:
        terminal.wait("prompt", terminal.quiet_prompts(1))
        report["echo_at_prompt"] = terminal.echoes()
        program = terminal.foreground()
        os.kill(program, sig)
        terminal.wait("stop", lambda: state(program) == "T")
        report["echo_stopped"] = terminal.echoes()
        os.kill(program, signal.SIGCONT)
        terminal.wait("continue", terminal.quiet_prompts(2))
        report["echo_continued"] = terminal.echoes()
        terminal.type(typed + b"\n")
    except Hung as hung:
        report["hung"] = str(hung)
        if program is not None:
            os.kill(program, signal.SIGKILL)
    ended = b""
    deadline = time.monotonic() + GUARD_SECONDS
    while not ended.endswith(b"\n") and time.monotonic() < deadline:
        terminal.pump()
        if select.select([pids_read], [], [], 0.05)[0]:
            chunk = os.read(pids_read, 64)
            if not chunk:
                break
            ended += chunk
    os.waitpid(leader, 0)
    if not ended.endswith(b"\n"):
        report.setdefault("hung", "end")
    else:
        status = int(ended.split()[1])
        report["exit"] = os.WEXITSTATUS(status) if os.WIFEXITED(status) else -1
        report["signal"] = os.WTERMSIG(status) if os.WIFSIGNALED(status) else 0
    report["prompts"] = terminal.shown.count(PROMPT)
    report["typed_shown"] = 1 if typed in terminal.shown else 0


def pending_signals(pid):
    """Whether a signal sent to `pid` is still to be taken (SigPnd, ShdPnd
    of /proc/PID/status); None once the process is gone."""
    try:
        with open("/proc/%d/status" % pid) as handle:
            lines = handle.read().splitlines()
    except FileNotFoundError:
        return None
    masks = [line.split()[1] for line in lines if line.startswith(("SigPnd:", "ShdPnd:"))]
    return any(int(mask, 16) for mask in masks)


def signals_apart(pid, first, second, seconds):
    """Sends `first`, then `second` once `seconds` have passed."""
    os.kill(pid, first)
    until = time.perf_counter() + seconds
    while time.perf_counter() < until:
        pass
    os.kill(pid, second)


def run_burst(rounds, typed, argv, report):
    """The rounds of "burst" over a program started as by run_session."""
    terminal = Terminal()
    leader = os.fork()
    if leader == 0:
        try:
            on_terminal(terminal)
            program = os.fork()
            if program == 0:
                exec_as_foreground_job(terminal, argv)
            _, status = os.waitpid(program, 0)
            os._exit(os.WEXITSTATUS(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status))
        finally:
            os._exit(127)
    report.update(rounds=0, left_stopped=0, not_stopped=0)
    program = None
    try:
        terminal.wait("prompt", terminal.quiet_prompts(1))
        program = terminal.foreground()

        def stopped():
            return state(program) == "T"

        def waiting():
            """At the prompt shown again, with every signal sent taken."""
            prompts = terminal.shown.count(PROMPT)
            return (prompts > shown and not terminal.echoes() and state(program) == "S" and
                    pending_signals(program) is False)

        shown = 0
        terminal.wait("first wait", waiting)
        for round_ in range(rounds):
            shown = terminal.shown.count(PROMPT)
            apart = (round_ % 21) * 0.00001
            continue_first = round_ % 10 == 9
            if continue_first:
                signals_apart(program, signal.SIGCONT, signal.SIGTSTP, apart)
            else:
                signals_apart(program, signal.SIGTSTP, signal.SIGCONT, apart)
            # Every signal has been sent: the program either stops for good
            # or comes back to the prompt with none left to take.
            terminal.wait("round %d" % round_, lambda: stopped() or waiting(), LOOK_SECONDS)
            if stopped() != continue_first:
                report["not_stopped" if continue_first else "left_stopped"] += 1
            if stopped():
                shown = terminal.shown.count(PROMPT)
                os.kill(program, signal.SIGCONT)
                terminal.wait("continued after round %d" % round_, waiting, LOOK_SECONDS)
            report["rounds"] += 1
        terminal.type(typed + b"\n")
    except Hung as hung:
        report["hung"] = str(hung)
        if program is not None:
            os.kill(program, signal.SIGKILL)
    deadline = time.monotonic() + GUARD_SECONDS
    status = None
    while status is None and time.monotonic() < deadline:
        terminal.pump()
        done, code = os.waitpid(leader, os.WNOHANG)
        if done:
            status = os.WEXITSTATUS(code)
    if status is None:
        report.setdefault("hung", "end")
        os.kill(leader, signal.SIGKILL)
        os.waitpid(leader, 0)
    else:
        report["exit"] = status if status < 128 else -1
        report["signal"] = status - 128 if status >= 128 else 0
    report["prompts"] = terminal.shown.count(PROMPT)
    report["typed_shown"] = 1 if typed in terminal.shown else 0


def main():
    args = sys.argv[1:]
    split = args.index("--")
    options, argv = args[:split], args[split + 1:]
    report = {}
    if options[0] == "shell":
        run_shell(options[1], options[2].encode(), argv, report)
    elif options[0] == "burst":
        run_burst(int(options[1]), options[2].encode(), argv, report)
    else:
        run_session(getattr(signal, options[1]), options[2].encode(), argv, report)
    for name, value in report.items():
        print("%s=%s" % (name, value))


if __name__ == "__main__":
    main()

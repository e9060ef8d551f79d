"""What the kernel says of a process, for the helpers that stop, continue
and signal trelvane_export in its black-box tests."""


def state(pid):
    """The state letter of /proc/PID/stat (R, S, T, Z, ...); None once the
    process is gone. The name in parentheses may hold blanks and ')', so
    the fields are read after its last ')'."""
    try:
        with open("/proc/%d/stat" % pid) as handle:
            return handle.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, IndexError):
        return None

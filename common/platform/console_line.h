// One line typed at the console, optionally without echo: the password
// prompt's access to the terminal.
//
// The prompt is written to, and the line read from, the controlling terminal
// (/dev/tty, opened so that it never becomes the controlling terminal of a
// process that has none). Standard error and standard input are used
// instead when the terminal cannot be opened for both reading and writing
// (no controlling terminal, no /dev/tty; nothing is created in its place),
// when what opens is not a terminal (a file or a FIFO of that name, which
// is not read), or when the environment variable OSTYPE is "msys" (read
// with secure_getenv, so a set-user-id run ignores it).
//
// With echo off, the terminal that is read (the tty, or standard input when
// that is a terminal) has ECHO cleared for the read and is left as it was
// found whatever signal comes meanwhile (every one that stops or ends a
// process, bar SIGKILL and SIGSTOP; one that the process ignores stays
// ignored): the mode is restored and the unread input dropped, then the
// signal takes its course. A process stopped that way (SIGTSTP, SIGTTIN,
// SIGTTOU) turns the echo off again as it is continued, writes the prompt
// again and reads the line anew; one ended that way ends by that signal.
// SIGSTOP cannot be caught: the terminal keeps the prompt's mode while the
// process is stopped, unless its shell puts back its own. A continue cancels
// the stops that came before it and have not stopped the process yet, as
// the kernel drops a pending stop; one that comes after it stops the
// process. Any continue (SIGCONT, after any stop or none) likewise starts
// the line anew after the prompt: the input typed before it is dropped, at
// most the line being typed, never a line typed after. In the foreground the
// continue's handler turns the echo off before anything else runs, and the
// echo stays off until the line is read: no byte typed after the continue
// is echoed
// (a terminal that echoes while the process is stopped, in the mode that a
// caught stop or a shell put back, does so until the process runs again).
// A process that blocks SIGCONT is continued all the same: the prompt takes
// the continue while it waits for the line, though SIGCONT stays blocked
// for the caller.
// The mode of the terminal as found is put back once the line is read,
// never the prompt's own. A process continued in the background leaves the terminal alone and
// is stopped by it (SIGTTOU) until brought back to the foreground (unless
// it ignores or blocks SIGTTOU, which the terminal then lets set its mode;
// the input typed for the job in the foreground is left to that job).
// A debugger's stop that sends no signal (ptrace) is not seen: gdb, for one,
// puts the program's own terminal mode back as it resumes it.
#ifndef OXLEN_COMMON_PLATFORM_CONSOLE_LINE_H
#define OXLEN_COMMON_PLATFORM_CONSOLE_LINE_H

#include <cstddef>
#include <string>

namespace oxlen {
namespace platform {

struct ConsoleLine {
    // At most maxLength bytes of the line, without the line break, and
    // ending before the first NUL; the rest of the line is read and dropped.
    // The line ends at its line break or at the end of the input, and no
    // byte after it is read (the lines after it stay in standard input).
    std::string text;
    // Nothing could be read: the input had ended (or failed) before the line.
    bool inputEnded = false;
};

// Writes `prompt` (when not null, no line break added, flushed), reads one
// line. With echo false a line break is written after the input, since the
// user's Enter was not shown.
ConsoleLine readConsoleLine(const char* prompt, std::size_t maxLength, bool echo);

} // namespace platform
} // namespace oxlen

#endif // OXLEN_COMMON_PLATFORM_CONSOLE_LINE_H

// One line typed at the console, optionally without echo: the password
// prompt's access to the terminal.
//
// The prompt is written to, and the line read from, the controlling terminal
// (/dev/tty). Standard error and standard input are used instead when the
// terminal cannot be opened for both reading and writing (no controlling
// terminal, no /dev/tty; nothing is created in its place), when what opens
// is not a terminal (a file or a FIFO of that name, which is not read), or
// when the environment variable OSTYPE is "msys" (read with secure_getenv,
// so a set-user-id run ignores it). With echo off, the terminal that is
// read (the tty, or standard input when that is a terminal) has ECHO cleared
// for the read and restored afterwards, also when SIGINT or SIGTERM arrives
// meanwhile (the mode is restored, then the signal takes its default course).
#ifndef OXLEN_COMMON_PLATFORM_CONSOLE_LINE_H
#define OXLEN_COMMON_PLATFORM_CONSOLE_LINE_H

#include <cstddef>
#include <string>

namespace oxlen {
namespace platform {

struct ConsoleLine {
    // At most maxLength bytes, without the line break; the rest of a longer
    // line is read and dropped.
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

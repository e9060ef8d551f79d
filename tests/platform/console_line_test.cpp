// The prompt's line from standard input: each call takes one line and reads
// no byte past it, so the lines after it stay in the input for the next
// prompt and no stream buffer ever holds a copy of them. A pipe on
// descriptor 0, read directly after the prompts, shows what is left.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "common/platform/console_line.h"

namespace oxlen {
namespace platform {
namespace {

// In the death test's child: standard input becomes a pipe holding `input`,
// and OSTYPE=msys keeps a terminal of the run out of it. Exits 0 when two
// prompts (of at most 64 bytes) give `first` and "next" and the descriptor
// still holds `rest`.
void readTwoLinesThenTheDescriptor(const std::string& input, const std::string& first,
                                   const std::string& rest) {
    int fds[2];
    if (pipe(fds) != 0 ||
        write(fds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        std::fputs("no pipe\n", stderr);
        std::_Exit(2);
    }
    close(fds[1]);
    dup2(fds[0], 0);
    close(fds[0]);
    setenv("OSTYPE", "msys", 1);

    ConsoleLine one = readConsoleLine(nullptr, 64, true);
    ConsoleLine two = readConsoleLine(nullptr, 64, true);
    std::string left;
    char chunk[64];
    ssize_t n;
    while ((n = read(0, chunk, sizeof chunk)) > 0) left.append(chunk, static_cast<size_t>(n));
    if (one.text != first || two.text != "next" || left != rest) {
        std::fprintf(stderr, "lines \"%s\" \"%s\", left unread \"%s\"\n", one.text.c_str(),
                     two.text.c_str(), left.c_str());
        std::_Exit(1);
    }
    std::_Exit(0);
}

TEST(ConsoleLineTest, StandardInputIsReadNoFurtherThanTheLine) {
    struct Case {
        std::string input;
        std::string first;
        std::string rest;
    } cases[] = {
        {"secret\nnext\nlast\n", "secret", "last\n"},
        // The part of a line beyond the limit is dropped up to its end, and
        // no further.
        {std::string(200, 'x') + "\nnext\nlast", std::string(64, 'x'), "last"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EXIT(readTwoLinesThenTheDescriptor(c.input, c.first, c.rest),
                    testing::ExitedWithCode(0), "");
    }
}

} // namespace
} // namespace platform
} // namespace oxlen

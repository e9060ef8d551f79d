/*
 * Checks the program-information helpers: the exit-code table built for one program name, its
 * messages, help block and version line, the line printer, the exit routine's stderr output and
 * status, and the runtime random generator's output.
 */
#include "common/clientutils/program_info.h"

#include <sstream>

#include <gtest/gtest.h>

#include "common/platform/crt_random.h"

namespace oxlen {
namespace clientutils {
namespace {

TEST(ProgramInfo, ExitCodeTextsAndHelpBlock) {
    ProgramInfo info = exitCodeTable("trelvane_export");
    EXPECT_EQ(String("trelvane_export"), programName(info));
    EXPECT_EQ(String("An internal error to trelvane_export was detected."),
              exitCodeMessage(info, 2));
    // Codes with no message give an empty String instead of failing: 1, which the help block
    // skips, and 7, which is past its end.
    EXPECT_EQ(String(), exitCodeMessage(info, 1));
    EXPECT_EQ(String(), exitCodeMessage(info, 7));
    EXPECT_EQ(String("Exit status:\n\n\tThe following exit values shall be returned:\n\n\t"
                     "0\ttrelvane_export terminated successfully.\n\t"
                     "2\tAn internal error to trelvane_export was detected.\n\t"
                     "3\tAnother error was detected.\n\t"
                     "4\tFailed to establish a connection to Trelvane.\n\t"
                     "5\tAn error was detected while communicating with Trelvane.\n\t"
                     "6\tMalformed input data detected.\n\t"),
              exitStatusHelpText(info));
    EXPECT_EQ(String("trelvane_export 07.00.00.00( revision number : 63672 )\n"),
              versionText(info));
}

TEST(ProgramInfo, PrintLineWritesBytesAndOptionalLineBreak) {
    std::ostringstream os;
    // The explicit length keeps the embedded NUL, so all three bytes reach the stream; false adds
    // no line break, so "c" follows directly.
    printLine(String("a\0b", 3), false, os);
    printLine("c", true, os);
    EXPECT_EQ(std::string("a\0bc\n", 5), os.str());
}

TEST(ExitWithMessageDeathTest, WritesMessageAndCodeLine) {
    EXPECT_EXIT(exitWithMessage(0, ""), testing::ExitedWithCode(0), "^$");
    EXPECT_EXIT(exitWithMessage(5, ""), testing::ExitedWithCode(5), "^Exit code: 5\n$");
    // A message that already ends in a line break still gets a blank line before the code line;
    // code 0 prints no code line, and a message without a break gains one.
    EXPECT_EXIT(exitWithMessage(3, "text\n"), testing::ExitedWithCode(3),
                "^text\n\nExit code: 3\n$");
    EXPECT_EXIT(exitWithMessage(0, "done"), testing::ExitedWithCode(0), "^done\n$");
}

TEST(CrtRandom, SequenceOfTheUnseededRuntime) {
    platform::CrtRandom r;
    // A freshly constructed generator must yield exactly these ten values in this order.
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
    for (int value : expected) EXPECT_EQ(value, r.next());
}

} // namespace
} // namespace clientutils
} // namespace oxlen

// What a client tool says about itself when it ends: its name, the texts of
// its exit codes, the "Exit status:" block of its help and its version
// banner; and the one routine through which every run ends.
//
// Exit codes: 0 success, 2 internal error, 3 other error (database, I/O,
// invalid input), 4 connection not established, 5 error while communicating,
// 6 malformed input data. There is no code 1.
#ifndef OXLEN_COMMON_CLIENTUTILS_PROGRAM_INFO_H
#define OXLEN_COMMON_CLIENTUTILS_PROGRAM_INFO_H

#include <ostream>

#include "common/base/hash_map.h"
#include "common/base/ptr.h"
#include "common/base/string.h"

namespace oxlen {
namespace clientutils {

class ProgramInfo {
public:
    ProgramInfo(const String& programName, const Ptr<HashMap<int, String>>& exitCodes)
        : programName_(programName), exitCodes_(exitCodes) {}

    const String& programName() const { return programName_; }
    const Ptr<HashMap<int, String>>& exitCodes() const { return exitCodes_; }

private:
    String programName_;
    Ptr<HashMap<int, String>> exitCodes_;
};

// The program information with the six exit-code texts of the program.
ProgramInfo exitCodeTable(const String& programName);

String programName(const ProgramInfo& info);

// The text of an exit code; empty for a code without one.
String exitCodeMessage(const ProgramInfo& info, int code);

// "Exit status:", the tab-indented lead-in, one line per code in ascending
// order ("\t<code>\t<text>") and a last line holding only a tab.
String exitStatusHelpText(const ProgramInfo& info);

// "<name> 07.00.00.00( revision number : 63672 )" and a line break.
String versionText(const ProgramInfo& info);

// Writes the message (when not empty) and a line break to standard error,
// then "Exit code: <code>" when the code is not 0, flushes both standard
// streams and ends the process with `code`.
[[noreturn]] void exitWithMessage(int code, const String& message);

// Writes the text; with `newline` a line break too. Flushes the stream.
void printLine(const String& text, bool newline, std::ostream& stream);

} // namespace clientutils
} // namespace oxlen

#endif // OXLEN_COMMON_CLIENTUTILS_PROGRAM_INFO_H

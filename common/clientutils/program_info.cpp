/*
 * Builds the exit-code table and the help and version texts of a client tool from its ProgramInfo,
 * and ends the process through exitWithMessage. exitCodeTable fills the code-to-text map that
 * exitCodeMessage looks up and exitStatusHelpText walks; the other routines use only the program
 * name or the stream they are given.
 */
#include "common/clientutils/program_info.h"

#include <cstdlib>
#include <iostream>

namespace oxlen {
namespace clientutils {
namespace {

const char* const kVersion = "07.00.00.00";
const char* const kRevision = "63672";

} // namespace

ProgramInfo exitCodeTable(const String& programName) {
    Ptr<HashMap<int, String>> codes(new HashMap<int, String>(100));
    codes->insert(std::pair<const int, String>(0, programName + " terminated successfully."));
    codes->insert(
        std::pair<const int, String>(2, "An internal error to " + programName + " was detected."));
    codes->insert(std::pair<const int, String>(3, String("Another error was detected.")));
    codes->insert(
        std::pair<const int, String>(4, String("Failed to establish a connection to Trelvane.")));
    codes->insert(std::pair<const int, String>(
        5, String("An error was detected while communicating with Trelvane.")));
    codes->insert(std::pair<const int, String>(6, String("Malformed input data detected.")));
    return ProgramInfo(programName, codes);
}

String programName(const ProgramInfo& info) { return info.programName(); }

String exitCodeMessage(const ProgramInfo& info, int code) {
    // findValue gives an iterator that is already done when the code has no entry, so code 1, for
    // example, yields the empty text.
    Ptr<IteratorImpl<String>> it = info.exitCodes()->findValue(code);
    return it->done() ? String() : *it->value();
}

String exitStatusHelpText(const ProgramInfo& info) {
    String text("Exit status:\n\n\tThe following exit values shall be returned:\n\n\t");
    for (HashMap<int, String>::const_iterator it = info.exitCodes()->begin();
         it != info.exitCodes()->end(); ++it) {
        // Each entry adds "<code>\t<text>\n\t", so the finished text ends with a lone tab after
        // the last code's line.
        text += String(static_cast<int64>(it->first)) + "\t" + it->second + "\n\t";
    }
    return text;
}

String versionText(const ProgramInfo& info) {
    return info.programName() + " " + kVersion + "( revision number : " + kRevision + " )\n";
}

void exitWithMessage(int code, const String& message) {
    if (!message.empty()) {
        std::cerr << message << '\n';
        std::cerr.flush();
    }
    // Code 0 prints no "Exit code:" line, so a successful run with an empty message writes nothing
    // to standard error.
    if (code != 0) {
        std::cerr << "Exit code: " << code << '\n';
        std::cerr.flush();
    }
    // Both streams are flushed before std::exit, so nothing written earlier is still pending when
    // the process ends.
    std::cout.flush();
    std::cerr.flush();
    std::exit(code);
}

void printLine(const String& text, bool newline, std::ostream& stream) {
    // write() takes the bytes by length, so a text that holds a NUL byte is still written whole.
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (newline) {
        stream << '\n';
        stream.flush();
    }
    stream.flush();
}

} // namespace clientutils
} // namespace oxlen

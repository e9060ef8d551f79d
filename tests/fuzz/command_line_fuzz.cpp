// libFuzzer entry: arbitrary bytes as the arguments of trelvane_export.
//
// Input: the arguments after the program name, separated by NUL bytes (an
// argument can hold none). parseCommandLine reads them into a fresh state,
// then checkCredentialsAndEntries checks the result, as the main sequence
// does. Refusals are InvalidInput; nothing else may escape, crash or trip an
// assertion.
//
// --help and --version end the process through exitWithMessage with status
// 0. This program is linked with --wrap=exit: while a parse runs, exit()
// records the status and throws instead of ending the fuzzer (the parser
// then turns the throw into its "malformed" refusal, which is ignored). A
// parse that asks to exit with any status but 0 is a bug. Standard error,
// where the help texts, warnings and notes go, is silenced.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "clients/export/command_line.h"
#include "common/base/exceptions.h"

extern "C" [[noreturn]] void __real_exit(int status);

namespace {

bool parsing = false;
int exitStatus = -1;

struct ExitRequested {};

class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

} // namespace

extern "C" [[noreturn]] void __wrap_exit(int status) {
    if (!parsing) __real_exit(status);
    exitStatus = status;
    throw ExitRequested();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static NullBuffer silent;
    static std::streambuf* const ready = std::cerr.rdbuf(&silent);
    (void)ready;

    std::vector<std::string> args;
    const char* const text = reinterpret_cast<const char*>(data);
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || text[i] == '\0') {
            if (i > start || i < size) args.emplace_back(text + start, i - start);
            start = i + 1;
        }
    }
    std::vector<const char*> argv{"trelvane_export"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());

    oxlen::ExportState state;
    state.exportList =
        oxlen::Ptr<oxlen::Vector<oxlen::ExportEntry>>(new oxlen::Vector<oxlen::ExportEntry>());
    oxlen::setDefaultSettings(state.settings);
    exitStatus = -1;
    parsing = true;
    try {
        oxlen::parseCommandLine(state, static_cast<int>(argv.size()), argv.data());
        parsing = false;
        oxlen::checkCredentialsAndEntries(state);
    } catch (const oxlen::InvalidInput&) {
    } catch (const ExitRequested&) {}
    parsing = false;
    if (exitStatus != -1 && exitStatus != 0) std::abort();
    for (const oxlen::ExportEntry& entry : *state.exportList) {
        if (entry.table.empty() || entry.fileprefix.empty()) std::abort();
    }
    return 0;
}

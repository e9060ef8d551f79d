// The main sequence of trelvane_export: defaults, command line, map file,
// TLS and single-sign-on contexts, checks, password prompt, node choice,
// login, the session parameter, the tables with their scripts, the summary.
// Every run ends in clientutils::exitWithMessage with a classified exit code:
// 0 success, 5 network failure, 3 database, I/O or input error, 2 anything
// else.
#ifndef OXLEN_CLIENTS_EXPORT_EXPORT_MAIN_H
#define OXLEN_CLIENTS_EXPORT_EXPORT_MAIN_H

namespace oxlen {

[[noreturn]] void runExport(int argc, const char* const argv[]);

} // namespace oxlen

#endif // OXLEN_CLIENTS_EXPORT_EXPORT_MAIN_H

// What the program writes to standard error in the TLS tests: a table
// exported through the queen, a queen whose connection fails, and the note
// of --ssl-encrypt-reads.
#ifndef OXLEN_TESTS_EXPORT_EXPORT_TLS_TEXTS_H
#define OXLEN_TESTS_EXPORT_EXPORT_TLS_TEXTS_H

namespace oxlen {
namespace exporttest {

// The 16 rows of copy_escapes exported through the queen.
const char* const kExported =
    "Exporting tuples using node '127.0.0.1'.\n"
    "16 tuples were successfully exported from table 'copy_escapes'.\n";

// A queen whose connection fails: the node choice's login is refused, then
// the export's own.
const char* const kRefused =
    "Failed to connect to the queen database or to retrieve loader information. Will use the "
    "queen node.\nExporting tuples using node '127.0.0.1'.\nCould not connect to database "
    "'dunmere' on loader '127.0.0.1'. Is the database correct and the loader IP for this node "
    "configured correctly?\nExit code: 5\n";

const char* const kEncryptReadsNote =
    "NOTE: --ssl-encrypt-reads requires secure writes to be enabled on the server\n";

} // namespace exporttest
} // namespace oxlen

#endif // OXLEN_TESTS_EXPORT_EXPORT_TLS_TEXTS_H

// SQL the tool sends besides the COPY statements: the begin and end scripts
// of each table (one command per line) and the probe of the session
// parameter enable_copy_null_backslash_escapes.
#ifndef OXLEN_CLIENTS_EXPORT_SCRIPTS_H
#define OXLEN_CLIENTS_EXPORT_SCRIPTS_H

#include "clients/muleclient/mule_connection.h"
#include "common/base/ptr.h"
#include "common/base/string.h"
#include "common/base/vector.h"

namespace oxlen {

// The comment in front of every statement the tool composes itself for node
// discovery and the parameter probe.
extern const String statementPrefix; // "/* NOVXL */"

// Runs the lines in order, empty ones included (a blank line of a file is an
// empty statement, so that the number in a message is the file's line
// number). The first failing line ends the run: NetworkException for an
// error of the data class (22, 23, 42601) or the connection class (08),
// DatabaseException for any other, with the text
// "<fileName>:<n>: Failed to execute command: '<line>'" (without
// "<fileName>:<n>: " when fileName is empty) and, when the server gave one,
// "\nERROR:  <its text>\n". The line is shown through maskSqlText
// (common/wallet/sql_text_mask.h), the server's text through
// shownServerText (below) with the line hidden or not. A line
// that would start a COPY IN or COPY OUT (scriptLineCopyMode below) refuses
// the whole script before any line is sent: InvalidInput "ERROR:
// <fileName>:<n>: COPY cannot run in a begin or end script: '<line>'" (the
// first such line; place as above, the line through maskSqlText).
void executeScript(const Ptr<Vector<String>>& lines,
                   const Ptr<muleclient::MuleConnection>& connection, const String& fileName);

// The server's text about a failed statement (`result` holds an error) as
// a message shows it, `statementHidden` when the message hides the statement
// (a script line, a table that is no table name). Of a hidden statement's text
// only the mask (sqlTextMask) is shown, as the text may quote the statement,
// but for the wallet's own failure text (MuleQueryResult::walletFailure),
// which stays whole when the reference it names is one literal
// (WalletFailure::Reference). That text is the mask alone, the statement
// hidden or not, when the reference runs on into the rest of the statement
// (WalletFailure::RunOnReference). An empty text stays empty.
String shownServerText(const muleclient::MuleQueryResult& result, bool statementHidden);

// How a script line would run, by every statement of it: the mode of the
// first statement that is a COPY with the client, NoCopy when there is none.
// Such a statement has COPY as its first word (also after opening
// parentheses, also right before one), then as its direction (the first TO
// or FROM outside parentheses that is no part of a name after a dot) TO or
// FROM followed by STDIN or STDOUT: CopyOut after TO, CopyIn after FROM,
// whichever of STDIN and STDOUT follows (PostgreSQL takes both alike). A
// statement that MuleInterface::detectCopyMode takes for a COPY (COPY ...
// FROM STDIN and COPY ... TO STDOUT, also inside a query in parentheses, and
// INSTALL ... FILE ..., each also after an opening parenthesis) counts too,
// with its mode where the first rule finds none. Words are whole words, as the
// server's lexer splits them, in any letter case. Statements end at
// semicolons outside literals, quoted names and comments; those three are
// read as maskQuotedSql reads them, so a COPY inside one is no statement.
// The line is read twice, with plain literals as written and with their
// backslashes as escapes (an earlier line may have turned
// standard_conforming_strings off); a COPY in either reading counts. A line
// with a byte from 0x81 up (an earlier line may have set a client encoding
// whose conversion moves where literals end) also counts when its words,
// with nothing masked, hold COPY, then TO or FROM, then STDIN or STDOUT, in
// that order: the mode of the last direction before that word. Last, the
// mode that detectCopyMode gives the whole line, as the session classifies
// what it sends (COPY t TO '/f'; SET search_path TO stdout is CopyOut
// there).
mule::MuleInterface::CopyMode scriptLineCopyMode(const String& line);

// Whether the server knows the parameter: "/* NOVXL */SHOW
// enable_copy_null_backslash_escapes;" succeeds. After a refusal "ABORT;" and
// "BEGIN;" are sent (DatabaseException when either is refused).
bool supportsNullBackslashEscapes(const Ptr<muleclient::MuleConnection>& connection);

} // namespace oxlen

#endif // OXLEN_CLIENTS_EXPORT_SCRIPTS_H

// Option values that name tables and columns: outer quotes, white space and
// the syntax of table names, column lists and identifiers, checked with a
// small tokenizer. Every refusal is InvalidInput with a text that begins
// "ERROR: ". Nothing here writes to the console or keeps state.
#ifndef OXLEN_COMMON_CLIENTUTILS_IDENTIFIERS_H
#define OXLEN_COMMON_CLIENTUTILS_IDENTIFIERS_H

#include <functional>

#include "common/base/list.h"
#include "common/base/ptr.h"
#include "common/base/string.h"

namespace oxlen {
namespace clientutils {

// Without one pair of equal outer quotes (single or double) when the value
// has them, with `stripped` telling whether it had; otherwise unchanged.
String stripQuotes(const String& value, bool& stripped);

// The identifiers of `text` joined by `separator` ('.' or ','), each with
// any blanks before it and before each separator: plain identifiers (a
// letter, an underscore or a byte from 0x80 to 0xFF, then those or digits)
// as written, double-quoted ones (at least one character, a double quote
// written twice) with their quotes. Empty for a blank text, null for a
// syntax error. Takes time linear in the text's length.
Ptr<List<String>> tokenizeIdentifiers(const String& text, char separator);

// A table as a message shows it. A table name ([schema.]name: one or two
// identifiers as tokenizeIdentifiers reads them, joined by a dot) is shown as
// written, also one that holds the rule's words (auth.password_history).
// Anything else is a piece of SQL (COPY takes "(SELECT ...)" in a table's
// place, after blanks and comments, and a map file's table goes into the
// statement as written), and may carry a secret as any statement may (a
// dblink connection string, a URI with its password): it is shown through
// maskSqlText (common/wallet/sql_text_mask.h).
String shownTable(const String& table);

// Whether `table` is a table name as shownTable reads it.
bool isTableName(const String& table);

// Whether shownTable hides `table`: it is no table name, and the rule hides
// it. The server's text about such a table's COPY may quote it, so it is not
// shown either.
bool tableIsHidden(const String& table);

// Checks of a table name ([schema.]name), a column list and a one-part
// identifier. Each returns the value trimmed of white space at both ends, or
// throws "ERROR: Invalid syntax for table name: " / "... for column list: " /
// "... for <label>: " followed by the value (a table through shownTable).
String validateTableName(const String& value);
String validateColumnList(const String& value);
String validateIdentifier(const String& value, const String& label);

// The same checks, retried on the value without its outer quotes when the
// first check fails; the retry's failure names the inner text.
String normalizeTableName(const String& value);
String normalizeColumnList(const String& value);
String normalizeIdentifier(const String& value, const String& label);

// Runs `check` on the value; when it fails in any way and the value has outer
// quotes, runs it on the inner text, whose failure then stands.
String retryWithoutQuotes(const String& value, const std::function<String(const String&)>& check);

// White space: blank, tab, line feed, vertical tab, form feed, carriage
// return.
bool isWhiteSpace(char c);

// White space removed from both ends.
String trimWhiteSpace(const String& value);

} // namespace clientutils
} // namespace oxlen

#endif // OXLEN_COMMON_CLIENTUTILS_IDENTIFIERS_H

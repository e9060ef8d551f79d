#include "clients/export/scripts.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/base/exceptions.h"
#include "common/mule/mule_interface.h"
#include "common/mule/sql_quote_mask.h"
#include "common/wallet/secret_string.h"
#include "common/wallet/sql_text_mask.h"

namespace oxlen {

const String statementPrefix("/* NOVXL */");

namespace {

// "<fileName>:<n>: ", or nothing without a file name.
String linePlace(const String& fileName, size_t index) {
    if (fileName.empty()) return String();
    return fileName + ":" + String(static_cast<uint64>(index + 1)) + ": ";
}

// Every reading of a script line gives texts of its own (the masked line,
// its statements, their words), and where a reading takes a literal for SQL
// it holds what the literal held, a password among it: each such text is
// wiped before it is freed.
struct WipedOnExit {
    std::string& text;
    ~WipedOnExit() { SecretString::wipe(text); }
};

// The words and punctuation of a masked statement, words in lower case
// (ASCII letters only, as the server folds keywords): a word is a run of
// word bytes, any other byte but a blank is a token of its own. Wiped with
// the object.
struct Tokens {
    std::vector<std::string> all;
    explicit Tokens(const std::string& masked);
    ~Tokens() {
        for (std::string& token : all) SecretString::wipe(token);
    }
};

Tokens::Tokens(const std::string& masked) {
    size_t i = 0;
    while (i < masked.size()) {
        const unsigned char c = static_cast<unsigned char>(masked[i]);
        if (!mule::isSqlWordByte(c)) {
            // A blank: space, tab, line feed, vertical tab, form feed, return.
            const bool blank = c == ' ' || (c >= '\t' && c <= '\r');
            if (!blank) all.emplace_back(1, masked[i]);
            ++i;
            continue;
        }
        const size_t begin = i;
        while (i < masked.size() && mule::isSqlWordByte(static_cast<unsigned char>(masked[i]))) ++i;
        // Made in place: a copy would be freed with the word in it.
        all.emplace_back(masked, begin, i - begin);
        for (char& b : all.back()) {
            if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        }
    }
}

// A masked statement that PostgreSQL runs as a COPY with the client: COPY
// as its first word (after opening parentheses too), then its direction, TO
// or FROM, followed by STDIN or STDOUT. The grammar takes either of the last
// two words after either direction, so TO STDIN sends rows as TO STDOUT
// does; the direction alone gives the mode. The direction is the first TO or
// FROM outside parentheses: before it come only the name, a column list or a
// query in parentheses, and in the name the words stand unquoted only after
// a dot (COPY s.to TO STDIN). A later pair belongs to a WHERE condition
// ("a IS DISTINCT FROM stdout" names a column) and is no direction.
mule::MuleInterface::CopyMode clientCopyMode(const std::string& masked) {
    const Tokens words(masked);
    const std::vector<std::string>& tokens = words.all;
    size_t k = 0;
    while (k < tokens.size() && tokens[k] == "(") ++k;
    if (k == tokens.size() || tokens[k] != "copy") return mule::MuleInterface::NoCopy;
    int64 depth = 0;
    for (++k; k < tokens.size(); ++k) {
        const std::string& token = tokens[k];
        if (token == "(") {
            ++depth;
        } else if (token == ")") {
            --depth;
        } else if (depth <= 0 && (token == "to" || token == "from")) {
            const std::string next = k + 1 < tokens.size() ? tokens[k + 1] : std::string();
            if (next == "stdin" || next == "stdout")
                return token == "to" ? mule::MuleInterface::CopyOut : mule::MuleInterface::CopyIn;
            // A part of the name goes on with the direction, a column list
            // or a further part; a masked quoted name leaves only its dot
            // before the direction ("s"."t" TO '/f').
            const bool namePart = tokens[k - 1] == "." &&
                                  (next == "to" || next == "from" || next == "(" || next == ".");
            if (!namePart) return mule::MuleInterface::NoCopy;
        }
    }
    return mule::MuleInterface::NoCopy;
}

// The mode of the first statement of `masked` (a line with its literals,
// quoted names and comments blanked) that is a COPY with the client.
mule::MuleInterface::CopyMode maskedLineCopyMode(const std::string& masked) {
    size_t start = 0;
    for (;;) {
        const size_t semicolon = masked.find(';', start);
        const size_t end = semicolon == std::string::npos ? masked.size() : semicolon;
        // Each piece is classified with a semicolon after it, also the last
        // one, which may have none. The classification trims the text it is
        // given, and a literal that ended the piece is a blank here:
        // "INSTALL FILE 'x'" must keep the blank after its FILE.
        String statement;
        statement.reserve(end - start + 1);
        statement.append(masked, start, end - start).push_back(';');
        const WipedOnExit wiped{statement};
        mule::MuleInterface::CopyMode mode = clientCopyMode(statement);
        // What the session itself takes for a COPY (INSTALL FILE among it)
        // is refused too, though PostgreSQL may read it otherwise.
        if (mode == mule::MuleInterface::NoCopy)
            mode = mule::MuleInterface::detectCopyMode(statement);
        if (mode != mule::MuleInterface::NoCopy || semicolon == std::string::npos) return mode;
        start = semicolon + 1;
    }
}

// maskedLineCopyMode of `text` read with standard_conforming_strings on,
// then, where that finds no COPY, off.
mule::MuleInterface::CopyMode maskedLineCopyModeBothWays(const std::string& text) {
    for (const bool plainBackslashes : {false, true}) {
        std::string masked = mule::maskQuotedSql(text, plainBackslashes);
        const WipedOnExit wiped{masked};
        const mule::MuleInterface::CopyMode mode = maskedLineCopyMode(masked);
        if (mode != mule::MuleInterface::NoCopy) return mode;
    }
    return mule::MuleInterface::NoCopy;
}

// Whether the words of `text` hold COPY, then TO or FROM, then STDIN or
// STDOUT, in that order, wherever they stand (in literals and comments
// too): the mode of the last direction before that STDIN or STDOUT, else
// NoCopy.
mule::MuleInterface::CopyMode copyWordsInOrder(const std::string& text) {
    const Tokens words(text);
    bool copy = false;
    mule::MuleInterface::CopyMode direction = mule::MuleInterface::NoCopy;
    for (const std::string& word : words.all) {
        if (word == "copy") {
            copy = true;
        } else if (copy && (word == "to" || word == "from")) {
            direction = word == "to" ? mule::MuleInterface::CopyOut : mule::MuleInterface::CopyIn;
        } else if (direction != mule::MuleInterface::NoCopy &&
                   (word == "stdin" || word == "stdout")) {
            return direction;
        }
    }
    return mule::MuleInterface::NoCopy;
}

// A line that would start a COPY exchange: the script runner fetches each
// line's outcome at once and would read the COPY data as that reply, so
// the whole script is refused before any of it is sent.
void refuseCopyLines(const Vector<String>& lines, const String& fileName) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (scriptLineCopyMode(lines[i]) == mule::MuleInterface::NoCopy) continue;
        throw InvalidInput("ERROR: " + linePlace(fileName, i) +
                           "COPY cannot run in a begin or end script: '" +
                           String(maskSqlText(lines[i])) + "'");
    }
}

} // namespace

mule::MuleInterface::CopyMode scriptLineCopyMode(const String& line) {
    // The server runs every statement of the line, so each is classified,
    // not only the first. Split where the masked text holds a semicolon:
    // there none stands inside a literal, a quoted name or a comment.
    // An earlier line may have turned standard_conforming_strings off, and
    // then a backslash in a plain literal moves where the literal ends: the
    // line is read both ways, and a COPY in either reading counts.
    mule::MuleInterface::CopyMode mode = maskedLineCopyModeBothWays(line);
    if (mode != mule::MuleInterface::NoCopy) return mode;
    // An earlier line may also have set a client encoding, and the server
    // converts the line from it before it reads any of it. Then a 0x5C after
    // a lead byte is no backslash (SJIS, SHIFT_JIS_2004, BIG5, GBK,
    // GB18030), a character may become a backslash (0x815F in
    // SHIFT_JIS_2004), and a dollar quote may close at a tag of other bytes
    // that convert to the same text (SJIS, BIG5, EUC_JP, EUC_TW; in the JIS
    // 2004 encodings, a combined character and its two-character spelling):
    // where literals end is then a matter of conversion tables. So a line
    // with a byte that may lead a character (0x81 up) is refused when its
    // words, read with nothing masked, hold COPY, then TO or FROM, then
    // STDIN or STDOUT: a COPY with the client has those words in that order
    // in every encoding.
    if (std::any_of(line.begin(), line.end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x81; })) {
        mode = copyWordsInOrder(line);
        if (mode != mule::MuleInterface::NoCopy) return mode;
    }
    // The session classifies the whole line it sends, not each statement,
    // and waits for the COPY response of what it takes for a COPY: with
    // "COPY t TO '/f'; SET search_path TO stdout" it would wait for rows
    // that no server sends, after the line has run.
    return mule::MuleInterface::detectCopyMode(line);
}

String shownServerText(const muleclient::MuleQueryResult& result, bool statementHidden) {
    const queen::ClientsErrorState& state = *result.errInfo()->errState();
    // The server's message may quote the statement ("syntax error at or
    // near "s3cret""). Of it not even the first word is shown: a RAISE of
    // the password, or a function given it by the wallet's rewrite, makes
    // the password the message's first word. The wallet's own failure (known
    // by the result, as a server may send its SQL state too) stays whole
    // when the reference it names is one literal: the statement was never
    // sent, and the text names the reference, not a value. A reference that
    // runs on into the rest of the statement is masked whatever the caller
    // hides: a COPY shows its table as written, but its column list may hold
    // the reference, and the text then quotes what follows it.
    using WalletFailure = mule::MuleInterface::WalletFailure;
    const WalletFailure wallet = result.walletFailure();
    const bool quotesStatement = (statementHidden && wallet != WalletFailure::Reference) ||
                                 wallet == WalletFailure::RunOnReference;
    if (quotesStatement && !state.errorMsg().empty()) return String(sqlTextMask);
    return state.errorMsg();
}

void executeScript(const Ptr<Vector<String>>& lines,
                   const Ptr<muleclient::MuleConnection>& connection, const String& fileName) {
    refuseCopyLines(*lines, fileName);
    for (size_t i = 0; i < lines->size(); ++i) {
        const String& line = (*lines)[i];
        Ptr<muleclient::MuleQueryResult> result = connection->execute(line);
        if (!muleclient::MuleConnection::hasError(result->errInfo())) continue;
        // A line that may carry a password is hidden, and so is the
        // server's message about it (shownServerText).
        const bool hidden = sqlTextIsHidden(line);
        String message = linePlace(fileName, i) + "Failed to execute command: '" +
                         (hidden ? String(hiddenSqlText(line)) : line) + "'";
        const String serverText = shownServerText(*result, hidden);
        if (!serverText.empty()) message += "\nERROR:  " + serverText + "\n";
        if (result->isOtherError()) throw DatabaseException(message);
        throw NetworkException(message);
    }
}

bool supportsNullBackslashEscapes(const Ptr<muleclient::MuleConnection>& connection) {
    Ptr<muleclient::MuleQueryResult> result =
        connection->executeQuery(statementPrefix + "SHOW enable_copy_null_backslash_escapes;");
    if (!muleclient::MuleConnection::hasError(result->errInfo())) return true;
    connection->abort();
    connection->begin();
    return false;
}

} // namespace oxlen

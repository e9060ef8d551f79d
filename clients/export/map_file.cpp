#include "clients/export/map_file.h"

#include <algorithm>
#include <memory>

#include <json/json.h>
#include <boost/filesystem/operations.hpp>

#include "common/base/exceptions.h"
#include "common/clientutils/identifiers.h"
#include "common/clientutils/settings.h"
#include "common/platform/file_contents.h"
#include "common/wallet/secret_string.h"

namespace oxlen {
namespace {

// The whole file, every byte of it: the JSON reader judges all of it, so that
// nothing after a stray byte (0xFF, say) can be dropped without a word. A
// file that cannot be opened or read, a folder among them, reads as the
// empty text, which the reader refuses: a read that fails partway, after a
// first part that is a whole JSON value, must not leave that part to be
// taken for the file. The text may hold passwords; the caller wipes it.
String readWholeFile(const String& path) {
    String content;
    const platform::FileContentsResult read =
        platform::readFileContents(path, content, kMapFileLimit);
    if (read.step == platform::FileContentsResult::tooLarge)
        throw InvalidInput("ERROR: Map file is too large (more than 64 MiB).");
    return content;
}

// The reader takes a NUL byte where a token may start for the end of the
// text, so whatever follows one after the value would be dropped without a
// word. Whether the text is still one value, and nothing more, when each NUL
// byte is read as a byte that starts no token; the reader's errors when it
// is not. The values themselves come from the reading of the bytes as they
// are, which keeps a NUL byte inside a string.
// `reader` must accept a key given twice: this reading makes "a<NUL>" and
// "a<0x01>" one key. The reading of the bytes as they are has compared every
// key of the value already, since a NUL where a token may start inside the
// value fails it.
bool parsesWithoutNulEnd(Json::CharReader& reader, const std::string& content,
                         std::string& errors) {
    std::string judged(content);
    const WipedOnScopeExit wiped(judged);
    std::replace(judged.begin(), judged.end(), '\0', '\x01');
    Json::Value ignored;
    return reader.parse(judged.data(), judged.data() + judged.size(), &ignored, &errors);
}

// Truth of a JSON value: false, null, 0, "" and empty containers are false.
bool truthOf(const Json::Value& value) {
    switch (value.type()) {
        case Json::nullValue: return false;
        case Json::booleanValue: return value.asBool();
        case Json::intValue:
        case Json::uintValue:
        case Json::realValue: return value.asDouble() != 0.0;
        case Json::stringValue: return !value.asString().empty();
        default: return value.size() != 0;
    }
}

// A text an entry cannot do without, as written; one that is empty or all
// white space is refused.
String requiredText(const Json::Value& element, const char* key) {
    const String text = clientutils::jsonText(element[key]);
    if (clientutils::trimWhiteSpace(text).empty()) {
        throw InvalidInput(String("ERROR: Each \"exportconfig\" entry of the map file needs a "
                                  "non-empty \"") +
                           key + "\".");
    }
    return text;
}

} // namespace

void readMapFile(ExportState& state, const String& path) {
    boost::system::error_code ignored;
    if (!boost::filesystem::exists(boost::filesystem::path(path), ignored))
        throw InvalidInput("ERROR: Map file does not exist.");
    String content = readWholeFile(path);
    const WipedOnScopeExit wiped(content);

    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["allowTrailingCommas"] = false;
    builder["strictRoot"] = false;
    builder["allowDroppedNullPlaceholders"] = false;
    builder["allowNumericKeys"] = false;
    builder["allowSingleQuotes"] = false;
    // Only white space and comments may follow the value: a second object
    // after the first (two files joined, or one block per table) would
    // otherwise be dropped without a word.
    builder["failIfExtra"] = true;
    // A key given twice, at any level, is refused: the reader would keep the
    // last value and drop the first without a word.
    builder["rejectDupKeys"] = true;
    builder["allowSpecialFloats"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    builder["rejectDupKeys"] = false;
    std::unique_ptr<Json::CharReader> nulReader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    bool parsed = false;
    try {
        parsed = reader->parse(content.data(), content.data() + content.size(), &root, &errors);
        if (parsed && content.find('\0') != std::string::npos)
            parsed = parsesWithoutNulEnd(*nulReader, content, errors);
    } catch (const Json::Exception& e) {
        // The reader throws instead of reporting for some texts (nesting
        // deeper than its stack limit); that is a text it cannot parse all
        // the same. Its message is one line, like an entry of the list.
        errors = std::string(e.what()) + "\n";
    }
    if (!parsed) throw InvalidInput("ERROR: Unable to parse map file:\n" + String(errors));
    if (!root.isObject() && !root.isNull())
        throw InvalidInput("ERROR: Invalid map file :" + path + "\n");

    clientutils::Settings& settings = state.settings;
    const char* const textKeys[] = {"hostname", "dbname", "username", "password", "loader"};
    for (const char* key : textKeys) clientutils::copy_string(settings, root, key);
    if (root.isMember("force-loader")) {
        settings.set("force-loader", truthOf(root["force-loader"]) ? "true" : "false",
                     clientutils::kMapFilePriority);
    }
    for (const NumericSetting& numeric : kNumericSettings)
        clientutils::copy_uint(settings, root, numeric.key, numeric.range);
    clientutils::copy_string(settings, root, "internal-user");
    clientutils::copy_string(settings, root, "internal-password");

    if (!root.isMember("exportconfig")) return;
    if (!state.commandLineEntry.table.empty()) {
        throw InvalidInput(
            "ERROR: Cannot specify a map file with \"exportconfig\" entries when "
            "table name is specified on the command-line.");
    }
    const Json::Value& list = root["exportconfig"];
    if (!list.isArray())
        throw InvalidInput("ERROR: \"exportconfig\" in the map file must be an array of objects.");
    state.multiTable = true;
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        const Json::Value& element = list[i];
        if (!element.isObject()) {
            throw InvalidInput(
                "ERROR: \"exportconfig\" in the map file must be an array of objects.");
        }
        if ((element.isMember("loader") && !element["loader"].isNull()) ||
            (element.isMember("force-loader") && !element["force-loader"].isNull())) {
            state.loaderOptions = true;
        }
        ExportEntry entry;
        // SQL ignores the blanks around a table name; a file name keeps them.
        entry.table = clientutils::trimWhiteSpace(requiredText(element, "table"));
        entry.columns = clientutils::jsonText(element["columns"]);
        entry.fileprefix = requiredText(element, "fileprefix");
        const int maxTuples = element["maxtuplesperfile"].asInt();
        if (maxTuples != 0) entry.maxTuples = maxTuples;
        entry.beginScript = clientutils::jsonText(element["begin-script"]);
        entry.endScript = clientutils::jsonText(element["end-script"]);
        state.exportList->push_back(entry);
    }
}

String mapFileHelpText(const clientutils::ProgramInfo& info) {
    const String name = clientutils::programName(info);
    String text("\nExporting from Multiple Tables");
    text += "\n\n";
    text += " With ";
    text += name;
    text +=
        " you can export from multiple tables in a\n single invocation by passing the "
        "--map-file or -m option.\n All tables are exported within a single database "
        "transaction.\n";
    text +=
        "\n\n 1. Prepare your map file. The map file is a text file containing\n    a set of "
        "logical text blocks, each surrounded by curly braces.\n    Each block represents a "
        "table to be exported. The format is as\n    follows:\n\n";
    static const struct {
        int blanks;
        const char* line;
    } kExample[] = {
        {4, "{"},
        {7, "\"exportconfig\" :"},
        {7, "["},
        {10, "{"},
        {13, "\"table\" : \"exporttable1\","},
        {13, "\"fileprefix\" : \"path/to/dir/file\""},
        {10, "},"},
        {10, "{"},
        {13, "\"table\" : \"exporttable2\","},
        {13, "\"fileprefix\" : \"path/to/dir/prefix\","},
        {13, "\"maxtuplesperfile\" : 100,"},
        {13, "\"columns\" : \"a,b\""},
        {10, "}"},
        {6, "]"},
        {4, "}"},
    };
    for (const auto& line : kExample) text += String(line.blanks, ' ') + line.line + "\n";
    text += "\n";
    text +=
        "    Each block must contain the following required parameters:\n\n    * 'table' "
        "specifies the name of the table to export;\n    * 'fileprefix' specifies the output "
        "file / file prefix to be used.\n\n";
    text +=
        "    Each block can contain the following optional parameters:\n\n    * "
        "'maxtuplesperfile' can be used to decide how many tuples are put\n      in one "
        "output file (this has the effect that multiple output files\n      for a single "
        "table can be produced);\n    * 'columns' is a comma-separated list of the columns "
        "to be exported.";
    text += "\n\n 2. Run ";
    text += name;
    text += ", passing the --map-file or -m option and\n    the name of your map file.\n";
    return text;
}

} // namespace oxlen

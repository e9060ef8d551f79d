// libFuzzer entry: arbitrary bytes as the content of a map file (-m).
//
// Each input is written to one file of this process's temporary directory
// and read with readMapFile, then checked with checkCredentialsAndEntries,
// as the main sequence does. Only what the program means to report is
// caught here: a refusal (InvalidInput), and a value the JSON library cannot
// convert to the type asked for (its Json::LogicError, which the run reports
// as an internal error). Anything else that leaves readMapFile (the reader's
// own Json::RuntimeError among them), a crash or an assertion is a bug, and
// every entry accepted names a table and a file prefix.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include <json/json.h>
#include <boost/filesystem.hpp>

#include "clients/export/command_line.h"
#include "clients/export/map_file.h"
#include "common/base/exceptions.h"

namespace {

using namespace oxlen;

// Removed when the process ends normally.
struct MapFilePath {
    MapFilePath() {
        dir = boost::filesystem::temp_directory_path() /
              boost::filesystem::unique_path("oxlen-mapfuzz-%%%%%%%%");
        boost::filesystem::create_directories(dir);
        path = (dir / "map.json").string();
    }
    ~MapFilePath() {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(dir, ignored);
    }
    boost::filesystem::path dir;
    std::string path;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const MapFilePath file;
    {
        std::ofstream out(file.path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) std::abort();
    }
    ExportState state;
    state.exportList = Ptr<Vector<ExportEntry>>(new Vector<ExportEntry>());
    setDefaultSettings(state.settings);
    try {
        readMapFile(state, String(file.path));
        checkCredentialsAndEntries(state);
    } catch (const InvalidInput&) {
    } catch (const Json::LogicError&) {}
    for (const ExportEntry& entry : *state.exportList) {
        if (entry.table.empty() || entry.fileprefix.empty()) std::abort();
    }
    return 0;
}

// The files a run reads that its user names: the map file, every begin and
// end script of the export list, and with TLS the private key, the
// certificate and the trusted CA file. Also the file that standard input
// reads when the run may prompt for a password (the prompt reads standard
// input when there is no terminal), and the wallet's qvclientdir file
// beside the program, which any wallet reference reads (a file of the
// installation: it counts whether or not the run refers to the wallet). No output of the run may be
// one of them: table rows written over a map file or a script would destroy it, and the run would
// still end in success.
//
// A file is known by its identity (device and inode), not by its spelling,
// so another spelling, a symbolic link or a hard link of an input is the
// input. Only regular files count; a name that reaches none (a missing
// script, /dev/stdin on a pipe) is no input here.
#ifndef OXLEN_CLIENTS_EXPORT_RUN_INPUTS_H
#define OXLEN_CLIENTS_EXPORT_RUN_INPUTS_H

#include <map>

#include "clients/export/export_state.h"
#include "common/base/maybe.h"
#include "common/base/string.h"
#include "common/platform/path_status.h"

namespace oxlen {

class RunInputs {
public:
    // The inputs of a run whose command line and map file have been read.
    static RunInputs of(const ExportState& state);

    // Adds the regular file that `name` reaches, as the input `role` ("map
    // file", "begin script", ...). The first name of a file is kept.
    void add(const String& name, const char* role);

    // Adds the regular file that standard input reads, if it is one.
    void addStandardInput();

    // Throws IoException "Could not open file <output> for writing, error
    // is: this run reads it as its <role> <input name>" when `output` names
    // one of the inputs. The name db::STDOUT_STREAM_NAME stands for the
    // regular file that standard output is redirected to, if any.
    void refuseAsOutput(const String& output) const;

    // refuseAsOutput for the first output of every entry of the list (the
    // prefix, or the first file of a series), before any is written.
    void refuseFirstOutputs(const Vector<ExportEntry>& entries) const;

private:
    struct Input {
        const char* role;
        String name;
    };
    std::map<platform::FileIdentity, Input> files_;
};

// An entry's per-file row limit as the export takes it: none for -1.
Maybe<int64> rowLimitOf(const ExportEntry& entry);

} // namespace oxlen

#endif // OXLEN_CLIENTS_EXPORT_RUN_INPUTS_H

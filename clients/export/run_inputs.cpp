/*
 * Collects the identities of the regular files a run reads, each with a role and the name it was
 * first given, so that an output that would overwrite one of them is refused before anything is
 * written. RunInputs::of fills the map from the state's settings and export list; refuseAsOutput
 * and refuseFirstOutputs look outputs up in it.
 */
#include "clients/export/run_inputs.h"

#include "clients/export/export_mule_connection.h"
#include "common/base/exceptions.h"
#include "common/database/disk_tuple_stream.h"
#include "common/platform/file_descriptor.h"
#include "common/wallet/wallet_install_dir.h"

namespace oxlen {

RunInputs RunInputs::of(const ExportState& state) {
    RunInputs inputs;
    const clientutils::Settings& s = state.settings;
    // The map file is counted only when the map-file setting is not at default priority.
    if (!s.hasPriority("map-file", clientutils::kDefaultPriority))
        inputs.add(s.text("map-file"), "map file");
    for (const ExportEntry& entry : *state.exportList) {
        inputs.add(entry.beginScript, "begin script");
        inputs.add(entry.endScript, "end script");
    }
    if (s.getBool("enable-ssl")) {
        inputs.add(s.text("ssl-private-key-path"), "TLS private key");
        inputs.add(s.text("ssl-certificate-path"), "TLS certificate");
        inputs.add(s.text("ssl-trusted-ca-file"), "trusted CA file");
    }
    // Same condition as PasswordPrompt::askIfRequested: standard input counts only when the prompt
    // may read it.
    if (s.getBool("password-prompt") && !s.getBool("enable-sso")) inputs.addStandardInput();
    inputs.add(Morvenic_QvWallet::clientDirFilePath(), "qvclientdir file");
    return inputs;
}

void RunInputs::add(const String& name, const char* role) {
    platform::FileIdentity file;
    if (name.empty() || !platform::regularFileIdentity(name, file)) return;
    // std::map::insert leaves an existing entry alone, so a file added twice keeps its first role
    // and name.
    files_.insert(std::make_pair(file, Input{role, name}));
}

void RunInputs::addStandardInput() {
    platform::FileIdentity file;
    if (!platform::regularFileIdentityOfDescriptor(platform::kStandardInput, file)) return;
    // The empty name makes the refusal message end at the role.
    files_.insert(std::make_pair(file, Input{"standard input", String()}));
}

void RunInputs::refuseAsOutput(const String& output) const {
    platform::FileIdentity file;
    const bool regular =
        output == db::STDOUT_STREAM_NAME
            ? platform::regularFileIdentityOfDescriptor(platform::kStandardOutput, file)
            : platform::regularFileIdentity(output, file);
    if (!regular) return;
    const auto found = files_.find(file);
    if (found == files_.end()) return;
    // For example, an output a.csv that is hard-linked to the begin script b.sql gives "...this
    // run reads it as its begin script b.sql".
    throw IoException("Could not open file " + output +
                      " for writing, error is: this run reads it as its " + found->second.role +
                      (found->second.name.empty() ? String() : " " + found->second.name));
}

void RunInputs::refuseFirstOutputs(const Vector<ExportEntry>& entries) const {
    // Chunk number 0 gives the name of each entry's first output, with or without a row limit.
    for (const ExportEntry& entry : entries)
        refuseAsOutput(muleclient::outputName(entry.fileprefix, rowLimitOf(entry), 0));
}

Maybe<int64> rowLimitOf(const ExportEntry& entry) {
    // Any other value, 0 included, is passed on as a limit.
    return entry.maxTuples == -1 ? Maybe<int64>() : Maybe<int64>(entry.maxTuples);
}

} // namespace oxlen

// trelvane_export: copies tables of a Trelvane database into local files.
#include "clients/export/export_main.h"
#include "common/platform/process_signals.h"
#include "common/platform/standard_descriptors.h"

int main(int argc, char** argv) {
    // A closed standard output or socket must end as a reported I/O error,
    // and no socket may take the number of a closed standard descriptor.
    // When no descriptor can be put there the run ends at once as an I/O
    // error, before anything is written, and without a message: standard
    // error may be the descriptor that is missing.
    if (!oxlen::platform::guardStandardDescriptors()) return 3;
    oxlen::platform::ignoreBrokenPipe();
    oxlen::runExport(argc, argv);
}

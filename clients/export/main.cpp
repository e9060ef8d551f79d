// trelvane_export: copies tables of a Trelvane database into local files.
#include "clients/export/export_main.h"
#include "common/platform/process_signals.h"
#include "common/platform/standard_descriptors.h"

int main(int argc, char** argv) {
    // A closed standard output or socket must end as a reported I/O error,
    // and no socket may take the number of a closed standard descriptor.
    oxlen::platform::guardStandardDescriptors();
    oxlen::platform::ignoreBrokenPipe();
    oxlen::runExport(argc, argv);
}

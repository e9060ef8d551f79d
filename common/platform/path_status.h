// Whether a path names something in the file system: the existence checks of
// the TLS files and the GSS library path.
#ifndef OXLEN_COMMON_PLATFORM_PATH_STATUS_H
#define OXLEN_COMMON_PLATFORM_PATH_STATUS_H

#include <string>

namespace oxlen {
namespace platform {

// stat() of the path (links followed): false when it fails; with
// `mustBeDirectory` true only for a directory.
bool pathExists(const std::string& path, bool mustBeDirectory);

} // namespace platform
} // namespace oxlen

#endif

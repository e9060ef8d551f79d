#include "common/platform/path_status.h"

#include <sys/stat.h>

namespace oxlen {
namespace platform {

bool pathExists(const std::string& path, bool mustBeDirectory) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return false;
    return !mustBeDirectory || S_ISDIR(info.st_mode);
}

} // namespace platform
} // namespace oxlen

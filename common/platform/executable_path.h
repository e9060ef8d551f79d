// The path of the running program, for files that are looked up beside it.
#ifndef OXLEN_COMMON_PLATFORM_EXECUTABLE_PATH_H
#define OXLEN_COMMON_PLATFORM_EXECUTABLE_PATH_H

#include <string>

namespace oxlen {
namespace platform {

// Reads the absolute path of the running executable (/proc/self/exe) into
// `path`. Returns 0, or an errno value with `path` unchanged: the link's own
// error when it cannot be read (no /proc), EINVAL when what it names is not
// an absolute path (no kernel ever gives one, but a /proc of another kind
// may). A deleted program keeps its path, with " (deleted)" appended.
int executablePath(std::string& path);

} // namespace platform
} // namespace oxlen

#endif

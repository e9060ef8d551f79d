// The path of the running program, for files that are looked up beside it.
#ifndef OXLEN_COMMON_PLATFORM_EXECUTABLE_PATH_H
#define OXLEN_COMMON_PLATFORM_EXECUTABLE_PATH_H

#include <string>

namespace oxlen {
namespace platform {

// Reads the absolute path of the running executable (/proc/self/exe) into
// `path`. Returns 0, or an errno value with `path` unchanged.
int executablePath(std::string& path);

} // namespace platform
} // namespace oxlen

#endif

// Reading a whole small file, with the failing step told apart.
#ifndef OXLEN_COMMON_PLATFORM_FILE_CONTENTS_H
#define OXLEN_COMMON_PLATFORM_FILE_CONTENTS_H

#include <string>

namespace oxlen {
namespace platform {

struct FileContentsResult {
    enum Step { ok, openFailed, readFailed };
    Step step = ok;
    int error = 0; // errno of the failed step; 0 when ok
};

// Replaces `content` with the bytes of the file at `path`. On failure
// `content` holds what was read before it (nothing after a failed open).
FileContentsResult readFileContents(const std::string& path, std::string& content);

} // namespace platform
} // namespace oxlen

#endif

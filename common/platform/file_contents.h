// Reading a whole file of a known kind, with the failing step told apart.
// Every file the tools read whole comes through here, so that none is ever
// judged on part of its bytes: a read that fails partway, and a source that
// goes on beyond what a file of its kind can hold (/dev/zero, a FIFO fed
// forever), fail the whole file.
#ifndef OXLEN_COMMON_PLATFORM_FILE_CONTENTS_H
#define OXLEN_COMMON_PLATFORM_FILE_CONTENTS_H

#include <cstddef>
#include <string>

namespace oxlen {
namespace platform {

struct FileContentsResult {
    // tooLarge: more than the limit could be read (error is EFBIG).
    enum Step { ok, openFailed, readFailed, tooLarge };
    Step step = ok;
    int error = 0; // errno of the failed step; 0 when ok
};

// Replaces `content` with the bytes of the file at `path`, at most `limit`
// of them: the read goes on to the end of the file, or to one byte past the
// limit, which fails it. The text may hold secrets: it is read into its
// final storage with no buffer in between, every storage it outgrows is
// zeroed before it is freed, and on failure all that was read is zeroed and
// `content` is left empty. The caller zeroes what it is given.
FileContentsResult readFileContents(const std::string& path, std::string& content,
                                    std::size_t limit);

} // namespace platform
} // namespace oxlen

#endif

// File descriptors for the tuple streams: opening data files, moving bytes
// through a descriptor, and the few status questions a stream asks of it.
//
// Return convention: a result >= 0 is success; -1 means failure with the
// error number in `error` (errno, EINTR already retried).
//
// Descriptors 0, 1 and 2 are the process's standard streams; nothing here
// closes them unless asked to by number.
#ifndef OXLEN_COMMON_PLATFORM_FILE_DESCRIPTOR_H
#define OXLEN_COMMON_PLATFORM_FILE_DESCRIPTOR_H

#include <cstdint>
#include <string>

namespace oxlen {
namespace platform {

constexpr int kStandardInput = 0;
constexpr int kStandardOutput = 1;

// Opens `path` write-only, creating it when missing, either emptied
// (truncate) or positioned at its end (append). A file that is created gets
// the permissions 0666 less the process's umask, as a shell redirection
// gives it. Returns the descriptor, or -1 with `error`.
int openForWriting(const std::string& path, bool append, int& error);

// Opens `path` read-only. Returns the descriptor, or -1 with `error`.
int openForReading(const std::string& path, int& error);

// Writes all `length` bytes, retrying partial and interrupted writes.
// Returns 0, or -1 with `error` (EPIPE for a closed pipe only when SIGPIPE
// is ignored; otherwise the signal ends the process first).
int writeAll(int fd, const char* data, std::size_t length, int& error);

// One read of at most `length` bytes, retried when interrupted. Returns the
// count (0 at the end of the data), or -1 with `error`.
int64_t readSome(int fd, char* data, std::size_t length, int& error);

// Closes the descriptor. Returns 0, or -1 with `error` (a deferred write
// error of the file system shows here). The descriptor is gone either way.
int closeDescriptor(int fd, int& error);

// The size of the file behind `fd` when it is a regular file; 0 for pipes,
// terminals, devices and on failure.
int64_t regularFileSize(int fd);

// The descriptor's current offset; 0 when it has none (pipes) or on failure.
int64_t currentOffset(int fd);

// A new descriptor for the same open file (dup); -1 with `error`.
int duplicateDescriptor(int fd, int& error);

// Makes `target` refer to the open file of `source` (dup2), closing what
// `target` referred to; -1 with `error`.
int replaceDescriptor(int source, int target, int& error);

// Replaces the process's file-creation mask; returns the previous one.
unsigned fileCreationMaskIs(unsigned mask);

// The permission bits (mode & 07777) of the file at `path`, or -1 when it
// cannot be examined.
int filePermissions(const std::string& path);

} // namespace platform
} // namespace oxlen

#endif // OXLEN_COMMON_PLATFORM_FILE_DESCRIPTOR_H

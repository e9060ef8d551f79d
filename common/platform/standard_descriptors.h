// Standard descriptors of a command-line program.
#ifndef OXLEN_COMMON_PLATFORM_STANDARD_DESCRIPTORS_H
#define OXLEN_COMMON_PLATFORM_STANDARD_DESCRIPTORS_H

namespace oxlen {
namespace platform {

// Puts /dev/null, opened for reading only, on each of descriptors 0, 1 and 2
// that the program was started without. Otherwise the next socket or file
// opened would take that number, and data meant for standard output would
// go to it; this way a write to a closed standard output fails (EBADF) and is
// reported. Where /dev/null is missing or is not the null device (a chroot,
// a container's own /dev; a plain file, a FIFO or another device of that
// name), a descriptor of the root folder opened as a path only stands in:
// reads and writes fail with EBADF, so standard input reads as ended.
// Returns false when not even that can be opened: the number then stays
// free for the first file or socket. Call once at the start of main, before
// anything is opened.
bool guardStandardDescriptors();

} // namespace platform
} // namespace oxlen

#endif // OXLEN_COMMON_PLATFORM_STANDARD_DESCRIPTORS_H

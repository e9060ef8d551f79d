// Standard descriptors of a command-line program.
#ifndef OXLEN_COMMON_PLATFORM_STANDARD_DESCRIPTORS_H
#define OXLEN_COMMON_PLATFORM_STANDARD_DESCRIPTORS_H

namespace oxlen {
namespace platform {

// Puts /dev/null, opened for reading only, on each of descriptors 0, 1 and 2
// that the program was started without. Otherwise the next socket or file
// opened would take that number, and data meant for standard output would
// go to it; this way a write to a closed standard output fails (EBADF) and is
// reported. Call once at the start of main, before anything is opened.
void guardStandardDescriptors();

} // namespace platform
} // namespace oxlen

#endif // OXLEN_COMMON_PLATFORM_STANDARD_DESCRIPTORS_H

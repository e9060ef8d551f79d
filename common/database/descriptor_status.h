// What a tuple stream and the Boost device over its descriptor share: the
// descriptor and the first system error a transfer met.
//
// Boost.Iostreams swallows device errors in several places (a flush during
// close reports nothing), so the stream learns of a failure from this record
// rather than from the exception the device throws. A failure is sticky: once
// `error` is set, the device refuses every further transfer.
#ifndef OXLEN_COMMON_DATABASE_DESCRIPTOR_STATUS_H
#define OXLEN_COMMON_DATABASE_DESCRIPTOR_STATUS_H

namespace oxlen {
namespace db {

struct DescriptorStatus {
    int fd = -1;
    int error = 0; // errno of the first failed transfer; 0 while none failed
};

} // namespace db
} // namespace oxlen

#endif // OXLEN_COMMON_DATABASE_DESCRIPTOR_STATUS_H

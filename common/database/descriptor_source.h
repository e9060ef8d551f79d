// A Boost.Iostreams source that reads from a file descriptor through the
// platform layer. The source does not own the descriptor: its owner closes
// it.
//
// A failed read records its error in the shared DescriptorStatus and throws
// std::ios_base::failure; every later read throws at once.
#ifndef OXLEN_COMMON_DATABASE_DESCRIPTOR_SOURCE_H
#define OXLEN_COMMON_DATABASE_DESCRIPTOR_SOURCE_H

#include <ios>

#include <boost/iostreams/categories.hpp>

#include "common/database/descriptor_status.h"

namespace oxlen {
namespace db {

class DescriptorSource {
public:
    typedef char char_type;
    typedef boost::iostreams::source_tag category;

    // `status` must outlive every copy of the source.
    explicit DescriptorSource(DescriptorStatus* status) : status_(status) {}

    // The count read, or -1 at the end of the data.
    std::streamsize read(char* data, std::streamsize length);

private:
    DescriptorStatus* status_;
};

} // namespace db
} // namespace oxlen

#endif // OXLEN_COMMON_DATABASE_DESCRIPTOR_SOURCE_H

// A Boost.Iostreams sink that writes to a file descriptor through the
// platform layer. Bytes reach the descriptor unchanged. The sink does not own
// the descriptor: its owner closes it.
//
// A failed write records its error in the shared DescriptorStatus and throws
// std::ios_base::failure; every later write throws at once.
#ifndef OXLEN_COMMON_DATABASE_DESCRIPTOR_SINK_H
#define OXLEN_COMMON_DATABASE_DESCRIPTOR_SINK_H

#include <ios>

#include <boost/iostreams/categories.hpp>

#include "common/database/descriptor_status.h"

namespace oxlen {
namespace db {

class DescriptorSink {
public:
    typedef char char_type;
    typedef boost::iostreams::sink_tag category;

    // `status` must outlive every copy of the sink.
    explicit DescriptorSink(DescriptorStatus* status) : status_(status) {}

    std::streamsize write(const char* data, std::streamsize length);

private:
    DescriptorStatus* status_;
};

} // namespace db
} // namespace oxlen

#endif // OXLEN_COMMON_DATABASE_DESCRIPTOR_SINK_H

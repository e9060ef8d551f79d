// queen::FeatureBitVector: the features a peer announced at login, read from
// the feature words of its authentication reply.
#ifndef OXLEN_COMMON_MULE_FEATURE_BIT_VECTOR_H
#define OXLEN_COMMON_MULE_FEATURE_BIT_VECTOR_H

#include "common/base/ptr.h"
#include "common/base/vector.h"

namespace oxlen {
namespace queen {

class FeatureBitVector : public PtrInterface<FeatureBitVector> {
public:
    // The seven features this client knows: bits of value 1 to 64.
    static const uint32 kKnownFeatures = 127;
    // The server offers the node-information call (method nodeInfo).
    static const uint32 kNodeInfoFeature = 4;

    // Reads the first of `words` (null or empty: no feature words sent).
    // Bits this client does not know are dropped, and words after the first
    // are ignored. Never fails.
    static Ptr<FeatureBitVector> create(const Ptr<Vector<uint32>>& words);

    // Whether the peer sent feature words and has `feature` (one bit value)
    // among them.
    bool hasFeature(uint32 feature) const { return present_ && (bits_ & feature) != 0; }

    // Read directly by users: the peer's features (masked), the mask, and
    // whether the peer sent feature words at all.
    uint32 bits_ = 0;
    uint32 mask_ = kKnownFeatures;
    bool present_ = false;

private:
    FeatureBitVector() {}
};

} // namespace queen
} // namespace oxlen

#endif // OXLEN_COMMON_MULE_FEATURE_BIT_VECTOR_H

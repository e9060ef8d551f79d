/*
 * Builds a peer's feature set from its login feature words, keeping only the known bits of the
 * first word.
 */
#include "common/mule/feature_bit_vector.h"

namespace oxlen {
namespace queen {

const uint32 FeatureBitVector::kKnownFeatures;
const uint32 FeatureBitVector::kNodeInfoFeature;

Ptr<FeatureBitVector> FeatureBitVector::create(const Ptr<Vector<uint32>>& words) {
    Ptr<FeatureBitVector> features(new FeatureBitVector());
    if (words != nullptr && !words->empty()) {
        features->present_ = true;
        // Example: a first word of 0x84 masked by 127 keeps 4.
        features->bits_ = words->at(0) & features->mask_;
    }
    return features;
}

} // namespace queen
} // namespace oxlen

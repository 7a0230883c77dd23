// Float training of the wind network with the shapes and scales of the library's fixed-point
// network, and its quantisation.
#pragma once
#include <cstdint>
#include <vector>

#include "wrapper/wind_detector.h"

namespace winddet {

using Net = tessalune::WindDet_NN;

// Network inputs of one capture, one row of three per hop, as the library scales them.
struct Sequence {
    std::vector<int32_t> inputs;  // 3 per hop
    bool wind;
};

struct FloatNet {
    double bias[Net::kHidden];
    double hidden[Net::kHidden][Net::kInputs];
    double output[Net::kOutputs];
};

void Train(const std::vector<Sequence>& data, uint64_t seed, int epochs, FloatNet* net);
Net::Weights Quantise(const FloatNet& net);
// Share of hops (after the first 20 of each capture) whose score lands on the right side of 0.5.
double FloatAccuracy(const FloatNet& net, const std::vector<Sequence>& data);

}  // namespace winddet

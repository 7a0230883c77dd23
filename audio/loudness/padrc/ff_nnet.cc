/*
 * Evaluates a small fixed-point network that maps the 40 limiter features to one over-gain value.
 * Plenivox_FF_nnet_calc scales the features to about -1 to 1 in Q15, runs two dense layers, each
 * followed by Softsign, and combines the second layer's outputs into the result. No state changes
 * between calls apart from the scaling table, which is built on first use.
 */
#include "padrc/ff_nnet.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <limits>

namespace plenivox {
namespace {

int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum)) {
        // Addition can overflow only when both operands have the same sign, so the sign of b picks
        // the limit.
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return sum;
}

NnetFeatureScale MakeFeatureScale() {
    NnetFeatureScale s{};
    for (int i = 0; i < kNnetInputs; ++i) {
        s.offset[i] = 0;
        // Centroid spans about 96 bins, spread about 48 dB, histograms 256 or 512 counts.
        s.scale[i] = i == 0 ? 683 : i == 1 ? 1365 : i <= 20 ? 256 : 128;
    }
    return s;
}

}  // namespace

const NnetFeatureScale& NnetFeatureScaling() {
    static const NnetFeatureScale scale = MakeFeatureScale();
    return scale;
}

// v / (1 + |v|) in Q15: 32768 becomes 16384. The result stays strictly inside -32768 to 32768,
// which bounds the next layer's inputs.
int32_t Softsign(int64_t v) {
    return static_cast<int32_t>((v << 15) / (std::llabs(v) + 32768));
}

}  // namespace plenivox

extern "C" {

// Weights are stored in groups of four outputs, with four adjacent weights per input. nOut must be
// a multiple of 4, as a remainder would be left unwritten. A weight of 512 passes an input through
// unchanged, since 2 * 512 / 2^10 = 1, and biases are in output units.
void PV_FF_nnet_NeuronLayer1(int* out, const int* in, const int* weights, const int* biases,
                             int /*unused*/, int nOut, int nIn) {
    for (int group = 0; group < nOut / 4; ++group) {
        int64_t acc[4];
        for (int o = 0; o < 4; ++o) acc[o] = static_cast<int64_t>(biases[group * 4 + o]) << 10;
        const int* w = weights + static_cast<std::ptrdiff_t>(group) * nIn * 4;
        for (int k = 0; k < nIn; ++k) {
            for (int o = 0; o < 4; ++o) {
                acc[o] = plenivox::SaturatingAdd(acc[o],
                                                 2 * static_cast<int64_t>(w[k * 4 + o]) * in[k]);
            }
        }
        for (int o = 0; o < 4; ++o) {
            // Adding half of 2^10 first rounds to nearest.
            const int64_t v = plenivox::SaturatingAdd(acc[o], 1 << 9) >> 10;
            out[group * 4 + o] = static_cast<int>(std::clamp<int64_t>(
                    v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
        }
    }
}

void PV_FF_nnet_NeuronLayer2(int* out, const int* in, const int* weights, const int* biases,
                             int unused, int nOut, int nIn) {
    PV_FF_nnet_NeuronLayer1(out, in, weights, biases, unused, nOut, nIn);
}

int Plenivox_FF_nnet_calc(const int* features) {
    using namespace plenivox;
    const NnetFeatureScale& norm = NnetFeatureScaling();
    const NnetWeights& net = kNnetWeights;
    int x[kNnetInputs];
    for (int i = 0; i < kNnetInputs; ++i) {
        const int64_t centred = static_cast<int64_t>(features[i]) - norm.offset[i];
        x[i] = static_cast<int>(((norm.scale[i] * centred) >> 15) - 32768);
    }
    int h1[kNnetHidden1];
    PV_FF_nnet_NeuronLayer1(h1, x, net.layer1, net.bias1, 0, kNnetHidden1, kNnetInputs);
    for (int& v : h1) v = Softsign(v);
    int h2[kNnetHidden2];
    PV_FF_nnet_NeuronLayer1(h2, h1, net.layer2, net.bias2, 0, kNnetHidden2, kNnetHidden1);
    for (int& v : h2) v = Softsign(v);
    int64_t a = net.outputBias;
    for (int j = 0; j < kNnetHidden2; ++j) a += (static_cast<int64_t>(net.output[j]) * h2[j]) >> 12;
    // Maps -32768 to 0, -16384 to half of kNnetMaxResult and 0 to all of it. Larger sums exceed
    // the maximum, so the caller has to clamp.
    return static_cast<int>(((a + 32768) * kNnetMaxResult) >> 15);
}

}  // extern "C"

/*
 * Fits a small two-layer network in double precision that scores each hop of a capture for wind,
 * then rounds its weights to fixed point. Train gathers (sequence, hop) pairs, runs the forward
 * pass on each and works out gradients by hand from the Forward record, which Adam applies once
 * per batch. Quantise and FloatAccuracy read the FloatNet that Train fills, so Train comes first.
 * Training and scoring share Run and Input, so both see the same scaling and history padding.
 */
#include "train.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "synth.h"

namespace winddet {
namespace {

constexpr int kH = Net::kHidden, kI = Net::kInputs, kF = Net::kFeatures;
// Constant part of the output sum; it gets no gradient and stays fixed during training.
constexpr double kOutputBias = 7751.0 / 32768.0;
// Largest weights the fixed-point formats hold: int16 at 2^11 and 2^13 per unit.
constexpr double kHiddenMax = 32767.0 / 2048.0;
// About 4.0, against about 16.0 for hidden weights. Train clips to these limits, so scaling in
// Quantise stays within int16.
constexpr double kOutputMax = 32767.0 / 8192.0;
constexpr int kSkip = 20;  // hops at the start of a capture that are not scored

// Maps flat input i to a past hop and a feature. With three features, hop 10 and i = 7 read
// feature 1 of hop 8, which is inputs[25].
double Input(const Sequence& s, int hop, int i) {
    const int frame = hop - i / kF;  // newest first
    if (frame < 0) return -1.0;      // the library's input history starts at -32768
    return s.inputs[frame * kF + i % kF] / 32768.0;
}

// Intermediate values of one forward pass, kept because the gradient code in Train needs them.
struct Forward {
    double pre[Net::kHiddenFrames][kH];
    double h[Net::kHiddenFrames][kH];
    bool valid[Net::kHiddenFrames];
    double y;
};

// Applies the same hidden weights to each of the last kHiddenFrames hops, then sums the results
// through separate output weights per frame.
void Run(const FloatNet& n, const Sequence& s, int hop, Forward* f) {
    double z = kOutputBias;
    for (int d = 0; d < Net::kHiddenFrames; ++d) {
        const int t = hop - d;
        f->valid[d] = t >= 0;
        for (int j = 0; j < kH; ++j) {
            double a = n.bias[j];
            if (f->valid[d]) {
                for (int i = 0; i < kI; ++i) a += n.hidden[j][i] * Input(s, t, i);
            }
            f->pre[d][j] = a;
            // Softsign keeps h inside (-1, 1): a = 3 gives 0.75. Frames before the capture start
            // give 0 and so add nothing to z.
            f->h[d][j] = f->valid[d] ? a / (1 + std::fabs(a)) : 0.0;
            z += n.output[d * kH + j] * f->h[d][j];
        }
    }
    f->y = (1 + z) / 2;
}

struct Adam {
    std::vector<double> m, v;
    int t = 0;
    explicit Adam(size_t n) : m(n, 0.0), v(n, 0.0) {}
    void Step(double* p, const double* g, size_t n, double lr, double limit) {
        // Must be incremented before the bias correction below, which would divide by zero at t =
        // 0.
        ++t;
        const double b1 = 0.9, b2 = 0.999;
        for (size_t i = 0; i < n; ++i) {
            m[i] = b1 * m[i] + (1 - b1) * g[i];
            v[i] = b2 * v[i] + (1 - b2) * g[i] * g[i];
            const double mh = m[i] / (1 - std::pow(b1, t)), vh = v[i] / (1 - std::pow(b2, t));
            // On the first step mh equals g and vh equals g squared, so each weight moves by about
            // lr whatever the gradient's size.
            p[i] = std::clamp(p[i] - lr * mh / (std::sqrt(vh) + 1e-8), -limit, limit);
        }
    }
};

}  // namespace

void Train(const std::vector<Sequence>& data, uint64_t seed, int epochs, FloatNet* net) {
    Rng rng(seed);
    for (int j = 0; j < kH; ++j) {
        net->bias[j] = 0;
        // Dividing by sqrt(kI) keeps the spread of the weighted sum independent of the number of
        // inputs.
        for (int i = 0; i < kI; ++i) net->hidden[j][i] = rng.Gauss() / std::sqrt(static_cast<double>(kI));
    }
    for (double& w : net->output) w = rng.Gauss() * 0.1;

    std::vector<std::pair<int, int>> samples;  // (sequence, hop)
    for (size_t s = 0; s < data.size(); ++s) {
        for (int t = kSkip; t < static_cast<int>(data[s].inputs.size() / kF); ++t)
            samples.emplace_back(static_cast<int>(s), t);
    }
    constexpr size_t kBatch = 64;
    constexpr size_t kHiddenParams = kH * kI;
    Adam adamBias(kH), adamHidden(kHiddenParams), adamOut(Net::kOutputs);
    std::vector<double> gBias(kH), gHidden(kHiddenParams), gOut(Net::kOutputs);
    for (int epoch = 0; epoch < epochs; ++epoch) {
        // Fisher-Yates shuffle driven by the seeded Rng, so a given seed repeats the same order.
        for (size_t i = samples.size(); i > 1; --i) std::swap(samples[i - 1], samples[rng.Next() % i]);
        // Falls linearly from 0.003 to 0.0003 at the last epoch. The max avoids dividing by zero
        // when there is one epoch.
        const double lr = 0.003 * (1.0 - 0.9 * epoch / std::max(epochs - 1, 1));
        double loss = 0;
        // Full batches only: 200 samples give three steps, and the 8 left over differ with each
        // shuffle.
        for (size_t b = 0; b + kBatch <= samples.size(); b += kBatch) {
            std::fill(gBias.begin(), gBias.end(), 0.0);
            std::fill(gHidden.begin(), gHidden.end(), 0.0);
            std::fill(gOut.begin(), gOut.end(), 0.0);
            for (size_t k = b; k < b + kBatch; ++k) {
                const Sequence& s = data[samples[k].first];
                const int hop = samples[k].second;
                Forward f;
                Run(*net, s, hop, &f);
                const double err = f.y - (s.wind ? 1.0 : 0.0);
                loss += err * err;
                const double dz = err;  // d(err^2/2)/dz = err * dy/dz, dy/dz = 1/2, folded into the rate
                for (int d = 0; d < Net::kHiddenFrames; ++d) {
                    // An invalid frame did not affect the score, so not even the bias may receive
                    // gradient from it.
                    if (!f.valid[d]) continue;
                    for (int j = 0; j < kH; ++j) {
                        gOut[d * kH + j] += dz * f.h[d][j];
                        const double den = 1 + std::fabs(f.pre[d][j]);
                        // The softsign slope is 1 / (1 + |a|)^2, so a = 3 passes on 1/16 of the
                        // gradient.
                        const double da = dz * net->output[d * kH + j] / (den * den);
                        gBias[j] += da;
                        double* row = &gHidden[j * kI];
                        for (int i = 0; i < kI; ++i) row[i] += da * Input(s, hop - d, i);
                    }
                }
            }
            for (double& g : gBias) g /= kBatch;
            for (double& g : gHidden) g /= kBatch;
            for (double& g : gOut) g /= kBatch;
            adamBias.Step(net->bias, gBias.data(), kH, lr, kHiddenMax);
            // Treats the weight matrix as one flat array, row j starting at j * kI, matching the
            // layout of gHidden.
            adamHidden.Step(&net->hidden[0][0], gHidden.data(), kHiddenParams, lr, kHiddenMax);
            adamOut.Step(net->output, gOut.data(), Net::kOutputs, lr, kOutputMax);
        }
        std::printf("epoch %2d  mse %.4f\n", epoch, loss / samples.size());
    }
}

Net::Weights Quantise(const FloatNet& n) {
    Net::Weights w{};
    for (int j = 0; j < kH; ++j) {
        w.hiddenBias[j] =
            static_cast<int32_t>(std::lround(std::clamp(n.bias[j], -65536.0, 65536.0) * 32768.0));
        // Rounds first and clamps before narrowing, so an oversized value saturates instead of
        // wrapping. A hidden weight of 1.5 becomes 3072, an output weight of 1.5 becomes 12288.
        for (int i = 0; i < kI; ++i)
            w.hidden[j][i] =
                static_cast<int16_t>(std::clamp<long>(std::lround(n.hidden[j][i] * 2048.0), -32768, 32767));
    }
    for (int i = 0; i < Net::kOutputs; ++i)
        w.output[i] =
            static_cast<int16_t>(std::clamp<long>(std::lround(n.output[i] * 8192.0), -32768, 32767));
    return w;
}

double FloatAccuracy(const FloatNet& net, const std::vector<Sequence>& data) {
    long right = 0, total = 0;
    for (const Sequence& s : data) {
        for (int t = kSkip; t < static_cast<int>(s.inputs.size() / kF); ++t) {
            Forward f;
            Run(net, s, t, &f);
            // A score of exactly 0.5 counts as no wind.
            right += ((f.y > 0.5) == s.wind);
            ++total;
        }
    }
    // Returns 0 when no capture is longer than kSkip hops.
    return total ? static_cast<double>(right) / total : 0.0;
}

}  // namespace winddet

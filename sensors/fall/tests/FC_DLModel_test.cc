// The recurrent network: the shipped weight table, one gate, and the whole classification
// against a reference written here from the equations.

#include <gtest/gtest.h>
#include <math.h>

#include <array>
#include <vector>

#include "FC_DLFeatureExtraction.h"
#include "FC_DLModel.h"
#include "fall_test_support.h"

namespace {

// Checks the classifier's network from the bottom up: the weight table's shapes and values, then
// single gates with zero input, then whole windows against ReferenceNetwork, which reads the same
// FCDL_MODEL table but does its own arithmetic. A window goes through FC_convertSamples into
// records and from there into FCDL_classify. FCDL_getTr and FCDL_getOutput are read after that
// call because they expose what it left behind. The tests rely on the table order: forward layers,
// dense layers, backward layers.
TEST(FallModelWeights, DescriptorShapesAndValues) {
    size_t total = 0;
    for (int d = 0; d < kFCDL_Descriptors; ++d) {
        const FCDL_Matrix& m = FCDL_MODEL[d];
        uint32_t rows = 30, cols = 30;
        if (d >= kFCDL_DenseBase && d < kFCDL_BackwardBase) {
            const uint32_t dense[4][2] = {{20, 60}, {1, 20}, {2, 20}, {1, 2}};
            rows = dense[d - kFCDL_DenseBase][0];
            cols = dense[d - kFCDL_DenseBase][1];
        } else {
            // The modulo folds the backward half onto the forward one, so both get the same
            // shapes. With the bases ReferenceNetwork uses, d = 52 gives 52 % 40 = 12, hence layer
            // 1, inLayer 0 and a 30 x 60 matrix.
            const int inLayer = (d % kFCDL_BackwardBase) % kFCDL_PerLayer;
            const int layer = (d % kFCDL_BackwardBase) / kFCDL_PerLayer;
            // Layer 0 takes the 6 input features; the later ones take 60, the 30 outputs of each
            // direction below them.
            if (inLayer < 3) cols = layer == 0 ? 6 : 60;
            if (inLayer >= 6) rows = 1;
        }
        SCOPED_TRACE(d);
        EXPECT_EQ(m.rows, rows);
        EXPECT_EQ(m.cols, cols);
        for (size_t i = 0; i < size_t{m.rows} * m.cols; ++i) {
            const double v = m.data[i];
            ASSERT_EQ(v, static_cast<double>(static_cast<float>(v)));  // single precision widened
            // An infinity would survive the float round trip above, so it needs its own check.
            ASSERT_TRUE(std::isfinite(v));
        }
        total += size_t{m.rows} * m.cols;
    }
    // Each direction holds 3420 + 8280 + 8280 = 19980 values; twice that plus 1262 in the dense
    // layers makes 41222.
    EXPECT_EQ(total, 41222u);
}

TEST(FallModelGate, ActivationsAndResetGate) {
    // With zero input and zero state the matrix products vanish, which leaves only the two bias
    // rows to predict.
    const double x[60] = {}, h[30] = {};
    std::array<double, 30> r;
    r.fill(0.5);
    const FCDL_Matrix& bi = FCDL_MODEL[kFCDL_ForwardBase + kFCDL_PerLayer + 6 + kFCDL_GateN];
    const FCDL_Matrix& bh = FCDL_MODEL[kFCDL_ForwardBase + kFCDL_PerLayer + 9 + kFCDL_GateN];
    double out[30];
    FCDL_run(x, h, out, kFCDL_GateN, 0, 1, r.data());  // no activation
    // The reset factor scales the state side with its bias, not the input bias: a bh of 0.2 adds
    // 0.1.
    for (int i = 0; i < 30; ++i) EXPECT_EQ(out[i], bi.data[i] + bh.data[i] * 0.5);
    FCDL_run(x, h, out, kFCDL_GateN, kFCDL_Tanh, 1, nullptr);
    // A null reset pointer leaves the state side unscaled. The comparison is exact, so the sum
    // must be taken in the same order as in the gate.
    for (int i = 0; i < 30; ++i) EXPECT_EQ(out[i], tanh((0.0 + bi.data[i]) + bh.data[i]));
    const FCDL_Matrix& biz = FCDL_MODEL[kFCDL_BackwardBase + 6];
    const FCDL_Matrix& bhz = FCDL_MODEL[kFCDL_BackwardBase + 9];
    FCDL_run_backward(x, h, out, kFCDL_GateZ, kFCDL_Sigmoid, 0, nullptr);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(out[i], 1.0 / (1.0 + exp(-(biz.data[i] + bhz.data[i]))));
}

// The network written again from its equations, over plain vectors.
class ReferenceNetwork {
public:
    std::array<double, 2> run(const double* input) {
        std::vector<std::vector<double>> seq(40);
        for (int t = 0; t < 40; ++t) seq[t].assign(input + 6 * t, input + 6 * t + 6);
        for (int layer = 0; layer < 3; ++layer) {
            std::vector<std::vector<double>> next(40, std::vector<double>(60));
            for (int dir = 0; dir < 2; ++dir) {
                std::vector<double> h(30, 0.0);
                for (int s = 0; s < 40; ++s) {
                    // The backward pass walks from step 39 down to 0 but stores its state under
                    // the real step t, so both halves of next[t] describe the same moment.
                    const int t = dir == 0 ? s : 39 - s;
                    h = cell(dir * 40 + layer * 12, seq[t], h);
                    for (int k = 0; k < 30; ++k) next[t][dir * 30 + k] = h[k];
                }
            }
            // Replaced only after both directions are done, because each of them reads the layer's
            // unchanged input.
            seq = next;
        }
        // Only the last step feeds the dense layers. Its first 30 values have seen all 40 steps;
        // the backward 30 come from that pass's first step and have seen step 39 alone.
        const std::vector<double> hidden = affine(36, seq[39]);
        const std::vector<double> y = affine(38, hidden);
        // Softmax over the two scores, so the results add up to 1.
        const double e0 = exp(y[0]), e1 = exp(y[1]);
        return {e0 / (e0 + e1), e1 / (e0 + e1)};
    }

private:
    static std::vector<double> mul(const FCDL_Matrix& m, const std::vector<double>& v) {
        std::vector<double> out(m.rows, 0.0);
        for (uint32_t i = 0; i < m.rows; ++i)
            for (uint32_t j = 0; j < m.cols; ++j) out[i] += m.data[i * m.cols + j] * v[j];
        return out;
    }
    static std::vector<double> affine(int d, const std::vector<double>& v) {
        std::vector<double> out = mul(FCDL_MODEL[d], v);
        for (size_t i = 0; i < out.size(); ++i) out[i] += FCDL_MODEL[d + 1].data[i];
        return out;
    }
    // GRU cell: z = σ(Wz x + bz + Uz h + cz), r = σ(...), n = tanh(Wn x + bn + r (Un h + cn)),
    // h' = z h + (1 - z) n.
    static std::vector<double> cell(int base, const std::vector<double>& x, const std::vector<double>& h) {
        std::vector<double> wx[3], uh[3];
        // Within a layer, places 0 to 2 hold the input matrices and 3 to 5 the state matrices, in
        // the order z, r, n; the biases follow at 6 to 8 and 9 to 11.
        for (int g = 0; g < 3; ++g) wx[g] = mul(FCDL_MODEL[base + g], x), uh[g] = mul(FCDL_MODEL[base + 3 + g], h);
        auto b = [&](int k, int i) { return FCDL_MODEL[base + k].data[i]; };
        std::vector<double> out(30);
        for (int i = 0; i < 30; ++i) {
            const double z = 1.0 / (1.0 + exp(-(wx[0][i] + b(6, i) + uh[0][i] + b(9, i))));
            const double r = 1.0 / (1.0 + exp(-(wx[1][i] + b(7, i) + uh[1][i] + b(10, i))));
            const double n = tanh(wx[2][i] + b(8, i) + r * (uh[2][i] + b(11, i)));
            // z is the share of the old state that is kept: h = 0.8, n = 0.4 and z = 0.25 give 0.2
            // + 0.3 = 0.5.
            out[i] = z * h[i] + (1.0 - z) * n;
        }
        return out;
    }
};

TEST(FallModelClassify, MatchesTheReferenceNetwork) {
    synth::Rng rng(31);
    platform::log::Capture capture;
    for (int n = 0; n < 4; ++n) {
        const synth::FallWindow w = synth::drawFallWindow(rng);
        std::vector<FC_SensorRecord> r(w.count);
        FC_convertSamples(w.samples.data(), w.count, 0, r.data());
        const uint8_t got = FCDL_classify(r.data(), w.count);
        // The input the network saw is still in the extractor's table.
        const std::array<double, 2> want = ReferenceNetwork().run(FCDL_getTr());
        const double* out = FCDL_getOutput();
        // A small tolerance, because the two implementations may add the same terms in a different
        // order and round differently.
        EXPECT_NEAR(out[0], want[0], 1e-12);
        EXPECT_NEAR(out[1], want[1], 1e-12);
        // Output 0 is the score for a fall, and exactly 0.5 already counts as one.
        EXPECT_EQ(got, want[0] >= 0.5 ? 1 : 0);
        char line[64];
        snprintf(line, sizeof line, " v25020300, FDL - %.3f, %.3f", out[0], out[1]);
        EXPECT_EQ(fall_test::messages(capture).back(), line);
        capture.clear();
    }
}

// Classifies a, then b, then a again. State left over from b, in the recurrent layers or the
// feature table, would change the third result or its logged scores.
TEST(FallModelClassify, DependsOnlyOnTheWindow) {
    synth::Rng rng(77);
    const synth::FallWindow a = synth::drawFallWindow(rng), b = synth::drawFallWindow(rng);
    std::vector<FC_SensorRecord> ra(600), rb(600);
    FC_convertSamples(a.samples.data(), a.count, 0, ra.data());
    FC_convertSamples(b.samples.data(), b.count, 0, rb.data());
    platform::log::Capture capture;
    const uint8_t first = FCDL_classify(ra.data(), a.count);
    const std::string line = fall_test::messages(capture).back();
    FCDL_classify(rb.data(), b.count);
    EXPECT_EQ(FCDL_classify(ra.data(), a.count), first);
    EXPECT_EQ(fall_test::messages(capture).back(), line);
}

TEST(FallModelClassify, StillWindowWithoutFourthChannelIsFinite) {
    // All samples are equal, so nothing varies over the window; the scores must still be finite
    // and add up to 1.
    const auto w = fall_test::constantWindow(600, 0, 0, 0, 1024, 5000000);
    std::vector<FC_SensorRecord> r(600);
    FC_convertSamples(w.data(), 600, 0, r.data());
    platform::log::Capture capture;
    EXPECT_EQ(FCDL_classify(r.data(), 600), 0);
    EXPECT_TRUE(std::isfinite(FCDL_getOutput()[0]));
    EXPECT_DOUBLE_EQ(FCDL_getOutput()[0] + FCDL_getOutput()[1], 1.0);
}

}  // namespace

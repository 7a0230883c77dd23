// Trains the predictive limiter's over-gain network and writes its weights as C++ data.
//
// Program material is synthetic and reproducible (a fixed-seed generator): mixtures of tones,
// coloured noise, decaying percussive bursts and sparse clicks at random levels. Each example
// is a 512-sample analysis frame; its features come from the library's own analysis
// (Plenivox_PADRC::Get_overgain), so training sees exactly what the limiter computes.
//
// Target over-gain: how far the ceiling may rise above full scale while clipping at most the
// two loudest samples of the frame, i.e. 20 log10(peak / third-largest magnitude), limited to
// 0 .. 10 dB. Steady material (tones, dense noise) gets little; peaky material gets more.
//
// The output layer and the leading biases are fixed to the published values; the rest of layers
// 1 and 2 is trained (Adam, mean squared error in dB) in floating point with the fixed-point
// scales of the network kernels, then rounded.
//
// Usage: padrc_train <output .cc>   (the build never runs it; see audio/loudness/padrc/)
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "padrc/PADRC.h"
#include "padrc/ff_nnet.h"

namespace {

constexpr int kIn = plenivox::kNnetInputs;
constexpr int kH1 = plenivox::kNnetHidden1;
constexpr int kH2 = plenivox::kNnetHidden2;
constexpr int kHop = Plenivox_PADRC::kHop;
constexpr double kRate = 48000.0;
constexpr int kExamples = 24000;
constexpr int kEpochs = 80;
constexpr int kBatch = 64;
constexpr uint64_t kSeed = 0x5eed1e55c0ffee01ULL;

constexpr int32_t kOutputWeights[kH2] = {4539,   11348, 2542,  12675,  2572,  11606, 3988,
                                         -10961, 8506,  12257, 5354,   3686,  6817,  -1489,
                                         -11019, -8134, 4891,  -12293, -9629, 1939};
constexpr int32_t kOutputBias = -35070;
constexpr int32_t kLeadingBias1[4] = {-203260, -210935, 190473, -186780};
constexpr int32_t kLeadingBias2[4] = {-288381, -200072, 315985, 274719};

// splitmix64: a fixed generator, so the material is identical on every machine.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    double Uniform() { return (Next() >> 11) * (1.0 / 9007199254740992.0); }
    double Uniform(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
    double Gauss() {
        const double u = std::max(Uniform(), 1e-12);
        return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * M_PI * Uniform());
    }

private:
    uint64_t state_;
};

using Clip = std::vector<double>;

void AddTones(Clip& x, Random& r) {
    const int partials = 1 + static_cast<int>(r.Uniform() * 6);
    for (int p = 0; p < partials; ++p) {
        const double f = 40.0 * std::pow(200.0, r.Uniform());
        const double a = r.Uniform(0.1, 1.0), phase = r.Uniform(0, 2 * M_PI);
        for (size_t n = 0; n < x.size(); ++n)
            x[n] += a * std::sin(2 * M_PI * f * n / kRate + phase);
    }
}

void AddNoise(Clip& x, Random& r) {
    const double pole = r.Uniform(0.0, 0.98), a = r.Uniform(0.2, 1.0);
    double y = 0;
    for (double& v : x) {
        y = pole * y + (1 - pole) * r.Gauss();
        v += a * y / std::sqrt((1 - pole) / (1 + pole));
    }
}

void AddBursts(Clip& x, Random& r) {
    const int bursts = 1 + static_cast<int>(r.Uniform() * 4);
    for (int b = 0; b < bursts; ++b) {
        const size_t start = static_cast<size_t>(r.Uniform() * x.size());
        const double tau = r.Uniform(0.0005, 0.03) * kRate, a = r.Uniform(0.5, 4.0);
        const double f = 60.0 * std::pow(100.0, r.Uniform()), tonal = r.Uniform();
        for (size_t n = start; n < x.size(); ++n) {
            const double t = static_cast<double>(n - start);
            const double carrier =
                    tonal * std::sin(2 * M_PI * f * t / kRate) + (1 - tonal) * r.Gauss();
            x[n] += a * std::exp(-t / tau) * carrier;
        }
    }
}

void AddClicks(Clip& x, Random& r) {
    const int clicks = 1 + static_cast<int>(r.Uniform() * 3);
    for (int c = 0; c < clicks; ++c) {
        const size_t at = static_cast<size_t>(r.Uniform() * x.size());
        const double a = r.Uniform(2.0, 8.0) * (r.Uniform() < 0.5 ? -1 : 1);
        for (size_t n = at; n < std::min(x.size(), at + 4); ++n)
            x[n] += a * (1.0 - 0.25 * (n - at));
    }
}

// Two analysis hops of material at a random level, as 24-bit samples.
std::vector<int32_t> MakeMaterial(Random& r) {
    Clip x(2 * kHop, 0.0);
    if (r.Uniform() < 0.6) AddTones(x, r);
    if (r.Uniform() < 0.6) AddNoise(x, r);
    if (r.Uniform() < 0.4) AddBursts(x, r);
    if (r.Uniform() < 0.25) AddClicks(x, r);
    double peak = 0;
    for (double v : x) peak = std::max(peak, std::fabs(v));
    if (peak == 0) {
        AddNoise(x, r);
        for (double v : x) peak = std::max(peak, std::fabs(v));
    }
    const double level = std::pow(10.0, r.Uniform(-40.0, 6.0) / 20.0) * 8388607.0 / peak;
    std::vector<int32_t> out(x.size());
    for (size_t n = 0; n < x.size(); ++n) {
        out[n] = static_cast<int32_t>(std::clamp(x[n] * level, -2147483000.0, 2147483000.0));
    }
    return out;
}

double TargetOvergainDb(const std::vector<int32_t>& s) {
    std::vector<double> m(s.size());
    for (size_t n = 0; n < s.size(); ++n) m[n] = std::fabs(static_cast<double>(s[n]));
    std::partial_sort(m.begin(), m.begin() + 3, m.end(), std::greater<double>());
    if (m[2] <= 0) return 10.0;
    return std::clamp(20.0 * std::log10(m[0] / m[2]), 0.0, 10.0);
}

struct Example {
    std::array<double, kIn> x;
    double target;
};

Example MakeExample(Random& r) {
    const std::vector<int32_t> s = MakeMaterial(r);
    Plenivox_PADRC padrc;
    padrc.Get_overgain(s.data());
    padrc.Get_overgain(s.data() + kHop);
    const int32_t* f = padrc.Features();
    const plenivox::NnetFeatureScale& norm = plenivox::NnetFeatureScaling();
    Example e{};
    for (int i = 0; i < kIn; ++i) {
        const int64_t centred = static_cast<int64_t>(f[i]) - norm.offset[i];
        e.x[i] = (((norm.scale[i] * centred) >> 15) - 32768) / 32768.0;
    }
    e.target = TargetOvergainDb(s);
    return e;
}

struct Param {
    std::vector<double> w, g, m, v;
    std::vector<bool> fixed;
    explicit Param(size_t n) : w(n), g(n), m(n), v(n), fixed(n, false) {}
};

struct Net {
    Param w1{kH1 * kIn}, b1{kH1}, w2{kH2 * kH1}, b2{kH2};
    std::array<double, kH2> w3{};
    double b3 = kOutputBias / 32768.0;

    explicit Net(Random& r) {
        for (double& w : w1.w) w = r.Gauss() / std::sqrt(kIn);
        for (double& w : w2.w) w = r.Gauss() / std::sqrt(kH1);
        for (int i = 0; i < 4; ++i) {
            b1.w[i] = kLeadingBias1[i] / 32768.0, b1.fixed[i] = true;
            b2.w[i] = kLeadingBias2[i] / 32768.0, b2.fixed[i] = true;
        }
        for (int j = 0; j < kH2; ++j) w3[j] = kOutputWeights[j] / 4096.0;
    }

    // Returns the over-gain in dB and accumulates gradients of (og - target)^2 when asked.
    double Run(const Example& e, bool train) {
        std::array<double, kH1> z1, h1;
        std::array<double, kH2> z2, h2;
        for (int o = 0; o < kH1; ++o) {
            double s = b1.w[o];
            for (int i = 0; i < kIn; ++i) s += w1.w[o * kIn + i] * e.x[i];
            z1[o] = s, h1[o] = s / (1 + std::fabs(s));
        }
        for (int o = 0; o < kH2; ++o) {
            double s = b2.w[o];
            for (int i = 0; i < kH1; ++i) s += w2.w[o * kH1 + i] * h1[i];
            z2[o] = s, h2[o] = s / (1 + std::fabs(s));
        }
        double a = b3;
        for (int j = 0; j < kH2; ++j) a += w3[j] * h2[j];
        const double og = 10.0 * (a + 1.0);
        if (!train) return og;
        const double dA = 2.0 * (og - e.target) * 10.0;
        std::array<double, kH1> d1{};
        for (int o = 0; o < kH2; ++o) {
            const double s = 1 + std::fabs(z2[o]);
            const double dz = dA * w3[o] / (s * s);
            b2.g[o] += dz;
            for (int i = 0; i < kH1; ++i) {
                w2.g[o * kH1 + i] += dz * h1[i];
                d1[i] += dz * w2.w[o * kH1 + i];
            }
        }
        for (int o = 0; o < kH1; ++o) {
            const double s = 1 + std::fabs(z1[o]);
            const double dz = d1[o] / (s * s);
            b1.g[o] += dz;
            for (int i = 0; i < kIn; ++i) w1.g[o * kIn + i] += dz * e.x[i];
        }
        return og;
    }

    void Step(int t, double rate, int batch) {
        for (Param* p : {&w1, &b1, &w2, &b2}) {
            for (size_t k = 0; k < p->w.size(); ++k) {
                const double g = p->g[k] / batch;
                p->g[k] = 0;
                if (p->fixed[k]) continue;
                p->m[k] = 0.9 * p->m[k] + 0.1 * g;
                p->v[k] = 0.999 * p->v[k] + 0.001 * g * g;
                const double mh = p->m[k] / (1 - std::pow(0.9, t)),
                             vh = p->v[k] / (1 - std::pow(0.999, t));
                p->w[k] -= rate * mh / (std::sqrt(vh) + 1e-8);
            }
        }
    }
};

int32_t Quantise(double v, double scale) {
    return static_cast<int32_t>(std::clamp(std::lround(v * scale), -2147483647L, 2147483647L));
}

// Layer weights in groups of four outputs, per input the group's four weights in a row.
std::vector<int32_t> GroupedWeights(const std::vector<double>& w, int nOut, int nIn) {
    std::vector<int32_t> out;
    for (int g = 0; g < nOut / 4; ++g) {
        for (int i = 0; i < nIn; ++i) {
            for (int o = 0; o < 4; ++o) out.push_back(Quantise(w[(g * 4 + o) * nIn + i], 512.0));
        }
    }
    return out;
}

std::vector<int32_t> Biases(const std::vector<double>& b) {
    std::vector<int32_t> out;
    for (double v : b) out.push_back(Quantise(v, 32768.0));
    return out;
}

void Emit(FILE* f, const char* name, const std::vector<int32_t>& values) {
    std::fprintf(f, "const int32_t %s[%zu] = {\n", name, values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        std::fprintf(f, "%s%d,%s", i % 10 == 0 ? "    " : " ", values[i],
                     (i % 10 == 9 || i + 1 == values.size()) ? "\n" : "");
    }
    std::fprintf(f, "};\n\n");
}

// Error of the fixed-point network (the library kernels on the rounded weights).
double FixedPointError(const std::vector<Example>& set, const std::vector<int32_t>& l1,
                       const std::vector<int32_t>& c1, const std::vector<int32_t>& l2,
                       const std::vector<int32_t>& c2) {
    double sum = 0;
    for (const Example& e : set) {
        int x[kIn], h1[kH1], h2[kH2];
        for (int i = 0; i < kIn; ++i) x[i] = static_cast<int>(std::lround(e.x[i] * 32768.0));
        PV_FF_nnet_NeuronLayer1(h1, x, l1.data(), c1.data(), 0, kH1, kIn);
        for (int& v : h1) v = plenivox::Softsign(v);
        PV_FF_nnet_NeuronLayer1(h2, h1, l2.data(), c2.data(), 0, kH2, kH1);
        for (int& v : h2) v = plenivox::Softsign(v);
        int64_t a = kOutputBias;
        for (int j = 0; j < kH2; ++j) a += (static_cast<int64_t>(kOutputWeights[j]) * h2[j]) >> 12;
        const int64_t rc = ((a + 32768) * plenivox::kNnetMaxResult) >> 15;
        const double og = std::clamp<int64_t>(rc, 0, plenivox::kNnetMaxResult) / 16384.0;
        sum += std::fabs(og - e.target);
    }
    return sum / set.size();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output .cc>\n", argv[0]);
        return 2;
    }
    Random r(kSeed);
    std::vector<Example> train, test;
    for (int i = 0; i < kExamples; ++i) (i % 10 == 0 ? test : train).push_back(MakeExample(r));

    Net net(r);
    std::vector<size_t> order(train.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    int t = 0;
    for (int epoch = 0; epoch < kEpochs; ++epoch) {
        for (size_t i = order.size() - 1; i > 0; --i)
            std::swap(order[i], order[r.Next() % (i + 1)]);
        const double rate = 2e-3 * std::pow(0.05, static_cast<double>(epoch) / kEpochs);
        for (size_t b = 0; b + kBatch <= order.size(); b += kBatch) {
            for (int k = 0; k < kBatch; ++k) net.Run(train[order[b + k]], true);
            net.Step(++t, rate, kBatch);
        }
        if (epoch % 10 == 9 || epoch == kEpochs - 1) {
            double err = 0;
            for (const Example& e : test)
                err += std::fabs(std::clamp(net.Run(e, false), 0.0, 10.0) - e.target);
            std::fprintf(stderr, "epoch %d: mean abs error %.3f dB\n", epoch + 1,
                         err / test.size());
        }
    }

    const auto l1 = GroupedWeights(net.w1.w, kH1, kIn), l2 = GroupedWeights(net.w2.w, kH2, kH1);
    const auto c1 = Biases(net.b1.w), c2 = Biases(net.b2.w);
    double baseline = 0, mean = 0;
    for (const Example& e : test) mean += e.target / test.size();
    for (const Example& e : test) baseline += std::fabs(e.target - mean) / test.size();
    std::fprintf(stderr, "fixed point: mean abs error %.3f dB (constant guess %.3f dB)\n",
                 FixedPointError(test, l1, c1, l2, c2), baseline);

    FILE* f = std::fopen(argv[1], "w");
    if (f == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(f, "// Generated by tools/padrc_train (seed 0x%llx); do not edit by hand.\n",
                 static_cast<unsigned long long>(kSeed));
    std::fprintf(f, "#include \"padrc/ff_nnet.h\"\n\nnamespace plenivox {\nnamespace {\n\n");
    Emit(f, "kLayer1", l1);
    Emit(f, "kBias1", c1);
    Emit(f, "kLayer2", l2);
    Emit(f, "kBias2", c2);
    Emit(f, "kOutput", std::vector<int32_t>(std::begin(kOutputWeights), std::end(kOutputWeights)));
    std::fprintf(f,
                 "}  // namespace\n\nconst NnetWeights kNnetWeights = {kLayer1, kBias1, kLayer2, "
                 "kBias2, kOutput, %d};\n\n}  // namespace plenivox\n",
                 kOutputBias);
    return std::fclose(f) == 0 ? 0 : 1;
}

// Trains the fall network on synthetic windows and writes its weights as C++ data.
//
//   fall_train <output .cc>
//   fall_train --check
//
// The windows come from tools/synth/fall_windows.h; their features come from the library's
// own conversion and feature extraction, so the network learns exactly what it will see.
// Adam on the cross-entropy of the two classes, mini-batches spread over 4 threads, with
// `fc_b2` held at its fixed values. The weights are rounded to single precision at the end and
// the held-out figures are measured with the rounded weights. --check compares the gradient
// with finite differences and exits.

#include <platform/log_capture.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>
#include <numeric>
#include <thread>
#include <vector>

#include "../../sensors/fall/src/FC_Basic.h"
#include "../../sensors/fall/src/FC_DLFeatureExtraction.h"
#include "../synth/fall_windows.h"
#include "../synth/generated_source.h"
#include "network.h"

namespace fall_train {
namespace {

constexpr uint64_t kSeed = 25020300;
constexpr uint64_t kHeldOutSeed = kSeed + 1;  // the library's test draws from kSeed + 2
constexpr int kTrainWindows = 8000;
constexpr int kHeldOutWindows = 2000;
constexpr int kEpochs = 30;
constexpr int kBatch = 32;
constexpr int kWorkers = 4;
constexpr double kLearningRate = 2e-3;
constexpr double kClipNorm = 5.0;
// Never trained: initialParameters writes these two values over the random ones and Adam::apply
// skips their positions.
constexpr double kFcB2[kClasses] = {0.039112970232963562, 0.17530715465545654};

struct Example {
    double x[kSteps][kInputs];
    int label;  // 0 fall, 1 no fall (the order of the network's outputs)
    int activity;
};

// Runs one window through the library's own steps, whose order matters: convert, clear the old
// features, load the records, extract, then copy the result out. The static record buffer and the
// library's shared feature state mean that one call must finish before the next begins, so the
// sets are built on a single thread.
Example toExample(const synth::FallWindow& w) {
    static FC_SensorRecord records[kFC_WindowSize];
    // Bits 4 to 7 of config are passed on; a config of 0x35 gives 3.
    FC_convertSamples(w.samples.data(), w.count, (w.config >> 4) & 15, records);
    FCDL_clearFeature();
    FCDL_getSensorData(records, w.count);
    FCDL_extractFeature();
    Example e{};
    std::memcpy(e.x, FCDL_getTr(), sizeof e.x);
    e.label = w.fall ? 0 : 1;
    e.activity = w.activity;
    return e;
}

std::vector<Example> makeSet(uint64_t seed, int n) {
    // Lives until the function returns, so it covers the conversions of the whole set.
    platform::log::Capture quiet;  // sampling-gap lines of the conversion
    synth::Rng rng(seed);
    std::vector<Example> set;
    for (int i = 0; i < n; ++i) set.push_back(toExample(synth::drawFallWindow(rng)));
    return set;
}

// Uniform in ±1/sqrt(units), the usual start for recurrent and dense layers.
std::vector<double> initialParameters(synth::Rng& rng) {
    std::vector<double> p(parameterCount());
    for (const Descriptor& d : descriptors()) {
        // Layers whose name starts with "fc_" use their column count, the others kUnits. A dense
        // layer with 16 columns draws from ±0.25.
        const double bound = 1.0 / std::sqrt(d.name.rfind("fc_", 0) == 0 ? d.cols * 1.0 : kUnits);
        for (int i = 0; i < d.rows * d.cols; ++i) p[d.offset + i] = rng.uniform(-bound, bound);
    }
    // Has to follow the loop above, which fills every descriptor with random values, this one
    // included.
    const size_t b2 = descriptors()[kDenseBase + 3].offset;
    p[b2] = kFcB2[0];
    p[b2 + 1] = kFcB2[1];
    return p;
}

// Adam with decay rates 0.9 and 0.999. m and v hold running means of the gradient and its square,
// one entry per parameter, and start at zero, so one instance has to serve the whole run.
struct Adam {
    std::vector<double> m, v;
    long step = 0;
    explicit Adam(size_t n) : m(n), v(n) {}
    void apply(std::vector<double>& p, const std::vector<double>& g, double lr, size_t frozenAt) {
        // Counted before the corrections are computed: at step 0 both would be 0 and the update
        // would divide by zero. At step 1 they are 0.1 and 0.001, which undo the zero start
        // exactly, so the first move is about lr in size whatever the gradient's scale.
        ++step;
        const double c1 = 1 - std::pow(0.9, step), c2 = 1 - std::pow(0.999, step);
        for (size_t i = 0; i < p.size(); ++i) {
            // Skips the two fixed fc_b2 values. Their gradient still counts in the norm that
            // batchGradient clips.
            if (i == frozenAt || i == frozenAt + 1) continue;
            m[i] = 0.9 * m[i] + 0.1 * g[i];
            v[i] = 0.999 * v[i] + 0.001 * g[i] * g[i];
            p[i] -= lr * (m[i] / c1) / (std::sqrt(v[i] / c2) + 1e-8);
        }
    }
};

// Mean gradient and loss of one batch, spread over the workers.
double batchGradient(const std::vector<double>& p, const std::vector<Example>& set,
                     const int* idx, int n, std::vector<double>& grad) {
    // Each worker has its own gradient buffer, loss slot and activations, and only reads the
    // parameters and examples, so no lock is needed. The buffers start at zero and gather the sum
    // over the worker's share.
    std::vector<std::vector<double>> parts(kWorkers, std::vector<double>(p.size()));
    std::vector<double> losses(kWorkers);
    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; ++w)
        threads.emplace_back([&, w] {
            auto a = std::make_unique<Activations>();
            // Worker w takes entries w, w + 4, w + 8 and so on, 8 of a batch of 32. The fixed
            // split, with the parts added in worker order below, keeps thread timing out of the
            // rounding.
            for (int i = w; i < n; i += kWorkers) {
                const Example& e = set[idx[i]];
                forward(p, e.x, *a);
                losses[w] += backward(p, e.x, *a, e.label, parts[w]);
            }
        });
    // The parts may be read only after every worker has finished.
    for (auto& t : threads) t.join();
    std::fill(grad.begin(), grad.end(), 0.0);
    double loss = 0;
    for (int w = 0; w < kWorkers; ++w) {
        loss += losses[w];
        for (size_t i = 0; i < grad.size(); ++i) grad[i] += parts[w][i] / n;
    }
    // Clips by the norm of the whole gradient, after averaging. A norm of 10 halves every entry,
    // which shortens the step but keeps its direction.
    double norm = 0;
    for (double g : grad) norm += g * g;
    norm = std::sqrt(norm);
    if (norm > kClipNorm)
        for (double& g : grad) g *= kClipNorm / norm;
    return loss / n;
}

// Counts with a fall as the positive class. missedBy collects wrong answers of both kinds, missed
// falls and false alarms, by activity. A set without falls makes sensitivity 0/0, which is NaN,
// and a set without other windows does the same to specificity.
struct Figures {
    int tp = 0, fn = 0, tn = 0, fp = 0;
    int missedBy[synth::kFallActivityCount] = {};
    double sensitivity() const { return tp / double(tp + fn); }
    double specificity() const { return tn / double(tn + fp); }
};

Figures evaluate(const std::vector<double>& p, const std::vector<Example>& set) {
    // One Figures per worker, merged after the join, so the counters need no atomics.
    std::vector<Figures> parts(kWorkers);
    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; ++w)
        threads.emplace_back([&, w] {
            auto a = std::make_unique<Activations>();
            for (size_t i = w; i < set.size(); i += kWorkers) {
                forward(p, set[i].x, *a);
                // Output 0 is the fall probability, matching label 0. Exactly 0.5 counts as a
                // fall.
                const bool fall = a->prob[0] >= 0.5, truth = set[i].label == 0;
                Figures& f = parts[w];
                if (truth) (fall ? f.tp : f.fn)++;
                else (fall ? f.fp : f.tn)++;
                if (fall != truth) f.missedBy[set[i].activity]++;
            }
        });
    for (auto& t : threads) t.join();
    Figures all;
    for (const Figures& f : parts) {
        all.tp += f.tp, all.fn += f.fn, all.tn += f.tn, all.fp += f.fp;
        for (int k = 0; k < synth::kFallActivityCount; ++k) all.missedBy[k] += f.missedBy[k];
    }
    return all;
}

// Compares the gradient from backward with central differences at 40 randomly drawn parameters of
// one example. The loss here, -log of the label's probability, has to stay the same as the one
// backward differentiates.
int checkGradient(const std::vector<Example>& set) {
    synth::Rng rng(1);
    std::vector<double> p = initialParameters(rng), grad(p.size());
    auto a = std::make_unique<Activations>();
    const Example& e = set[0];
    forward(p, e.x, *a);
    backward(p, e.x, *a, e.label, grad);
    double worst = 0;
    for (int k = 0; k < 40; ++k) {
        const size_t i = static_cast<size_t>(rng.range(0, static_cast<int64_t>(p.size()) - 1));
        const double keep = p[i], h = 1e-6;
        // Moves one parameter by h each way and then puts the saved value back, so that later
        // draws start from the same point.
        p[i] = keep + h;
        forward(p, e.x, *a);
        const double up = -std::log(a->prob[e.label]);
        p[i] = keep - h;
        forward(p, e.x, *a);
        const double down = -std::log(a->prob[e.label]);
        p[i] = keep;
        const double numeric = (up - down) / (2 * h);
        // The difference is taken relative to the sum of both magnitudes. The floor of 1e-6 avoids
        // 0/0 when both are zero. For example, 0.5 against 0.50001 gives about 1e-5 and passes the
        // 1e-4 limit.
        worst = std::max(worst, std::fabs(numeric - grad[i]) / std::max(1e-6, std::fabs(numeric) + std::fabs(grad[i])));
    }
    std::printf("gradient check: worst relative difference %.2e\n", worst);
    return worst < 1e-4 ? 0 : 1;
}

// Writes one array per descriptor and then the table that refers to them by name, so the arrays
// have to come first. The table keeps descriptor order.
void write(const char* path, const std::vector<double>& p) {
    FILE* out = synth::openGeneratedSource(path, "fall_train", kSeed, "synthetic windows", "FC_DLModel.h");
    for (const Descriptor& d : descriptors()) {
        std::fprintf(out, "\nconst double %s[%d] = {", d.name.c_str(), d.rows * d.cols);
        for (int i = 0; i < d.rows * d.cols; ++i)
            std::fprintf(out, "%s%.17g,", i % 4 == 0 ? "\n   " : " ", p[d.offset + i]);
        std::fprintf(out, "\n};\n");
    }
    // Closes a namespace that the generated file's opening part has to have opened.
    std::fprintf(out, "\n}  // namespace\n\nconst FCDL_Matrix FCDL_MODEL[kFCDL_Descriptors] = {\n");
    for (const Descriptor& d : descriptors())
        std::fprintf(out, "    {%d, %d, %s},\n", d.rows, d.cols, d.name.c_str());
    std::fprintf(out, "};\n");
    std::fclose(out);
}

void report(const char* what, const Figures& f) {
    std::printf("%s: sensitivity %.4f (%d/%d), specificity %.4f (%d/%d)\n", what, f.sensitivity(),
                f.tp, f.tp + f.fn, f.specificity(), f.tn, f.tn + f.fp);
    // Lists only the activities with at least one wrong answer.
    for (int k = 0; k < synth::kFallActivityCount; ++k)
        if (f.missedBy[k]) std::printf("  wrong: %-14s %d\n", synth::kFallActivityNames[k], f.missedBy[k]);
}

}  // namespace
}  // namespace fall_train

int main(int argc, char** argv) {
    using namespace fall_train;
    const bool check = std::any_of(argv + 1, argv + argc,
                                   [](const char* a) { return std::strcmp(a, "--check") == 0; });
    // Exit status 2 means wrong usage; 1 is what a failed gradient check returns.
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output .cc> | %s --check\n", argv[0], argv[0]);
        return 2;
    }
    const std::vector<Example> train = makeSet(kSeed, kTrainWindows);
    if (check) return checkGradient(train);
    const std::vector<Example> heldOut = makeSet(kHeldOutSeed, kHeldOutWindows);
    std::printf("parameters %zu, training windows %d, held-out windows %d\n", parameterCount(),
                kTrainWindows, kHeldOutWindows);

    synth::Rng rng(kSeed);
    std::vector<double> p = initialParameters(rng), grad(p.size());
    Adam adam(p.size());
    // The same position that initialParameters fills with kFcB2; the two have to agree, or Adam
    // would move the fixed values.
    const size_t frozen = descriptors()[kDenseBase + 3].offset;
    std::vector<int> order(train.size());
    std::iota(order.begin(), order.end(), 0);
    // The rate starts at 0.002, is 0.0011 at epoch index 15 and about 0.0002 in the last epoch.
    for (int epoch = 0; epoch < kEpochs; ++epoch) {
        // Fisher-Yates shuffle from the end down. The order carries over, so each epoch shuffles
        // the previous one's result.
        for (size_t i = order.size() - 1; i > 0; --i)
            std::swap(order[i], order[rng.range(0, static_cast<int64_t>(i))]);
        // Cosine decay to a tenth of the rate over the run.
        const double lr = kLearningRate * (0.1 + 0.9 * 0.5 * (1 + std::cos(std::numbers::pi * epoch / kEpochs)));
        double loss = 0;
        int batches = 0;
        // Takes full batches only. 8000 windows make 250 batches with none left over; with another
        // set size, the tail would sit out that epoch.
        for (size_t at = 0; at + kBatch <= order.size(); at += kBatch, ++batches) {
            loss += batchGradient(p, train, &order[at], kBatch, grad);
            adam.apply(p, grad, lr, frozen);
        }
        // Measured for the printout only: the held-out figures don't steer training, and the
        // weights of the last epoch are the ones kept.
        const Figures f = evaluate(p, heldOut);
        std::printf("epoch %2d  lr %.5f  loss %.4f  held-out sensitivity %.4f specificity %.4f\n",
                    epoch + 1, lr, loss / batches, f.sensitivity(), f.specificity());
        std::fflush(stdout);
    }
    // Has to come before the reports and the write, so that the printed figures belong to the very
    // weights that go into the file.
    for (double& v : p) v = static_cast<double>(static_cast<float>(v));
    report("training set (single-precision weights)", evaluate(p, train));
    report("held-out set (single-precision weights)", evaluate(p, heldOut));
    write(argv[1], p);
    return 0;
}

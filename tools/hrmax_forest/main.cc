// Fits the maximum-heart-rate forest to the synthetic population and writes it as C++ data.
//
//   hrmax_forest <output .cc>
//
// 100 regression trees, each on a bootstrap sample, grown best-first (largest drop in squared
// error first) to a leaf count drawn from the seed, at most 13 levels deep, with a random third
// of the features offered at each split; tree 0 keeps the fixed head the estimator's
// description gives (its first four tests and the value of node 4). The target is the cube of
// the true maximum: the estimator averages the leaves and takes the cube root. Prints the
// held-out mean absolute error of the whole estimate (cube root, age band) against the
// population's true maximum.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "../../sensors/hrmax/src/hrmax_features.h"
#include "../synth/generated_source.h"
#include "../synth/hrmax_population.h"

namespace {

constexpr uint64_t kSeed = 20240326;
constexpr int kTrees = 100;
constexpr int kTrainPeople = 20000;
constexpr int kHeldOutPeople = 5000;
constexpr int kTotalLeaves = 3439;  // 6778 nodes over 100 trees
constexpr int kTreeZeroLeaves = 35;
constexpr int kMinLeaves = 31, kMaxLeaves = 43;
constexpr int kMaxDepth = 13;
constexpr int kMinSamplesLeaf = 10;
constexpr int kFeaturesPerSplit = 12;
constexpr int kWorkers = 4;

struct Sample {
    float x[kHrmaxFeatureCount];
    double y;  // cube of the true maximum
};

Sample toSample(const synth::HrmaxPerson& p) {
    Sample s{};
    float base[kHrmaxBaseCount];
    hrmax_base_values(p.sex == 1 ? 1 : 0, p.age, p.weight, p.height, p.v, p.sm, base);
    hrmax_standardised_features(base, s.x);
    s.y = p.trueHRmax * p.trueHRmax * p.trueHRmax;
    return s;
}

struct Node {
    int feature = -2;
    float threshold = -2.0f;
    float value = 0.0f;
    int left = -1, right = -1;  // indices in the growth order
    int depth = 0;
    int group = 0;  // the subtree this node grows in; -1 keeps it a leaf
    std::vector<int> rows;
    // Best split found for this node while it is a leaf.
    double gain = -1.0;
    int splitFeature = -1;
    float splitThreshold = 0.0f;
};

struct Tree {
    std::vector<int> feature;
    std::vector<float> threshold, value;
    std::vector<int> left, right;
};

class TreeGrower {
public:
    TreeGrower(const std::vector<Sample>& data, uint64_t seed) : data_(data), rng_(seed) {}

    Tree grow(int leaves) {
        start();
        growGroup(0, leaves);
        return flatten();
    }

    // Tree 0 opens with a fixed head: four tests and one leaf value. Below it the subtrees
    // grow freely to the sizes that keep the fixed node numbers (children 1 and 40 of the
    // root, 2 and 9 of node 1, 3 and 8 of node 2, 4 and 5 of node 3).
    Tree growTreeZero() {
        start();
        const int root = 0;
        forceSplit(root, 2, -0.0291627962f);
        const int n1 = nodes_[root].left, n40 = nodes_[root].right;
        forceSplit(n1, 3, -0.572312236f);
        const int n2 = nodes_[n1].left, n9 = nodes_[n1].right;
        forceSplit(n2, 9, -0.324593842f);
        const int n3 = nodes_[n2].left, n8 = nodes_[n2].right;
        forceSplit(n3, 27, -1.03948009f);
        const int n4 = nodes_[n3].left, n5 = nodes_[n3].right;
        nodes_[n4].value = 6967871.0f;
        nodes_[n4].group = nodes_[n8].group = -1;
        const struct {
            int node, leaves;
        } free[] = {{n5, 2}, {n9, 16}, {n40, 15}};
        for (int g = 0; g < 3; ++g) {
            nodes_[free[g].node].group = g + 1;
            growGroup(g + 1, free[g].leaves);
        }
        return flatten();
    }

private:
    void start() {
        std::vector<int> rows(data_.size());
        for (int& r : rows) r = static_cast<int>(rng_.range(0, static_cast<int64_t>(data_.size()) - 1));
        nodes_.clear();
        addLeaf(std::move(rows), 0, 0);
    }

    // Best first: split the leaf of `group` with the largest gain until it has `leaves`.
    void growGroup(int group, int leaves) {
        for (int have = 1; have < leaves; ++have) {
            int best = -1;
            for (int i = 0; i < static_cast<int>(nodes_.size()); ++i)
                if (nodes_[i].left < 0 && nodes_[i].group == group && nodes_[i].gain > 0 &&
                    (best < 0 || nodes_[i].gain > nodes_[best].gain))
                    best = i;
            if (best < 0) {
                std::fprintf(stderr, "hrmax_forest: tree stopped at %d leaves\n", have);
                std::exit(1);
            }
            split(best);
        }
    }

    void forceSplit(int i, int feature, float threshold) {
        nodes_[i].splitFeature = feature;
        nodes_[i].splitThreshold = threshold;
        split(i);
        if (nodes_[nodes_[i].left].rows.empty() || nodes_[nodes_[i].right].rows.empty()) {
            std::fprintf(stderr, "hrmax_forest: fixed split leaves a side empty\n");
            std::exit(1);
        }
    }

    void addLeaf(std::vector<int> rows, int depth, int group) {
        Node n;
        n.depth = depth;
        n.group = group;
        double sum = 0;
        for (int r : rows) sum += data_[r].y;
        n.value = static_cast<float>(sum / static_cast<double>(rows.size()));
        n.rows = std::move(rows);
        if (depth < kMaxDepth) findSplit(n);
        nodes_.push_back(std::move(n));
    }

    void findSplit(Node& n) {
        const int count = static_cast<int>(n.rows.size());
        if (count < 2 * kMinSamplesLeaf) return;
        std::vector<int> features(kHrmaxFeatureCount);
        std::iota(features.begin(), features.end(), 0);
        for (int i = 0; i < kFeaturesPerSplit; ++i)
            std::swap(features[i], features[rng_.range(i, kHrmaxFeatureCount - 1)]);
        double total = 0;
        for (int r : n.rows) total += data_[r].y;
        std::vector<int> order = n.rows;
        for (int k = 0; k < kFeaturesPerSplit; ++k) {
            const int f = features[k];
            std::sort(order.begin(), order.end(),
                      [&](int a, int b) { return data_[a].x[f] < data_[b].x[f]; });
            double leftSum = 0;
            for (int i = 0; i + 1 < count; ++i) {
                leftSum += data_[order[i]].y;
                const float a = data_[order[i]].x[f], b = data_[order[i + 1]].x[f];
                const int nl = i + 1, nr = count - nl;
                if (!(a < b) || nl < kMinSamplesLeaf || nr < kMinSamplesLeaf) continue;
                const double rightSum = total - leftSum;
                // Drop in squared error, up to the constant sum of squares.
                const double gain = leftSum * leftSum / nl + rightSum * rightSum / nr -
                                    total * total / count;
                if (gain > n.gain) {
                    float t = static_cast<float>((static_cast<double>(a) + b) / 2.0);
                    if (!(t > a)) t = b;
                    n.gain = gain;
                    n.splitFeature = f;
                    n.splitThreshold = t;
                }
            }
        }
    }

    void split(int i) {
        std::vector<int> l, r;
        const int f = nodes_[i].splitFeature;
        const float t = nodes_[i].splitThreshold;
        for (int row : nodes_[i].rows) (data_[row].x[f] < t ? l : r).push_back(row);
        nodes_[i].feature = f;
        nodes_[i].threshold = t;
        nodes_[i].rows.clear();
        const int depth = nodes_[i].depth + 1, group = nodes_[i].group;
        nodes_[i].left = static_cast<int>(nodes_.size());
        addLeaf(std::move(l), depth, group);
        nodes_[i].right = static_cast<int>(nodes_.size());
        addLeaf(std::move(r), depth, group);
    }

    // Depth-first order: a left child directly follows its parent.
    Tree flatten() const {
        Tree t;
        emit(0, t);
        return t;
    }
    int emit(int i, Tree& t) const {
        const int at = static_cast<int>(t.feature.size());
        const Node& n = nodes_[i];
        const bool leaf = n.left < 0;
        t.feature.push_back(leaf ? -2 : n.feature);
        t.threshold.push_back(leaf ? -2.0f : n.threshold);
        t.value.push_back(leaf ? n.value : 0.0f);
        t.left.push_back(-1);
        t.right.push_back(-1);
        if (!leaf) {
            const int l = emit(n.left, t);
            const int r = emit(n.right, t);
            t.left[at] = l;
            t.right[at] = r;
        }
        return at;
    }

    const std::vector<Sample>& data_;
    synth::Rng rng_;
    std::vector<Node> nodes_;
};

std::vector<int> leafCounts(synth::Rng& rng) {
    std::vector<int> n(kTrees);
    n[0] = kTreeZeroLeaves;
    int sum = n[0];
    for (int i = 1; i < kTrees; ++i) sum += n[i] = static_cast<int>(rng.range(kMinLeaves, kMaxLeaves));
    while (sum != kTotalLeaves) {
        const int i = static_cast<int>(rng.range(1, kTrees - 1));
        const int step = sum < kTotalLeaves ? 1 : -1;
        if (n[i] + step < kMinLeaves || n[i] + step > kMaxLeaves) continue;
        n[i] += step;
        sum += step;
    }
    return n;
}

float walk(const Tree& t, const float* x) {
    int i = 0;
    while (t.feature[i] != -2) i = x[t.feature[i]] < t.threshold[i] ? t.left[i] : t.right[i];
    return t.value[i];
}

// The estimator's own output transform, without a previous estimate.
double estimate(const std::vector<Tree>& forest, const synth::HrmaxPerson& p) {
    const Sample s = toSample(p);
    float sum = 0.0f;
    for (const Tree& t : forest) sum += walk(t, s.x);
    const float r = static_cast<float>(std::cbrt(static_cast<double>(sum / 100.0f)));
    const float upper = static_cast<float>(239.0 - p.age * 0.7);
    const float lower = static_cast<float>(179.0 - p.age * 0.7);
    return std::clamp(r, lower, upper);
}

template <typename T, typename F>
void writeArray(FILE* out, const char* type, const char* name, const std::vector<Tree>& forest,
                T Tree::*member, F format) {
    std::fprintf(out, "const %s %s[] = {\n", type, name);
    for (const Tree& t : forest) {
        std::fprintf(out, "   ");
        for (const auto& v : t.*member) std::fprintf(out, " %s,", format(v).c_str());
        std::fprintf(out, "\n");
    }
    std::fprintf(out, "};\n\n");
}

std::string intText(int v) { return std::to_string(v); }
std::string floatText(float v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.9g", static_cast<double>(v));
    std::string text = b;
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text + "f";
}

void write(const char* path, const std::vector<Tree>& forest) {
    FILE* out = synth::openGeneratedSource(path, "hrmax_forest", kSeed, "its synthetic population",
                                           "hrmax_forest.h");
    std::fprintf(out, "\n");
    writeArray(out, "int32_t", "kFeature", forest, &Tree::feature, intText);
    writeArray(out, "float", "kThreshold", forest, &Tree::threshold, floatText);
    writeArray(out, "float", "kValue", forest, &Tree::value, floatText);
    writeArray(out, "int32_t", "kLeft", forest, &Tree::left, intText);
    writeArray(out, "int32_t", "kRight", forest, &Tree::right, intText);
    std::fprintf(out, "}  // namespace\n\nconst HrmaxTree hrmax_forest[kHrmaxTreeCount] = {\n");
    size_t at = 0;
    for (const Tree& t : forest) {
        std::fprintf(out,
                     "    {%zu, kFeature + %zu, kThreshold + %zu, kValue + %zu, kLeft + %zu, "
                     "kRight + %zu},\n",
                     t.feature.size(), at, at, at, at, at);
        at += t.feature.size();
    }
    std::fprintf(out, "};\n");
    std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output .cc>\n", argv[0]);
        return 2;
    }
    synth::Rng rng(kSeed);
    std::vector<Sample> train;
    for (int i = 0; i < kTrainPeople; ++i) train.push_back(toSample(synth::hrmaxDrawPerson(rng)));
    const std::vector<int> leaves = leafCounts(rng);

    std::vector<Tree> forest(kTrees);
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&, w] {
            for (int t = w; t < kTrees; t += kWorkers) {
                TreeGrower grower(train, kSeed * 1000003u + t);
                forest[t] = t == 0 ? grower.growTreeZero() : grower.grow(leaves[t]);
            }
        });
    for (auto& w : workers) w.join();

    synth::Rng heldOut(kSeed + 1);
    double errTrue = 0, errExpected = 0;
    for (int i = 0; i < kHeldOutPeople; ++i) {
        const synth::HrmaxPerson p = synth::hrmaxDrawPerson(heldOut);
        const double e = estimate(forest, p);
        errTrue += std::fabs(e - p.trueHRmax);
        errExpected += std::fabs(e - p.expectedHRmax);
    }
    size_t nodes = 0;
    for (const Tree& t : forest) nodes += t.feature.size();
    std::printf("trees %d, nodes %zu; held-out MAE vs true maximum %.2f bpm, vs explained part %.2f bpm\n",
                kTrees, nodes, errTrue / kHeldOutPeople, errExpected / kHeldOutPeople);
    write(argv[1], forest);
    return 0;
}

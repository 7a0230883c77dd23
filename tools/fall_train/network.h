// The fall network in training form: the same equations as the library's classifier, with
// every intermediate value kept so that gradients can flow back through time.
#pragma once

#include <string>
#include <vector>

namespace fall_train {

constexpr int kSteps = 40, kInputs = 6, kUnits = 30, kWidth = 2 * kUnits, kLayers = 3;
constexpr int kHidden = 20, kClasses = 2;
constexpr int kDescriptors = 76;

// One matrix of the library's descriptor table and where it lies in the flat parameters.
struct Descriptor {
    std::string name;
    int rows, cols;
    size_t offset;
};

// The 76 descriptors in the library's order; their sizes add up to 41,222.
const std::vector<Descriptor>& descriptors();
size_t parameterCount();
constexpr int kDenseBase = 36, kBackwardBase = 40, kPerLayer = 12;

using Input = double[kSteps][kInputs];

// Values of one recurrent step kept for the backward pass.
struct StepCache {
    double hPrev[kUnits], z[kUnits], r[kUnits], n[kUnits], hn[kUnits];
};

struct Activations {
    StepCache steps[kLayers][2][kSteps];
    double out[kLayers][kSteps][kWidth];
    double hidden[kHidden];
    double prob[kClasses];
};

// Class probabilities of one window (output 0: fall).
void forward(const std::vector<double>& p, const Input& x, Activations& a);
// Adds the gradient of -log prob[label] to `grad`; returns the loss.
double backward(const std::vector<double>& p, const Input& x, const Activations& a, int label,
                std::vector<double>& grad);

}  // namespace fall_train

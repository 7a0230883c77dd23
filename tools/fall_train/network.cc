/*
 * Runs a stack of three two-directional gated recurrent layers with two dense layers and a softmax
 * on top, and computes its gradients. One table of matrix shapes and offsets maps the flat
 * parameter vector, and the gradient vector shares that layout, so the same pointer lookup serves
 * both. The forward pass fills the activations layer by layer. The backward pass reads them and
 * walks layers and time steps in the opposite order, so it must follow a forward call with the
 * same parameters and input.
 */
#include "network.h"

#include <cmath>
#include <cstring>

namespace fall_train {
namespace {

const char* const kGateNames[12] = {"wi_z", "wi_r", "wi_n", "wh_z", "wh_r", "wh_n",
                                    "bi_z", "bi_r", "bi_n", "bh_z", "bh_r", "bh_n"};

// Appends 36 entries, twelve per layer. The order input matrices, recurrent matrices, input
// biases, recurrent biases, each as z, r, n, is what gates() indexes by position; the names play
// no part in that lookup.
void addDirection(std::vector<Descriptor>& d, const char* suffix) {
    for (int layer = 0; layer < kLayers; ++layer) {
        // Layers above the first read both directions of the layer below, so their input matrices
        // are 30 x 60 instead of 30 x 6.
        const int in = layer == 0 ? kInputs : kWidth;
        for (int k = 0; k < 12; ++k) {
            const int rows = k < 6 ? kUnits : 1;
            const int cols = k < 3 ? in : (k < 6 ? kUnits : kUnits);
            d.push_back({std::string(kGateNames[k]) + std::to_string(layer + 1) + suffix, rows, cols, 0});
        }
    }
}

std::vector<Descriptor> build() {
    std::vector<Descriptor> d;
    addDirection(d, "");
    d.push_back({"fc_w1", kHidden, kWidth, 0});
    d.push_back({"fc_b1", 1, kHidden, 0});
    d.push_back({"fc_w2", kClasses, kHidden, 0});
    d.push_back({"fc_b2", 1, kClasses, 0});
    addDirection(d, "_reverse");
    // Offsets are running sums in table order. One direction takes 3420 + 8280 + 8280 = 19980
    // values, so fc_w1 starts at 19980 and the reverse direction at 19980 + 1262 = 21242.
    size_t at = 0;
    for (Descriptor& x : d) {
        x.offset = at;
        at += static_cast<size_t>(x.rows) * x.cols;
    }
    return d;
}

// Pointers to the twelve matrices of one layer and direction.
struct Gates {
    const double* w[3];
    const double* u[3];
    const double* bi[3];
    const double* bh[3];
    int in;
};

template <typename T>
Gates gates(T* base, int dir, int layer) {
    const auto& d = descriptors();
    // The dense entries 36 to 39 sit between the two directions, hence the separate base for the
    // second: direction 1, layer 2 starts at 40 + 2 * 12 = 64.
    const int first = (dir == 0 ? 0 : kBackwardBase) + layer * kPerLayer;
    Gates g{};
    for (int k = 0; k < 3; ++k) {
        g.w[k] = base + d[first + k].offset;
        g.u[k] = base + d[first + 3 + k].offset;
        g.bi[k] = base + d[first + 6 + k].offset;
        g.bh[k] = base + d[first + 9 + k].offset;
    }
    g.in = layer == 0 ? kInputs : kWidth;
    return g;
}

// Gates holds const pointers for parameters and gradients alike. Casting const away is valid only
// for pointers into the gradient vector, which backward() receives as non-const.
double* mut(const double* p) { return const_cast<double*>(p); }

double dot(const double* row, const double* v, int n) {
    double s = 0;
    for (int j = 0; j < n; ++j) s += row[j] * v[j];
    return s;
}
double sigmoid(double v) { return 1.0 / (1.0 + std::exp(-v)); }

void stepForward(const Gates& g, const double* x, double* h, StepCache& c) {
    // The old state is saved first because h is overwritten below, while every unit's gates and
    // the backward pass need the values from before the step.
    std::memcpy(c.hPrev, h, sizeof c.hPrev);
    for (int i = 0; i < kUnits; ++i) {
        c.z[i] = sigmoid(dot(g.w[0] + i * g.in, x, g.in) + dot(g.u[0] + i * kUnits, c.hPrev, kUnits) +
                         g.bi[0][i] + g.bh[0][i]);
        c.r[i] = sigmoid(dot(g.w[1] + i * g.in, x, g.in) + dot(g.u[1] + i * kUnits, c.hPrev, kUnits) +
                         g.bi[1][i] + g.bh[1][i]);
        // The reset gate scales the finished recurrent product, bias included, not the state going
        // into it. Keeping hn apart lets the backward pass form the gradient of r without
        // recomputing the product.
        c.hn[i] = dot(g.u[2] + i * kUnits, c.hPrev, kUnits) + g.bh[2][i];
        c.n[i] = std::tanh(dot(g.w[2] + i * g.in, x, g.in) + g.bi[2][i] + c.r[i] * c.hn[i]);
    }
    // z near 1 keeps the old state, z near 0 takes the candidate: z = 0.75, old 0.4 and candidate
    // -0.4 give 0.3 - 0.1 = 0.2.
    for (int i = 0; i < kUnits; ++i) h[i] = c.z[i] * c.hPrev[i] + (1.0 - c.z[i]) * c.n[i];
}

// Back through one step: adds parameter gradients, returns dL/dh_prev and adds dL/dx.
void stepBackward(const Gates& g, const Gates& grad, const double* x, const StepCache& c,
                  const double* dh, double* dhPrev, double* dx) {
    double dzp[kUnits], drp[kUnits], dnp[kUnits], dhn[kUnits];
    for (int i = 0; i < kUnits; ++i) {
        const double dz = dh[i] * (c.hPrev[i] - c.n[i]);
        const double dn = dh[i] * (1.0 - c.z[i]);
        dnp[i] = dn * (1.0 - c.n[i] * c.n[i]);
        const double dr = dnp[i] * c.hn[i];
        // The recurrent part of the candidate passed through r, so its gradient carries that
        // factor; the input part does not. This is why dpre and dhid differ in their third entry
        // only.
        dhn[i] = dnp[i] * c.r[i];
        dzp[i] = dz * c.z[i] * (1.0 - c.z[i]);
        drp[i] = dr * c.r[i] * (1.0 - c.r[i]);
        // Assigns the direct path through z, discarding what dhPrev held; the matrix loops below
        // then add the paths through the gates.
        dhPrev[i] = dh[i] * c.z[i];
    }
    const double* dpre[3] = {dzp, drp, dnp};
    const double* dhid[3] = {dzp, drp, dhn};
    for (int k = 0; k < 3; ++k) {
        double* gw = mut(grad.w[k]);
        double* gu = mut(grad.u[k]);
        double* gbi = mut(grad.bi[k]);
        double* gbh = mut(grad.bh[k]);
        for (int i = 0; i < kUnits; ++i) {
            const double a = dpre[k][i], b = dhid[k][i];
            gbi[i] += a;
            gbh[i] += b;
            double* wr = gw + i * g.in;
            const double* w = g.w[k] + i * g.in;
            for (int j = 0; j < g.in; ++j) {
                wr[j] += a * x[j];
                dx[j] += w[j] * a;
            }
            double* ur = gu + i * kUnits;
            const double* u = g.u[k] + i * kUnits;
            for (int j = 0; j < kUnits; ++j) {
                ur[j] += b * c.hPrev[j];
                dhPrev[j] += u[j] * b;
            }
        }
    }
}

const double* layerInput(const Input& x, const Activations& a, int layer, int t) {
    return layer == 0 ? x[t] : a.out[layer - 1][t];
}

}  // namespace

const std::vector<Descriptor>& descriptors() {
    // Built once on first use, with initialisation that is thread-safe by the language, so
    // references to the table stay valid.
    static const std::vector<Descriptor> d = build();
    return d;
}

size_t parameterCount() {
    const Descriptor& last = descriptors().back();
    return last.offset + static_cast<size_t>(last.rows) * last.cols;
}

void forward(const std::vector<double>& p, const Input& x, Activations& a) {
    for (int layer = 0; layer < kLayers; ++layer) {
        for (int dir = 0; dir < 2; ++dir) {
            const Gates g = gates(p.data(), dir, layer);
            double h[kUnits] = {};
            for (int s = 0; s < kSteps; ++s) {
                const int t = dir == 0 ? s : kSteps - 1 - s;
                stepForward(g, layerInput(x, a, layer, t), h, a.steps[layer][dir][t]);
                // Each direction fills its own half of the row, and both finish before the next
                // layer reads it.
                std::memcpy(a.out[layer][t] + dir * kUnits, h, sizeof h);
            }
        }
    }
    const auto& d = descriptors();
    // The dense layers see only the row for t = 39. Its first half has run through all 40 steps,
    // its second half just one, since that direction starts there.
    const double* fc = a.out[kLayers - 1][kSteps - 1];
    const double *w1 = p.data() + d[kDenseBase].offset, *b1 = p.data() + d[kDenseBase + 1].offset;
    const double *w2 = p.data() + d[kDenseBase + 2].offset, *b2 = p.data() + d[kDenseBase + 3].offset;
    for (int i = 0; i < kHidden; ++i) a.hidden[i] = dot(w1 + i * kWidth, fc, kWidth) + b1[i];
    double y[kClasses], sum = 0;
    for (int i = 0; i < kClasses; ++i) sum += std::exp(y[i] = dot(w2 + i * kHidden, a.hidden, kHidden) + b2[i]);
    for (int i = 0; i < kClasses; ++i) a.prob[i] = std::exp(y[i]) / sum;
}

// Adds into grad without clearing it, so calls can be summed over a batch. grad needs
// parameterCount() elements and label must be 0 or 1.
double backward(const std::vector<double>& p, const Input& x, const Activations& a, int label,
                std::vector<double>& grad) {
    const auto& d = descriptors();
    const double* w1 = p.data() + d[kDenseBase].offset;
    const double* w2 = p.data() + d[kDenseBase + 2].offset;
    double* gw1 = grad.data() + d[kDenseBase].offset;
    double* gb1 = grad.data() + d[kDenseBase + 1].offset;
    double* gw2 = grad.data() + d[kDenseBase + 2].offset;
    double* gb2 = grad.data() + d[kDenseBase + 3].offset;

    double dy[kClasses];
    // Softmax and negative log likelihood combine to probability minus target: probabilities 0.7
    // and 0.3 with label 0 give -0.3 and 0.3.
    for (int i = 0; i < kClasses; ++i) dy[i] = a.prob[i] - (i == label ? 1.0 : 0.0);
    double dhidden[kHidden] = {};
    for (int i = 0; i < kClasses; ++i) {
        gb2[i] += dy[i];
        for (int j = 0; j < kHidden; ++j) {
            gw2[i * kHidden + j] += dy[i] * a.hidden[j];
            dhidden[j] += w2[i * kHidden + j] * dy[i];
        }
    }
    // Each thread has its own buffers, which persist between calls and are therefore cleared
    // before use.
    static thread_local double dOut[kSteps][kWidth], dIn[kSteps][kWidth];
    std::memset(dOut, 0, sizeof dOut);
    const double* fc = a.out[kLayers - 1][kSteps - 1];
    for (int i = 0; i < kHidden; ++i) {
        gb1[i] += dhidden[i];
        for (int j = 0; j < kWidth; ++j) {
            gw1[i * kWidth + j] += dhidden[i] * fc[j];
            dOut[kSteps - 1][j] += w1[i * kWidth + j] * dhidden[i];
        }
    }
    for (int layer = kLayers - 1; layer >= 0; --layer) {
        // Cleared once per layer, not per direction, because both directions add their input
        // gradients to the same rows.
        std::memset(dIn, 0, sizeof dIn);
        for (int dir = 0; dir < 2; ++dir) {
            const Gates g = gates(p.data(), dir, layer);
            const Gates gg = gates(static_cast<const double*>(grad.data()), dir, layer);
            double carry[kUnits] = {};
            // Reverse of the direction's own order: the forward direction from t = 39 down.
            for (int s = kSteps - 1; s >= 0; --s) {
                const int t = dir == 0 ? s : kSteps - 1 - s;
                double dh[kUnits];
                // A state feeds both the layer above and the next step of its own direction, so
                // the two gradients add. Copying into dh also frees carry to be overwritten by the
                // call.
                for (int i = 0; i < kUnits; ++i) dh[i] = dOut[t][dir * kUnits + i] + carry[i];
                stepBackward(g, gg, layerInput(x, a, layer, t), a.steps[layer][dir][t], dh, carry,
                             dIn[t]);
            }
        }
        // The input gradient of this layer is the output gradient of the one below.
        std::memcpy(dOut, dIn, sizeof dOut);
    }
    // The floor keeps the logarithm finite when the probability underflows to zero, capping the
    // loss near 690.8.
    return -std::log(a.prob[label] > 1e-300 ? a.prob[label] : 1e-300);
}

}  // namespace fall_train

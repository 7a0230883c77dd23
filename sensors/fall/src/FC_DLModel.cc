#include "FC_DLModel.h"

#include <math.h>
#include <string.h>

#include "FC_DLFeatureExtraction.h"

namespace {

constexpr uint32_t kInactivityDur = 30;
constexpr int kLayerWidth = 2 * kFCDL_Units;  // forward then backward state
constexpr double kFallThreshold = 0.5;

// Working vectors of one direction.
struct GateBuffer {
    double h[kFCDL_Units];
    double z[kFCDL_Units];
    double r[kFCDL_Units];
    double n[kFCDL_Units];
};

const FCDL_Matrix* g_DLM_Model;
double g_FCDL_input[kFCDL_Steps][kFCDL_Features];
double mInput[kFCDL_Steps][kFCDL_Features];
double fcInput[kLayerWidth];
double g_DLM_output[kFCDL_Classes];
GateBuffer g_forward, g_backward;
double g_layerOut[kFCDL_Steps][kLayerWidth];
double g_layerIn[kFCDL_Steps][kLayerWidth];

double activate(double v, int32_t activation) {
    if (activation == kFCDL_Sigmoid) return 1.0 / (1.0 + exp(-v));
    if (activation == kFCDL_Tanh) return tanh(v);
    return v;
}

// Row i of m times v, summed from 0 in ascending column order.
double rowDot(const FCDL_Matrix& m, uint32_t i, const double* v) {
    double sum = 0.0;
    const double* row = m.data + static_cast<size_t>(i) * m.cols;
    for (uint32_t j = 0; j < m.cols; ++j) sum += row[j] * v[j];
    return sum;
}

// Column-major copies of the recurrent matrices (input and hidden weights of every gate), made
// on first use: a product then walks down the columns and updates all 30 row sums together,
// two at a time, while each row still sums from 0 in ascending column order. This keeps the
// results of the row-major definition and roughly halves the classification time.
constexpr size_t kColumnDoubles =
    2 * (3 * kFCDL_Units * (kFCDL_Features + kFCDL_Units) +
         2 * 3 * kFCDL_Units * (kLayerWidth + kFCDL_Units));
double g_columnData[kColumnDoubles];
const double* g_columns[kFCDL_Descriptors];
bool g_columnsReady;

bool isRecurrentMatrix(int d) {
    if (d >= kFCDL_DenseBase && d < kFCDL_BackwardBase) return false;
    return (d % kFCDL_BackwardBase) % kFCDL_PerLayer < 6;
}

void prepareColumns() {
    size_t at = 0;
    for (int d = 0; d < kFCDL_Descriptors; ++d) {
        if (!isRecurrentMatrix(d)) continue;
        const FCDL_Matrix& m = FCDL_MODEL[d];
        if (m.rows != kFCDL_Units || at + size_t{m.rows} * m.cols > kColumnDoubles) continue;
        g_columns[d] = g_columnData + at;
        for (uint32_t i = 0; i < m.rows; ++i)
            for (uint32_t j = 0; j < m.cols; ++j) g_columnData[at + j * m.rows + i] = m.data[i * m.cols + j];
        at += size_t{m.rows} * m.cols;
    }
    g_columnsReady = true;
}

typedef double Pair __attribute__((vector_size(16)));

// out = M v for a matrix of 30 rows held by columns.
void matVecColumns(const double* columns, uint32_t cols, const double* v, double* out) {
    constexpr int kPairs = kFCDL_Units / 2;
    Pair sum[kPairs] = {};
    for (uint32_t j = 0; j < cols; ++j) {
        const double* column = columns + size_t{j} * kFCDL_Units;
        const Pair vj = {v[j], v[j]};
#pragma GCC unroll 15
        for (int p = 0; p < kPairs; ++p) {
            Pair w;
            memcpy(&w, column + 2 * p, sizeof w);
            sum[p] += w * vj;
        }
    }
    for (int p = 0; p < kPairs; ++p) {
        out[2 * p] = sum[p][0];
        out[2 * p + 1] = sum[p][1];
    }
}

// out = M v for any matrix of the table in use.
void matVec(const FCDL_Matrix* model, int d, const double* v, double* out) {
    if (model == FCDL_MODEL && !g_columnsReady) prepareColumns();
    if (model == FCDL_MODEL && g_columns[d]) {
        matVecColumns(g_columns[d], model[d].cols, v, out);
        return;
    }
    for (uint32_t i = 0; i < model[d].rows; ++i) out[i] = rowDot(model[d], i, v);
}

void runGate(int base, const double* x, const double* h, double* out, int32_t gate,
             int32_t activation, int32_t layer, const double* r) {
    const FCDL_Matrix* model = g_DLM_Model ? g_DLM_Model : FCDL_MODEL;
    const int at = base + layer * kFCDL_PerLayer + gate;
    const FCDL_Matrix& w = model[at];
    const FCDL_Matrix& bi = model[at + 6];
    const FCDL_Matrix& bh = model[at + 9];
    double a[kFCDL_Units], c[kFCDL_Units];
    matVec(model, at, x, a);
    matVec(model, at + 3, h, c);
    for (uint32_t i = 0; i < w.rows; ++i) {
        const double v = r ? (a[i] + bi.data[i]) + (c[i] + bh.data[i]) * r[i]
                           : ((a[i] + c[i]) + bi.data[i]) + bh.data[i];
        out[i] = activate(v, activation);
    }
}

using GateFn = void (*)(const double*, const double*, double*, int32_t, int32_t, int32_t,
                        const double*);

// One recurrent step: update, reset and candidate gates, then the new state.
void step(GateFn run, GateBuffer& g, const double* x, int32_t layer) {
    run(x, g.h, g.z, kFCDL_GateZ, kFCDL_Sigmoid, layer, nullptr);
    run(x, g.h, g.r, kFCDL_GateR, kFCDL_Sigmoid, layer, nullptr);
    run(x, g.h, g.n, kFCDL_GateN, kFCDL_Tanh, layer, g.r);
    for (int k = 0; k < kFCDL_Units; ++k) g.h[k] = g.z[k] * g.h[k] + (1.0 - g.z[k]) * g.n[k];
}

void runLayer(int32_t layer) {
    memset(&g_forward, 0, sizeof g_forward);
    memset(&g_backward, 0, sizeof g_backward);
    // Both directions read the saved copy, so they see the same input.
    if (layer > 0) memcpy(g_layerIn, g_layerOut, sizeof g_layerIn);
    auto input = [layer](int t) -> const double* { return layer == 0 ? mInput[t] : g_layerIn[t]; };
    for (int t = 0; t < kFCDL_Steps; ++t) {
        step(FCDL_run, g_forward, input(t), layer);
        memcpy(g_layerOut[t], g_forward.h, sizeof g_forward.h);
    }
    for (int t = kFCDL_Steps - 1; t >= 0; --t) {
        step(FCDL_run_backward, g_backward, input(t), layer);
        memcpy(g_layerOut[t] + kFCDL_Units, g_backward.h, sizeof g_backward.h);
    }
}

// The two dense layers (no activation between them) into the class scores.
void dense(double y[kFCDL_Classes]) {
    const FCDL_Matrix& w1 = g_DLM_Model[kFCDL_DenseBase];
    const FCDL_Matrix& b1 = g_DLM_Model[kFCDL_DenseBase + 1];
    const FCDL_Matrix& w2 = g_DLM_Model[kFCDL_DenseBase + 2];
    const FCDL_Matrix& b2 = g_DLM_Model[kFCDL_DenseBase + 3];
    double hidden[kFCDL_Hidden];
    for (uint32_t i = 0; i < w1.rows; ++i) hidden[i] = rowDot(w1, i, fcInput) + b1.data[i];
    for (uint32_t i = 0; i < w2.rows; ++i) y[i] = rowDot(w2, i, hidden) + b2.data[i];
}

}  // namespace

void FCDL_initialize(void) {
    g_DLM_Model = nullptr;
    memset(mInput, 0, sizeof mInput);
    memset(g_DLM_output, 0, sizeof g_DLM_output);
    memset(fcInput, 0, sizeof fcInput);
    FCDL_clearFeature();
}

void FCDL_run(const double* x, const double* h, double* out, int32_t gate, int32_t activation,
              int32_t layer, const double* r) {
    runGate(kFCDL_ForwardBase, x, h, out, gate, activation, layer, r);
}

void FCDL_run_backward(const double* x, const double* h, double* out, int32_t gate,
                       int32_t activation, int32_t layer, const double* r) {
    runGate(kFCDL_BackwardBase, x, h, out, gate, activation, layer, r);
}

uint32_t FCDL_getInactivityDur(void) { return kInactivityDur; }

const double* FCDL_getOutput(void) { return g_DLM_output; }

uint8_t FCDL_classify(const FC_SensorRecord* records, int32_t n) {
    FCDL_initialize();
    FCDL_getSensorData(records, n);
    FCDL_extractFeature();
    memcpy(g_FCDL_input, FCDL_getTr(), sizeof g_FCDL_input);
    memcpy(mInput, g_FCDL_input, sizeof mInput);
    g_DLM_Model = FCDL_MODEL;
    memset(g_layerOut, 0, sizeof g_layerOut);
    memset(g_layerIn, 0, sizeof g_layerIn);

    for (int32_t layer = 0; layer < kFCDL_Layers; ++layer) runLayer(layer);

    // The forward state after all 40 steps and the backward state after its first step.
    memcpy(fcInput, g_layerOut[kFCDL_Steps - 1], sizeof fcInput);
    double y[kFCDL_Classes];
    dense(y);
    double sum = 0.0;
    for (double v : y) sum += exp(v);
    for (int i = 0; i < kFCDL_Classes; ++i) g_DLM_output[i] = exp(y[i]) / sum;

    FC_LOGF("FDL - %.3f, %.3f", g_DLM_output[0], g_DLM_output[1]);
    return g_DLM_output[0] >= kFallThreshold ? 1 : 0;
}

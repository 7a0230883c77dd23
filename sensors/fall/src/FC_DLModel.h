// Second half of the classification: a three-layer bidirectional gated recurrent network with
// 30 units per direction over the 40 x 6 feature matrix, two dense layers and a softmax over
// {fall, no fall}.
#pragma once

#include <stdint.h>

#include "FC_Basic.h"

// A constant row-major matrix; a bias vector is 1 x n.
struct FCDL_Matrix {
    uint32_t rows;
    uint32_t cols;
    const double* data;
};

constexpr int kFCDL_Units = 30;        // hidden units per direction
constexpr int kFCDL_Layers = 3;
constexpr int kFCDL_PerLayer = 12;     // wi_z wi_r wi_n, wh_z wh_r wh_n, bi_z bi_r bi_n, bh_z bh_r bh_n
constexpr int kFCDL_ForwardBase = 0;   // descriptors 0..35
constexpr int kFCDL_DenseBase = 36;    // fc_w1, fc_b1, fc_w2, fc_b2
constexpr int kFCDL_BackwardBase = 40; // descriptors 40..75, the `_reverse` matrices
constexpr int kFCDL_Descriptors = 76;
constexpr int kFCDL_Hidden = 20;       // units of the first dense layer
constexpr int kFCDL_Classes = 2;       // output 0 is the fall probability

enum FCDL_Gate { kFCDL_GateZ = 0, kFCDL_GateR = 1, kFCDL_GateN = 2 };
enum FCDL_Activation { kFCDL_Sigmoid = 1, kFCDL_Tanh = 2 };

extern "C" {

// The trained weights (generated data).
extern const FCDL_Matrix FCDL_MODEL[kFCDL_Descriptors];

// 1 when the window of `n` real records (301..600) is a fall, else 0.
uint8_t FCDL_classify(const FC_SensorRecord* records, int32_t n);
void FCDL_initialize(void);
// One gate of one layer for one step into `out` (30 values); `r` is the reset gate for the
// candidate gate and null otherwise.
void FCDL_run(const double* x, const double* h, double* out, int32_t gate, int32_t activation,
              int32_t layer, const double* r);
void FCDL_run_backward(const double* x, const double* h, double* out, int32_t gate,
                       int32_t activation, int32_t layer, const double* r);
// Seconds of inactivity reported with a fall.
uint32_t FCDL_getInactivityDur(void);
// The class probabilities of the last classification.
const double* FCDL_getOutput(void);

}  // extern "C"

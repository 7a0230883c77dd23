// First half of the classification: a window of up to 600 converted samples becomes 40 time
// steps of 6 features normalised to 0..1, with an orientation tracker separating the vertical
// (earth-frame) acceleration from gravity.
#pragma once

#include <stdint.h>

#include "FC_Basic.h"

constexpr int kFCDL_Features = 6;
constexpr int kFCDL_Steps = 40;

extern "C" {

// Clears the window copy, the feature tables, the network input and the tracker.
void FCDL_clearFeature(void);
// Copies `n` records and fills the window up to 600 with zero acceleration and the last value.
void FCDL_getSensorData(const FC_SensorRecord* records, int32_t n);
// Computes the features of the copied window into the network input.
void FCDL_extractFeature(void);
// The network input: 40 rows of 6 doubles.
const double* FCDL_getTr(void);

// One step of the orientation tracker: earth-frame acceleration of `acc` without gravity.
void FCDL_getEnuAccData(const double acc[3], double out[3]);
// out = a ⊗ b (Hamilton product, w x y z); `out` must not alias the inputs.
void FCDL_calculateHamiltonProduct(const double a[4], const double b[4], double out[4]);

// Column statistics over rows of 6 doubles; `column` and the row range are 1-based.
double FCDL_getValueForTD(const double (*table)[kFCDL_Features], int32_t column, int32_t row);
double FCDL_meanTd(const double (*table)[kFCDL_Features], int32_t column, int32_t first, int32_t last);
double FCDL_varTd(const double (*table)[kFCDL_Features], int32_t column, int32_t first, int32_t last);
double FCDL_stdTd(const double (*table)[kFCDL_Features], int32_t column, int32_t first, int32_t last);

// Raw and standardised features of the last extraction (600 rows of 6), for inspection.
const double (*FCDL_getFeature(void))[kFCDL_Features];
const double (*FCDL_getTpattern(void))[kFCDL_Features];
// The working copy of the window.
const FC_SensorRecord* FCDL_getSensor(void);

}  // extern "C"

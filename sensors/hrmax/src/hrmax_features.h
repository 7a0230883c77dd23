// The standardised feature vector the regression trees read: a degree-2 expansion of seven
// base values, each feature scaled by the population statistics it was fitted with.
#pragma once

#include <stdint.h>

constexpr int kHrmaxBaseCount = 7;      // s, a, w, h, q, P, Q
constexpr int kHrmaxFeatureCount = 36;  // 1, the 7 base values, their 28 products

// Working vector of the last estimate; zeroed by hrmax_model_clear.
extern float hrmax_features[kHrmaxFeatureCount];

// Base values from the profile and the activity values, in the order s, a, w, h, q, P, Q.
void hrmax_base_values(int32_t sexFlag, int32_t age, float weight, float height, int32_t v,
                       int32_t sm, float base[kHrmaxBaseCount]);

// Writes the 36 standardised features of `base` into `out`.
void hrmax_standardised_features(const float base[kHrmaxBaseCount],
                                 float out[kHrmaxFeatureCount]);

// The regression forest: 100 trees whose leaves hold the cube of a maximum heart rate.
#pragma once

#include <stdint.h>

constexpr int kHrmaxTreeCount = 100;
constexpr int32_t kHrmaxLeaf = -2;  // feature index of a leaf

// One tree as five parallel arrays of `nodeCount` entries; node 0 is the root and every child
// index is larger than its parent's, so a walk always ends.
struct HrmaxTree {
    int32_t nodeCount;
    const int32_t* feature;
    const float* threshold;
    const float* value;
    const int32_t* left;
    const int32_t* right;
};

extern const HrmaxTree hrmax_forest[kHrmaxTreeCount];

// Walks one tree over hrmax_features and answers its leaf value.
float hrmax_tree_eval(const int32_t* feature, const float* threshold, const float* value,
                      const int32_t* left, const int32_t* right);

// Mean of the 100 tree outputs, summed in tree order in single precision.
float hrmax_forest_mean(void);

#include "hrmax_features.h"
#include "hrmax_forest.h"

float hrmax_tree_eval(const int32_t* feature, const float* threshold, const float* value,
                      const int32_t* left, const int32_t* right) {
    int32_t node = 0;
    while (feature[node] != kHrmaxLeaf) {
        // A feature that is not a number fails the comparison and goes right.
        node = hrmax_features[feature[node]] < threshold[node] ? left[node] : right[node];
    }
    return value[node];
}

float hrmax_forest_mean(void) {
    float sum = 0.0f;
    for (const HrmaxTree& t : hrmax_forest)
        sum += hrmax_tree_eval(t.feature, t.threshold, t.value, t.left, t.right);
    return sum / static_cast<float>(kHrmaxTreeCount);
}

// The tree walker's rules and the shipped forest's shape.

#include <gtest/gtest.h>
#include <math.h>

#include "hrmax_features.h"
#include "hrmax_forest.h"
#include "vorthen/hrmax.h"

namespace {

// Root tests feature 5 against 0.5: left leaf 100, right leaf 200.
constexpr int32_t kFeature[] = {5, -2, -2};
// The walker stops as soon as a node's feature is -2, so the leaf thresholds of -2 and the child
// indices of -1 are never used. The root's value of 0 is never returned either.
constexpr float kThreshold[] = {0.5f, -2.0f, -2.0f};
constexpr float kValue[] = {0.0f, 100.0f, 200.0f};
constexpr int32_t kLeft[] = {1, -1, -1};
constexpr int32_t kRight[] = {2, -1, -1};

// The walk goes left only when feature < threshold. 0.5 < 0.5 is false, and so is every comparison
// with NaN, so both go right to 200.
TEST(HrMaxTreeWalk, SmallerGoesLeftTieAndNanGoRight) {
    const struct {
        float x;
        float want;
    } cases[] = {{0.4999f, 100.0f}, {-INFINITY, 100.0f}, {0.5f, 200.0f}, {7.0f, 200.0f},
                 {NAN, 200.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        // Entries left by an earlier case or test are zeroed, and then only the entry that the
        // root reads is set.
        hrmax_model_clear();
        hrmax_features[5] = c.x;
        EXPECT_EQ(hrmax_tree_eval(kFeature, kThreshold, kValue, kLeft, kRight), c.want);
    }
}

TEST(HrMaxForestShape, HundredTreesInDepthFirstOrder) {
    int nodes = 0, leaves = 0;
    for (const HrmaxTree& t : hrmax_forest) {
        // Every split has two children, so a tree with n splits has n + 1 leaves and an odd count
        // of 2n + 1 nodes.
        ASSERT_EQ(t.nodeCount % 2, 1);
        ASSERT_GE(t.nodeCount, 61);
        ASSERT_LE(t.nodeCount, 85);
        for (int i = 0; i < t.nodeCount; ++i) {
            nodes++;
            if (t.feature[i] == kHrmaxLeaf) {
                leaves++;
                EXPECT_EQ(t.left[i], -1);
                EXPECT_EQ(t.threshold[i], -2.0f);
                // The cubes of 151 and 220, the range of heart rates a leaf can answer.
                EXPECT_GE(t.value[i], 3442951.0f);
                EXPECT_LE(t.value[i], 10648000.0f);
            } else {
                EXPECT_GE(t.feature[i], 0);
                EXPECT_LT(t.feature[i], kHrmaxFeatureCount);
                EXPECT_EQ(t.left[i], i + 1);  // a left child directly follows its parent
                // With the left child at i + 1 and the right one beyond it, the index grows at
                // each step and stays below nodeCount, so a walk must reach a leaf.
                EXPECT_GT(t.right[i], t.left[i]);
                EXPECT_LT(t.right[i], t.nodeCount);
            }
        }
    }
    // 6778 - 3439 = 3339 splits, 100 fewer than the leaves: one extra leaf per tree.
    EXPECT_EQ(nodes, 6778);
    EXPECT_EQ(leaves, 3439);
}

// Pins the first nodes exactly, so reordered or rounded tree data is noticed. Node 0 has its right
// child at 40, so its left subtree fills nodes 1 to 39.
TEST(HrMaxForestShape, TreeZeroKeepsItsFixedHead) {
    const HrmaxTree& t = hrmax_forest[0];
    EXPECT_EQ(t.nodeCount, 69);
    const struct {
        int node, feature;
        float threshold;
        int left, right;
    } head[] = {{0, 2, -0.0291627962f, 1, 40},
                {1, 3, -0.572312236f, 2, 9},
                {2, 9, -0.324593842f, 3, 8},
                {3, 27, -1.03948009f, 4, 5}};
    for (const auto& n : head) {
        SCOPED_TRACE(n.node);
        EXPECT_EQ(t.feature[n.node], n.feature);
        EXPECT_EQ(t.threshold[n.node], n.threshold);
        EXPECT_EQ(t.left[n.node], n.left);
        EXPECT_EQ(t.right[n.node], n.right);
    }
    EXPECT_EQ(t.feature[4], kHrmaxLeaf);
    // 6967871 is 191 cubed, so this leaf stands for 191 beats per minute.
    EXPECT_EQ(t.value[4], 6967871.0f);
}

}  // namespace

// Sensitivity and specificity of the shipped network on synthetic windows it was not trained
// on (the training tool used seeds 25020300 and 25020301 for its training and held-out sets).

#include <gtest/gtest.h>
#include <platform/log_capture.h>

#include <cstdio>

#include "fall_windows.h"
#include "kestrin/FallClassifier_IF.h"

namespace {

TEST(FallAccuracy, HeldOutSensitivityAndSpecificity) {
    synth::Rng rng(25020302);
    int tp = 0, fn = 0, tn = 0, fp = 0;
    platform::log::Capture quiet;
    for (int n = 0; n < 400; ++n) {
        const synth::FallWindow w = synth::drawFallWindow(rng);
        uint32_t inactivity;
        const bool fall = FallClassifier_Recognize(w.config, 60, w.samples.data(), w.count, &inactivity) == 1;
        if (w.fall) (fall ? tp : fn)++;
        else (fall ? fp : tn)++;
        quiet.clear();
    }
    const double sensitivity = tp / double(tp + fn), specificity = tn / double(tn + fp);
    std::printf("held-out: sensitivity %.3f (%d/%d), specificity %.3f (%d/%d)\n", sensitivity, tp,
                tp + fn, specificity, tn, tn + fp);
    EXPECT_GE(sensitivity, 0.95);
    EXPECT_GE(specificity, 0.95);
}

}  // namespace

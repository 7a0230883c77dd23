/*
 * Turns a profile and two activity values into the standardised vector that the regression trees
 * read. hrmax_base_values fills seven base values, and hrmax_standardised_features expands them to
 * 36 entries and scales each with the row of kScale at the same position. Base order, expansion
 * order and scale rows therefore have to change together. The global hrmax_features is shared with
 * the tree walk, and hrmax_model_clear zeroes it.
 */
#include "hrmax_features.h"

#include <string.h>

#include "vorthen/hrmax.h"

float hrmax_features[kHrmaxFeatureCount];

namespace {

// Mean and standard deviation of each expanded feature over the population the forest was
// fitted to. Entries 0 and 34 are constants there (1 and P·Q = 0); their tiny deviation keeps
// the division defined.
struct Scale {
    float mean;
    float std;
};
constexpr Scale kScale[kHrmaxFeatureCount] = {
    {1.0f, 9.99999997e-07f},         {0.754098356f, 0.430620521f},
    {33.0163918f, 9.94491673f},      {76.2803268f, 14.9551115f},
    {174.024597f, 7.14578056f},      {43.0803261f, 9.7378397f},
    {0.590163946f, 0.491803288f},    {0.409836054f, 0.491803288f},
    {0.754098356f, 0.430620521f},    {26.049181f, 17.0970478f},
    {59.7688522f, 36.6348495f},      {133.131149f, 76.1982422f},
    {34.2803268f, 21.3854465f},      {0.475409836f, 0.499394953f},
    {0.27868852f, 0.448353916f},     {1188.98364f, 723.756348f},
    {2533.81152f, 932.944092f},      {5746.34082f, 1728.66394f},
    {1428.77869f, 548.296936f},      {19.3442631f, 17.6569176f},
    {13.6721315f, 17.7788982f},      {6042.34375f, 2439.83716f},
    {13345.5742f, 3019.52661f},      {3240.4729f, 750.035217f},
    {45.1836052f, 39.2744522f},      {31.0967216f, 38.6173096f},
    {30335.6211f, 2496.74121f},      {7505.05078f, 1735.76672f},
    {103.013115f, 85.9943314f},      {71.0114746f, 85.3596115f},
    {1950.74011f, 933.810608f},      {26.1278687f, 23.0718708f},
    {16.9524593f, 21.1749287f},      {0.590163946f, 0.491803288f},
    {0.0f, 9.99999997e-07f},         {0.409836054f, 0.491803288f},
};

// The activity split: a step count of 5.5 thousand or more marks an active day.
constexpr float kActiveThreshold = 5.5f;

}  // namespace

void hrmax_model_clear(void) { memset(hrmax_features, 0, sizeof hrmax_features); }

void hrmax_base_values(int32_t sexFlag, int32_t age, float weight, float height, int32_t v,
                       int32_t sm, float base[kHrmaxBaseCount]) {
    // 5500 steps give 5.5, which floats hold exactly, so the threshold itself counts as active;
    // 5499 does not.
    const float smThousands = static_cast<float>(sm) / 1000.0f;
    base[0] = static_cast<float>(sexFlag);
    base[1] = static_cast<float>(age);
    base[2] = weight;
    base[3] = height;
    base[4] = static_cast<float>(v) / 100.0f;
    // The two flags use opposite comparisons on one value, so exactly one of them is 1 and their
    // product is 0.
    base[5] = smThousands >= kActiveThreshold ? 1.0f : 0.0f;
    base[6] = smThousands < kActiveThreshold ? 1.0f : 0.0f;
}

void hrmax_standardised_features(const float base[kHrmaxBaseCount],
                                 float out[kHrmaxFeatureCount]) {
    float x[kHrmaxFeatureCount];
    int k = 0;
    x[k++] = 1.0f;
    for (int i = 0; i < kHrmaxBaseCount; ++i) x[k++] = base[i];
    // Starting j at i takes each unordered pair once: 7 + 6 + ... + 1 = 28 products after the
    // first 8 entries. a·a lands at 15, w·h at 22 and Q·Q at 35.
    for (int i = 0; i < kHrmaxBaseCount; ++i)
        for (int j = i; j < kHrmaxBaseCount; ++j) x[k++] = base[i] * base[j];
    for (k = 0; k < kHrmaxFeatureCount; ++k) out[k] = (x[k] - kScale[k].mean) / kScale[k].std;
}

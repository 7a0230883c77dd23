// The estimator's entry points: profile, blend weight and one estimate.
//
// The profile, the previous estimate, the activity values and the estimate itself are health
// data: the log lines report that a step ran and the non-personal values (times, day counts,
// weights, flags) and print "-" where a personal value stood.

#include <android/log.h>
#include <math.h>

#include "hrmax_features.h"
#include "hrmax_forest.h"
#include "vorthen/hrmax.h"

const char HRmaxAlgoVer[18] = "2024.03.26_1.4.2";

namespace {

constexpr const char* kTag = "crf_max";
constexpr int32_t kSecondsPerDay = 86400;
// The previous estimate stops counting in the blend after this many started days.
constexpr float kBlendDays = 90.0f;
// Below this a previous estimate is taken as none.
constexpr float kMinLastHRmax = 1e-6f;
// How far one estimate may move from the previous one, in beats per minute.
constexpr float kStepLimit = 2.0f;
constexpr int32_t kArmBit = 1;
constexpr int32_t kNoStepLimitBit = 4;

struct Profile {
    int32_t age;
    int32_t sexFlag;
    float height;
    float weight;
};
// Used until the first initHrMax.
Profile hrmax_profile = {25, 1, 170.0f, 65.0f};

struct State {
    uint8_t initialised;
    uint8_t armed;
    float prevWeight;  // weight of the previous estimate in the blend, 0 to 1
    float lastHRmax;   // previous estimate, 0 for none
};
State hrmax_state;

bool hasPrevious(float lastHRmax) { return lastHRmax >= kMinLastHRmax; }  // false for NaN

// The band an estimate must lie in for the profile's age.
void ageBand(int32_t age, float* lower, float* upper) {
    *upper = static_cast<float>(239.0 - age * 0.7);
    *lower = static_cast<float>(179.0 - age * 0.7);
}

float clampToBand(float r, float lower, float upper) {
    float c = r;
    if (c > upper) c = upper;
    if (c < lower) c = lower;
    return c;
}

float limitToPrevious(float c, float last, int32_t flags) {
    if ((flags & kNoStepLimitBit) != 0 || last == 0.0f) return c;
    float d = c;
    if (d < last - kStepLimit) d = last - kStepLimit;
    if (d > last + kStepLimit) d = last + kStepLimit;
    return d;
}

float blendWithPrevious(float d) {
    const float w = hrmax_state.prevWeight;
    if (w > 0.0f) return d * (1.0f - w) + hrmax_state.lastHRmax * w;
    return d;
}

}  // namespace

void init_lastHRmax(float lastHRmax, int32_t lastTime, int32_t nowTime) {
    hrmax_state.prevWeight = 0.0f;
    if (!hasPrevious(lastHRmax) || lastTime < 1 || nowTime <= lastTime) return;
    // Both times are positive and ordered, so the difference cannot overflow.
    const float days = ceilf(static_cast<float>(nowTime - lastTime) / kSecondsPerDay);
    // Before the first profile the fade length is zero: the weight is -inf and ends as 0.
    const float fade = hrmax_state.initialised ? kBlendDays : 0.0f;
    const float w = 1.0f - days / fade;
    __android_log_print(ANDROID_LOG_INFO, kTag, "d : %f %f \n", days, w);
    hrmax_state.prevWeight = w <= 0.0f ? 0.0f : w;
}

void initHrMax(int32_t age, int32_t sex, float height, float weight, float lastHRmax,
               int32_t lastTime, int32_t nowTime) {
    hrmax_model_clear();
    __android_log_print(ANDROID_LOG_INFO, kTag, "v : %s \n", HRmaxAlgoVer);
    hrmax_state.initialised = 1;
    hrmax_profile = {age, sex == 1 ? 1 : 0, height, weight};
    hrmax_state.lastHRmax = hasPrevious(lastHRmax) ? lastHRmax : 0.0f;
    hrmax_state.armed = 0;
    __android_log_print(ANDROID_LOG_INFO, kTag, "i : - \n");
    __android_log_print(ANDROID_LOG_INFO, kTag, "p : - %d %d \n", lastTime, nowTime);
    init_lastHRmax(lastHRmax, lastTime, nowTime);
}

float computeHrMax(int32_t v, int32_t /*hm*/, int32_t, int32_t, int32_t, int32_t sm, int32_t,
                   int32_t f, int32_t arm, int32_t flags) {
    if ((arm & kArmBit) == 0 && hrmax_state.armed == 0) return 0.0f;
    hrmax_state.armed = 1;
    if (v == 0 || f == 0) return 0.0f;
    __android_log_print(ANDROID_LOG_INFO, kTag, "v : -, hm : -, sm : -, f : %d \n", f);
    hrmax_model_clear();

    const Profile& p = hrmax_profile;
    float base[kHrmaxBaseCount];
    hrmax_base_values(p.sexFlag, p.age, p.weight, p.height, v, sm, base);
    hrmax_standardised_features(base, hrmax_features);

    // The forest answers the cube of the heart rate.
    const float r = static_cast<float>(cbrt(static_cast<double>(hrmax_forest_mean())));
    float lower, upper;
    ageBand(p.age, &lower, &upper);
    const float c = clampToBand(r, lower, upper);
    const float d = limitToPrevious(c, hrmax_state.lastHRmax, flags);
    const float result = blendWithPrevious(d);
    __android_log_print(ANDROID_LOG_INFO, kTag, "ret : -, -, -, -\n");
    return result;
}

// Synthetic population for the maximum-heart-rate forest.
//
// Maximum heart rate follows the age relation of Tanaka, Monahan and Seals (2001),
// 208 - 0.7 x age, with small effects of the other inputs and an individual spread:
//   - fitness (q, a maximal-oxygen-uptake estimate in ml/kg/min carried as v = q x 100): people
//     fitter than their age and sex predict hold a slightly higher maximum;
//   - body-mass index: a slightly lower maximum above 25 kg/m2;
//   - an active day (sm, the day's step count, 5500 or more): +1 beat per minute;
//   - women 1 beat per minute lower;
//   - an individual spread of 6 beats per minute that no input explains.
// Ages 18 to 70 keep the true maximum inside 151..220, the range of the forest's leaves.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "rng.h"

namespace synth {

struct HrmaxPerson {
    int32_t age;
    int32_t sex;  // 1 male, 2 female
    float height;  // cm
    float weight;  // kg
    int32_t v;     // fitness x 100
    int32_t sm;    // step count of the day
    double expectedHRmax;  // what the inputs explain
    double trueHRmax;      // with the individual spread
};

constexpr double kHrmaxIndividualSd = 6.0;

inline double hrmaxExpectedFitness(int32_t age, bool male) {
    return male ? 52.0 - 0.38 * (age - 20) : 44.0 - 0.33 * (age - 20);
}

inline HrmaxPerson hrmaxDrawPerson(Rng& rng) {
    HrmaxPerson p{};
    const bool male = rng.chance(0.55);
    p.sex = male ? 1 : 2;
    p.age = static_cast<int32_t>(rng.range(18, 70));
    const double h = std::clamp(male ? rng.normal(176.0, 7.0) : rng.normal(163.0, 6.5), 145.0, 205.0);
    const double bmi = std::clamp(rng.normal(25.0, 3.8), 17.0, 42.0);
    p.height = static_cast<float>(std::round(h * 10.0) / 10.0);
    p.weight = static_cast<float>(std::round(bmi * h * h / 1000.0) / 10.0);
    const double qExpected = hrmaxExpectedFitness(p.age, male) - 0.6 * (bmi - 25.0);
    const double q = std::clamp(qExpected + rng.normal(0.0, 6.0), 15.0, 75.0);
    p.v = static_cast<int32_t>(std::lround(q * 100.0));
    const bool active = rng.chance(1.0 / (1.0 + std::exp(-0.12 * (q - 38.0))));
    p.sm = static_cast<int32_t>(active ? rng.range(5500, 15000) : rng.range(500, 5499));

    p.expectedHRmax = 208.0 - 0.7 * p.age - (male ? 0.0 : 1.0) +
                      0.12 * (q - hrmaxExpectedFitness(p.age, male)) - 0.25 * (bmi - 25.0) +
                      (active ? 1.0 : 0.0);
    p.trueHRmax = std::clamp(p.expectedHRmax + rng.normal(0.0, kHrmaxIndividualSd), 151.0, 220.0);
    return p;
}

}  // namespace synth

// Synthetic wrist inertial windows for the fall classifier, from simple physics.
//
// A window is 600 samples at 50 Hz (12 s). Each activity describes the wrist by its linear
// acceleration in the world frame (m/s², z up), its attitude (roll, pitch, yaw) and its height
// (m). The accelerometer measures the specific force a + g·ẑ turned into the device frame,
// with white noise, quantised to counts; the fourth channel is a barometric height in metres
// (with noise and drift), or a constant when the window has no barometer.
//
// Falls (forward, backward, sideways): standing or walking, a stretch close to free fall while
// the body turns, an impact of several g, then lying still at a new orientation about a metre
// lower, sometimes with small movements. Daily activities: walking (also on stairs), running,
// sitting down hard, lying down, jumping, arm swings, hand impacts on a table, sitting still and
// stumbles with recovery.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "kestrin/FallClassifier_IF.h"
#include "rng.h"

namespace synth {

// Each window is synthesised at this full length, even when its count is smaller.
constexpr int kFallWindowSamples = 600;
constexpr double kFallDt = 0.02;
constexpr double kG = 9.81;

// The order carries meaning: the falls come first because isFall tests a <= kFallSideways, and
// drawFallWindow draws 0..2 for falls and 3..11 for the rest. Adding a fall means changing those
// literals too.
enum FallActivity {
    kFallForward,
    kFallBackward,
    kFallSideways,
    kWalking,
    kRunning,
    kSittingDownHard,
    kLyingDown,
    kJumping,
    kArmSwings,
    kHandImpact,
    kSittingStill,
    kStumble,
    kFallActivityCount,
};
// Indexed by FallActivity, so the strings must stay in enum order.
constexpr const char* kFallActivityNames[kFallActivityCount] = {
    "fall forward", "fall backward", "fall sideways", "walking",     "running",
    "sitting down", "lying down",    "jumping",       "arm swings", "hand impact",
    "sitting still", "stumble",
};
inline bool isFall(FallActivity a) { return a <= kFallSideways; }

struct FallWindow {
    std::array<FC_SensorSample, kFallWindowSamples> samples;
    // Either 600 or 420..599. The samples beyond it are still filled; count only limits how late
    // eventIndex may place the main event.
    int32_t count;
    uint32_t config;  // scale selector in bits 4-7
    FallActivity activity;
    bool fall;
};

namespace detail {

// An accumulator: the generators add their contributions to a and h, so it must start at zero.
// Only setAttitude assigns, which is why each activity calls it before anything that touches att.
struct Motion {
    double a[kFallWindowSamples][3];     // world linear acceleration
    double att[kFallWindowSamples][3];   // roll, pitch, yaw
    double h[kFallWindowSamples];        // height change, m
};

constexpr double kPi = 3.141592653589793;

// Cubic step from 0 to 1 with zero slope at both ends, so motions start and stop without a jerk. A
// quarter of the way through, u = 0.25 gives 0.0625 * 2.5 = 0.156. With t0 == t1 one of the two
// tests returns first, so nothing is divided by zero.
inline double smooth(double t, double t0, double t1) {
    if (t <= t0) return 0.0;
    if (t >= t1) return 1.0;
    const double u = (t - t0) / (t1 - t0);
    return u * u * (3.0 - 2.0 * u);
}
// One positive lobe that peaks at t0 + width / 2; width must be above zero. Sampling is coarse: a
// 0.04 s pulse starting on a sample is seen as zero, full height, zero.
inline double halfSine(double t, double t0, double width) {
    return (t < t0 || t > t0 + width) ? 0.0 : std::sin(kPi * (t - t0) / width);
}
// Starts at zero at t0, so it joins the end of a half-sine without a step, then shrinks by a
// factor e every tau seconds.
inline double damped(double t, double t0, double hz, double tau) {
    return t < t0 ? 0.0 : std::sin(2 * kPi * hz * (t - t0)) * std::exp(-(t - t0) / tau);
}
inline double time(int i) { return i * kFallDt; }

// Overwrites the attitude of the whole window. Called after fidget, gait or turn, it would erase
// their angles. Yaw always covers the full circle.
inline void setAttitude(Motion& m, Rng& rng, double rollSpan, double pitchSpan) {
    const double r = rng.uniform(-rollSpan, rollSpan), p = rng.uniform(-pitchSpan, pitchSpan),
                 y = rng.uniform(-kPi, kPi);
    for (auto& att : m.att) att[0] = r, att[1] = p, att[2] = y;
}

// Small wrist movements of someone at rest: low-passed noise in acceleration and attitude.
inline void fidget(Motion& m, Rng& rng, int from, int to, double accSd, double angSd) {
    // The filters start from rest, so the movement grows from zero at `from`. An empty range, with
    // from >= to, adds nothing.
    double la[3] = {0, 0, 0}, lt[3] = {0, 0, 0};
    for (int i = from; i < to; ++i)
        for (int k = 0; k < 3; ++k) {
            // The factor 4 makes up for the filter's loss: white noise leaves it with 0.1 / sqrt(1
            // - 0.81) = 0.23 of its spread, so the result settles near accSd.
            la[k] = 0.9 * la[k] + 0.1 * rng.normal(0.0, accSd * 4.0);
            // Slower than the acceleration, with a memory of about 50 samples or 1 s. The spread
            // settles near 0.1 * 7 = 0.7 of angSd.
            lt[k] = 0.98 * lt[k] + 0.02 * rng.normal(0.0, angSd * 7.0);
            m.a[i][k] += la[k];
            m.att[i][k] += lt[k];
        }
}

// Walking or running from sample `from` to `to`: vertical bounce at the step rate, fore-aft
// arm swing at the stride rate.
inline void gait(Motion& m, Rng& rng, int from, int to, bool running) {
    // f is the step rate in Hz. The terms in step / 2 below run at half of it, since one arm cycle
    // takes two steps.
    const double f = running ? rng.uniform(2.4, 3.2) : rng.uniform(1.5, 2.2);
    const double av = running ? rng.uniform(6.0, 14.0) : rng.uniform(1.5, 3.5);
    const double af = running ? rng.uniform(3.0, 8.0) : rng.uniform(1.0, 2.5);
    const double swing = running ? rng.uniform(0.5, 1.0) : rng.uniform(0.2, 0.6);
    const double ph = rng.uniform(0, 2 * kPi);
    for (int i = from; i < to; ++i) {
        const double t = time(i), step = 2 * kPi * f * t + ph;
        double vertical = std::sin(step) + 0.3 * std::sin(2 * step);
        // The cubed positive half gives short foot strikes, with a flat -0.85 between them and a
        // peak of 2.4 - 0.85 = 1.55. With av = 10 that is -8.5 m/s² in the air and +15.5 at the
        // strike.
        if (running) vertical = std::pow(std::max(0.0, std::sin(step)), 3) * 2.4 - 0.85;
        m.a[i][2] += av * vertical;
        m.a[i][0] += af * std::sin(step / 2 + 0.7);
        m.a[i][1] += 0.3 * af * std::sin(step);
        m.att[i][1] += swing * std::sin(step / 2);
        m.att[i][0] += 0.15 * swing * std::sin(step / 2 + 1.1);
    }
}

// Turns the attitude by `d` (roll, pitch, yaw) between t0 and t1 and keeps it.
inline void turn(Motion& m, const double d[3], double t0, double t1) {
    // The loop covers the whole window because samples after t1 must hold the full angle. The
    // angles are added one by one, not composed as rotations, so turning by -d later cancels d, as
    // stumble relies on.
    for (int i = 0; i < kFallWindowSamples; ++i) {
        const double s = smooth(time(i), t0, t1);
        for (int k = 0; k < 3; ++k) m.att[i][k] += d[k] * s;
    }
}

// A negative drop raises the wrist. Only the height channel changes; no acceleration is derived
// from it, so callers must line up the times with their own freeFall and impact.
inline void lower(Motion& m, double drop, double t0, double t1) {
    for (int i = 0; i < kFallWindowSamples; ++i) m.h[i] -= drop * smooth(time(i), t0, t1);
}

// An impact: an upward half-sine of `peak` m/s² with a random horizontal part and ringing.
inline void impact(Motion& m, Rng& rng, double t0, double peak, double width) {
    // The sideways push is at most half of the vertical peak on each axis.
    const double hx = rng.uniform(-0.5, 0.5), hy = rng.uniform(-0.5, 0.5);
    const double ring = rng.uniform(0.05, 0.2) * peak, hz = rng.uniform(6.0, 14.0);
    for (int i = 0; i < kFallWindowSamples; ++i) {
        const double t = time(i), p = peak * halfSine(t, t0, width);
        // Ringing begins where the pulse ends, at 5 to 20 % of the peak, and fades with a time
        // constant of 0.08 s.
        const double r = ring * damped(t, t0 + width, hz, 0.08);
        m.a[i][2] += p + r;
        m.a[i][0] += hx * p + 0.5 * r;
        m.a[i][1] += hy * p;
    }
}

// Wrist close to free fall between t0 and t1: the world acceleration tends to -k·g.
inline void freeFall(Motion& m, Rng& rng, double t0, double t1, double k) {
    const double hx = rng.uniform(-3.0, 3.0), hy = rng.uniform(-3.0, 3.0);
    const double ramp = 0.3 * (t1 - t0);
    for (int i = 0; i < kFallWindowSamples; ++i) {
        const double t = time(i);
        // The dip ends abruptly at t1, where callers start the impact pulse.
        if (t < t0 || t > t1) continue;
        // Full depth is reached after the first 30 % of the interval. With k = 1 the vertical term
        // is then -g, which cancels the g added in toDevice; k = 0.55 leaves 0.45 g.
        const double s = smooth(t, t0, t0 + ramp);
        m.a[i][2] += -k * kG * s;
        m.a[i][0] += hx * s;
        m.a[i][1] += hy * s;
    }
}

// Leaves at least 5.2 s before the event and 120 samples (2.4 s) after it within count. For count
// = 420 the range is 260..300, for 600 it is 260..460. A count below 380 would put the upper bound
// under the lower one, which Rng::range can't take.
inline int eventIndex(Rng& rng, int32_t count) {
    return static_cast<int>(rng.range(260, std::min(460, count - 120)));
}

// Ties all phases to one impact time: gait and fidgeting stop at tStart, the dip fills the time up
// to tImpact, and turning and lowering run slightly past it. The earliest tStart is 5.2 - 0.9 =
// 4.3 s, so start never goes negative.
inline void fall(Motion& m, Rng& rng, FallActivity kind, int32_t count) {
    setAttitude(m, rng, 0.8, 0.8);
    const double tImpact = time(eventIndex(rng, count));
    const double tStart = tImpact - rng.uniform(0.4, 0.9);
    const int start = static_cast<int>(tStart / kFallDt);
    if (rng.chance(0.5)) gait(m, rng, 0, start, false);
    fidget(m, rng, 0, start, 0.3, 0.03);
    freeFall(m, rng, tStart, tImpact, rng.uniform(0.55, 1.0));
    // 0.8 to 2.0 rad, about 46 to 115 degrees, with a random sign that only the sideways fall
    // keeps.
    const double angle = rng.uniform(0.8, 2.0) * (rng.chance(0.5) ? 1 : -1);
    double d[3] = {rng.uniform(-0.4, 0.4), rng.uniform(-0.4, 0.4), rng.uniform(-1.0, 1.0)};
    // Replaces the small random tilt on the main axis: pitch up to positive for forward, negative
    // for backward, roll either way for sideways.
    if (kind == kFallForward) d[1] = std::fabs(angle);
    if (kind == kFallBackward) d[1] = -std::fabs(angle);
    if (kind == kFallSideways) d[0] = angle;
    turn(m, d, tStart, tImpact + 0.1);
    lower(m, rng.uniform(0.6, 1.3), tStart, tImpact + 0.15);
    impact(m, rng, tImpact, rng.uniform(3.0, 10.0) * kG, rng.uniform(0.04, 0.12));
    // Ten samples are 0.2 s, longer than the widest pulse of 0.12 s, so stillness starts after the
    // impact itself.
    const int after = static_cast<int>(tImpact / kFallDt) + 10;
    fidget(m, rng, after, kFallWindowSamples, 0.05, 0.005);
    if (rng.chance(0.3)) {
        const int move = after + static_cast<int>(rng.range(60, 150));
        // The clamp keeps fidget inside the arrays: an impact at 460 gives after = 470, and a move
        // of 150 more would be 620. It then becomes an empty range and no movement is added.
        fidget(m, rng, std::min(move, kFallWindowSamples), kFallWindowSamples, 0.6, 0.05);
    }
}

// Shaped like fall but milder: a shallower dip, a smaller drop and a softer, longer pulse. The
// ranges overlap on purpose-relevant values: an impact of 3.0 to 3.5 g can come from either, so
// peak height alone doesn't separate them.
inline void sittingDownHard(Motion& m, Rng& rng, int32_t count) {
    setAttitude(m, rng, 0.8, 0.8);
    const double tImpact = time(eventIndex(rng, count));
    const double tStart = tImpact - rng.uniform(0.4, 0.8);
    const int start = static_cast<int>(tStart / kFallDt);
    // Walking stops 25 samples, half a second, before the descent.
    if (rng.chance(0.5)) gait(m, rng, 0, start - 25, false);
    fidget(m, rng, 0, kFallWindowSamples, 0.3, 0.03);
    freeFall(m, rng, tStart, tImpact, rng.uniform(0.2, 0.6));
    const double d[3] = {rng.uniform(-0.6, 0.6), rng.uniform(-1.2, 1.2), rng.uniform(-0.5, 0.5)};
    turn(m, d, tStart, tImpact + 0.2);
    lower(m, rng.uniform(0.3, 0.6), tStart, tImpact + 0.1);
    impact(m, rng, tImpact, rng.uniform(1.2, 3.5) * kG, rng.uniform(0.08, 0.2));
}

// Ends in a posture like that after a fall, but gets there over 1.5 to 4 s with no free-fall
// phase. With a late event t1 can reach 9.2 - 0.5 + 4.0 = 12.7 s, so the window may end while the
// turn is still under way.
inline void lyingDown(Motion& m, Rng& rng, int32_t count) {
    setAttitude(m, rng, 0.8, 0.8);
    const double t0 = time(eventIndex(rng, count)) - rng.uniform(0.5, 2.0);
    const double t1 = t0 + rng.uniform(1.5, 4.0);
    fidget(m, rng, 0, kFallWindowSamples, 0.4, 0.03);
    const double angle = rng.uniform(0.8, 1.8) * (rng.chance(0.5) ? 1 : -1);
    double d[3] = {rng.uniform(-0.4, 0.4), rng.uniform(-0.4, 0.4), rng.uniform(-1.0, 1.0)};
    // The main rotation goes to roll or pitch at random and replaces the small tilt drawn there.
    d[rng.chance(0.5) ? 0 : 1] = angle;
    turn(m, d, t0, t1);
    lower(m, rng.uniform(0.3, 0.9), t0, t1);
    const int bumps = static_cast<int>(rng.range(1, 3));
    for (int b = 0; b < bumps; ++b)
        impact(m, rng, rng.uniform(t0, t1), rng.uniform(0.1, 0.4) * kG, rng.uniform(0.15, 0.4));
}

inline void jumping(Motion& m, Rng& rng, int32_t count) {
    setAttitude(m, rng, 0.8, 0.8);
    fidget(m, rng, 0, kFallWindowSamples, 0.4, 0.04);
    const int jumps = static_cast<int>(rng.range(1, 3));
    // Moves the first take-off 1.5 s earlier for each further jump, so the last one stays near the
    // event time: three jumps with an event at 5.2 s start at 2.2 s.
    double t = time(eventIndex(rng, count)) - 1.5 * (jumps - 1);
    for (int j = 0; j < jumps; ++j, t += rng.uniform(1.0, 1.6)) {
        const double flight = rng.uniform(0.25, 0.45), push = rng.uniform(1.0, 1.5) * kG;
        const double rise = rng.uniform(0.2, 0.4);
        for (int i = 0; i < kFallWindowSamples; ++i) {
            const double s = time(i);
            // t is the take-off: a crouch dips the acceleration from t - 0.45 to t - 0.25, then
            // the push-off lasts until t.
            m.a[i][2] += -0.3 * kG * halfSine(s, t - 0.45, 0.2) + push * halfSine(s, t - 0.25, 0.25);
            // In flight a full g is taken off, so the specific force is near zero until the
            // landing impact at t + flight.
            if (s >= t && s <= t + flight) m.a[i][2] -= kG;
            m.h[i] += rise * halfSine(s, t, flight);
        }
        impact(m, rng, t + flight, rng.uniform(2.0, 6.0) * kG, rng.uniform(0.08, 0.15));
    }
}

// Needs no count: swinging starts by 6 s at the latest, and the shortest window lasts 420 * 0.02 =
// 8.4 s.
inline void armSwings(Motion& m, Rng& rng) {
    setAttitude(m, rng, 0.8, 0.8);
    const double f = rng.uniform(0.5, 1.5), amp = rng.uniform(1.0, 2.5), acc = rng.uniform(3.0, 15.0);
    const double t0 = rng.uniform(0.0, 6.0), t1 = t0 + rng.uniform(3.0, 6.0), ph = rng.uniform(0, 6.3);
    for (int i = 0; i < kFallWindowSamples; ++i) {
        // Fades in over 0.3 s from t0 and out over 0.3 s from t1; the product is zero outside.
        const double t = time(i), on = smooth(t, t0, t0 + 0.3) * (1.0 - smooth(t, t1, t1 + 0.3));
        const double w = 2 * kPi * f * t + ph;
        m.att[i][1] += on * amp * std::sin(w);
        m.att[i][0] += on * 0.3 * amp * std::sin(w + 0.8);
        m.a[i][0] += on * acc * std::cos(w);
        // Twice the swing rate, because the arm passes its lowest point twice per cycle.
        m.a[i][2] += on * 0.6 * acc * std::sin(2 * w);
    }
    fidget(m, rng, 0, kFallWindowSamples, 0.3, 0.03);
}

// Gives impacts as strong as many falls, yet with no change of height and no lasting turn. Only
// the first hit is sure to lie within count; later ones may come after the window's end and then
// add nothing.
inline void handImpact(Motion& m, Rng& rng, int32_t count) {
    setAttitude(m, rng, 0.8, 0.8);
    fidget(m, rng, 0, kFallWindowSamples, 0.3, 0.03);
    const int hits = static_cast<int>(rng.range(1, 4));
    double t = time(eventIndex(rng, count));
    for (int k = 0; k < hits; ++k, t += rng.uniform(0.3, 1.0)) {
        const double swing = rng.uniform(0.3, 0.7) * kG;
        // The hand speeds downwards for the 0.25 s that end at the hit.
        for (int i = 0; i < kFallWindowSamples; ++i) m.a[i][2] -= swing * halfSine(time(i), t - 0.25, 0.25);
        impact(m, rng, t, rng.uniform(2.0, 8.0) * kG, rng.uniform(0.02, 0.06));
    }
}

// Walking goes on through the whole window, with a dip of at most 0.3 s, a moderate impact and no
// height change.
inline void stumble(Motion& m, Rng& rng, int32_t count) {
    setAttitude(m, rng, 0.8, 0.8);
    gait(m, rng, 0, kFallWindowSamples, false);
    fidget(m, rng, 0, kFallWindowSamples, 0.3, 0.03);
    const double t = time(eventIndex(rng, count)), dip = rng.uniform(0.15, 0.3);
    freeFall(m, rng, t - dip, t, rng.uniform(0.3, 0.6));
    impact(m, rng, t, rng.uniform(1.5, 3.0) * kG, rng.uniform(0.08, 0.15));
    const double d[3] = {rng.uniform(-0.5, 0.5), rng.uniform(-0.5, 0.5), 0.0};
    turn(m, d, t - dip, t);
    // The opposite turn brings the attitude back to that of the walk, which sets the recovery
    // apart from a fall.
    const double back[3] = {-d[0], -d[1], 0.0};
    turn(m, back, t + 0.2, t + rng.uniform(0.6, 1.5));
}

// Expects a zeroed m, as the generators add to it.
inline void motionFor(Motion& m, Rng& rng, FallActivity a, int32_t count) {
    switch (a) {
        case kFallForward:
        case kFallBackward:
        case kFallSideways: fall(m, rng, a, count); break;
        case kWalking:
            setAttitude(m, rng, 0.6, 0.6);
            gait(m, rng, 0, kFallWindowSamples, false);
            // Stairs: the sign decides between down and up, spread over the full 12 s.
            if (rng.chance(0.3)) lower(m, rng.uniform(-2.0, 2.0), 0.0, time(kFallWindowSamples));
            break;
        case kRunning:
            setAttitude(m, rng, 0.6, 0.6);
            gait(m, rng, 0, kFallWindowSamples, true);
            break;
        case kSittingDownHard: sittingDownHard(m, rng, count); break;
        case kLyingDown: lyingDown(m, rng, count); break;
        case kJumping: jumping(m, rng, count); break;
        case kArmSwings: armSwings(m, rng); break;
        case kHandImpact: handImpact(m, rng, count); break;
        case kSittingStill:
            setAttitude(m, rng, 1.5, 1.5);
            fidget(m, rng, 0, kFallWindowSamples, 0.15, 0.02);
            break;
        case kStumble: stumble(m, rng, count); break;
        case kFallActivityCount: break;
    }
}

// Specific force a + g·ẑ in the device frame: Rᵀ·f for R = Rz(yaw)·Ry(pitch)·Rx(roll).
inline void toDevice(const double a[3], const double att[3], double out[3]) {
    // A wrist at rest has a = 0 and still reads g upwards.
    const double f[3] = {a[0], a[1], a[2] + kG};
    const double cr = std::cos(att[0]), sr = std::sin(att[0]);
    const double cp = std::cos(att[1]), sp = std::sin(att[1]);
    const double cy = std::cos(att[2]), sy = std::sin(att[2]);
    const double r[3][3] = {
        {cy * cp, cy * sp * sr - sy * cr, cy * sp * cr + sy * sr},
        {sy * cp, sy * sp * sr + cy * cr, sy * sp * cr - cy * sr},
        {-sp, cp * sr, cp * cr},
    };
    // Summing over the rows of r applies its transpose, which takes world to device. At a pitch of
    // 90 degrees the third row is (-1, 0, 0), so a resting wrist reads -9.81 on x.
    for (int j = 0; j < 3; ++j) out[j] = r[0][j] * f[0] + r[1][j] * f[1] + r[2][j] * f[2];
}

// Rounds to the nearest count and saturates at the 16-bit limits instead of wrapping. At the fine
// scale 1 g is 1024 counts, so clipping starts near 32 g.
inline int16_t toCounts(double v, double scale) {
    return static_cast<int16_t>(std::clamp(std::lround(v / scale), -32768L, 32767L));
}

}  // namespace detail

// Draws one window; falls are half of the windows, daily activities share the other half.
inline FallWindow drawFallWindow(Rng& rng) {
    // The draws share one rng, so adding or moving one changes what follows for the same seed.
    FallWindow w{};
    w.activity = rng.chance(0.5) ? static_cast<FallActivity>(rng.range(0, 2))
                                 : static_cast<FallActivity>(rng.range(3, kFallActivityCount - 1));
    w.fall = isFall(w.activity);
    w.count = rng.chance(0.85) ? kFallWindowSamples : static_cast<int32_t>(rng.range(420, 599));
    const bool wide = rng.chance(0.1);
    // The low four bits take 0..8 and can't spill into the selector: wide with 8 gives 0x18.
    w.config = (wide ? 1u : 0u) << 4 | static_cast<uint32_t>(rng.range(0, 8));
    // Must agree with the selector bit above: the wide scale maps 32767 counts to 256 g.
    const double scale = wide ? 9.81 * 256 / 32767 : 9.81 / 1024;

    thread_local detail::Motion m;  // 600 x 7 doubles: kept off the stack
    // The object outlives the call, so without this reset the previous window's motion would add
    // to this one.
    m = detail::Motion{};
    detail::motionFor(m, rng, w.activity, w.count);

    const bool barometer = rng.chance(0.8);
    const double base = rng.uniform(-50.0, 800.0), drift = rng.uniform(-0.02, 0.02);
    // Without a barometer the channel is exactly constant, either zero or a plausible height, with
    // no noise or drift.
    const double constant = rng.chance(0.5) ? 0.0 : base;
    // Starts may exceed the signed 32-bit range, but 4000000000 plus some 13 s stays below 2^32,
    // so the time doesn't wrap.
    uint32_t t = static_cast<uint32_t>(rng.range(1000, 4000000000LL));
    // -1 matches no index, which means no gap.
    const int gapAt = rng.chance(0.05) ? static_cast<int>(rng.range(1, kFallWindowSamples - 1)) : -1;
    for (int i = 0; i < kFallWindowSamples; ++i) {
        double f[3];
        detail::toDevice(m.a[i], m.att[i], f);
        FC_SensorSample& s = w.samples[i];
        // Steps are 20 ms with 1 ms of jitter. Only the time stamp jumps at a gap; the motion
        // still advances by kFallDt per sample.
        if (i > 0) t += i == gapAt ? static_cast<uint32_t>(rng.range(35, 60))
                                   : static_cast<uint32_t>(rng.range(19, 21));
        s.timeMs = t;
        s.x = detail::toCounts(f[0] + rng.normal(0.0, 0.15), scale);
        s.y = detail::toCounts(f[1] + rng.normal(0.0, 0.15), scale);
        s.z = detail::toCounts(f[2] + rng.normal(0.0, 0.15), scale);
        const double h = barometer ? base + drift * detail::time(i) + m.h[i] + rng.normal(0.0, 0.08)
                                   : constant;
        // Micrometres: 800 m becomes 800000000, which fits in 32 bits.
        s.value = static_cast<int32_t>(std::lround(h * 1e6));
    }
    return w;
}

}  // namespace synth

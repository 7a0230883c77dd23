/*
 * Synthesises labelled 48 kHz captures in which one sound scene plays alone or under wind.
 * MakeCapture drives it: a scene generator fills a buffer at whatever level it happens to produce,
 * Normalise sets its RMS relative to 24-bit full scale, and wind made the same way is added on
 * top. The sum is clamped to integer samples. Random choices come from the caller's Rng, so a
 * capture depends on its state and on the order of the draws.
 */
#include "synth.h"

#include <algorithm>
#include <cmath>

namespace winddet {
namespace {

constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;
constexpr double kFullScale = 8388607.0;

// Amplitude, not power: -20 dB gives 0.1.
double DbToAmp(double db) {
    return std::pow(10.0, db / 20.0);
}

// Two-pole resonator / low-pass on a signal, in place.
void Resonate(std::vector<double>& x, double freq, double bandwidth) {
    // The pole radius stays below 1 for a positive bandwidth, which keeps the filter stable.
    const double r = std::exp(-kPi * bandwidth / kRate);
    // With freq 0 both poles lie on the real axis and the filter is a low-pass, as Wind uses it.
    // Its gain there is 1 / (1 - r), so levels are left to Normalise.
    const double a1 = 2 * r * std::cos(2 * kPi * freq / kRate), a2 = -r * r;
    double y1 = 0, y2 = 0;
    for (double& v : x) {
        const double y = (1 - r) * v + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        v = y;
    }
}

void Normalise(std::vector<double>& x, double db) {
    double e = 0;
    for (double v : x) e += v * v;
    const double rms = std::sqrt(e / std::max<size_t>(x.size(), 1));
    // Silent or empty input stays as it is, which avoids dividing by zero.
    if (rms <= 0) return;
    const double g = DbToAmp(db) * kFullScale / rms;
    for (double& v : x) v *= g;
}

// Slowly varying positive envelope: smoothed random walk in dB.
std::vector<double> Gusts(Rng& rng, size_t n, double rateHz, double depthDb) {
    std::vector<double> env(n);
    double target = 0, cur = 0;
    const double k = 1.0 - std::exp(-2 * kPi * rateHz / kRate);
    for (size_t i = 0; i < n; ++i) {
        // A new target every 2400 samples, 50 ms; the one-pole filter below smooths the steps, and
        // the gain never exceeds 0 dB.
        if (i % 2400 == 0) target = rng.Uniform(-depthDb, 0);
        cur += k * (target - cur);
        env[i] = DbToAmp(cur);
    }
    return env;
}

std::vector<double> Wind(Rng& rng, size_t n) {
    std::vector<double> x(n);
    for (double& v : x) v = rng.Gauss();
    const double corner = rng.Uniform(40, 300);
    Resonate(x, 0, corner);
    Resonate(x, 0, corner * rng.Uniform(1.0, 3.0));
    const auto env = Gusts(rng, n, rng.Uniform(0.3, 4.0), rng.Uniform(6, 30));
    for (size_t i = 0; i < n; ++i) x[i] *= env[i];
    return x;
}

std::vector<double> Speech(Rng& rng, size_t n) {
    std::vector<double> src(n, 0.0);
    double f0 = rng.Uniform(90, 260), phase = 0;
    const double syllable = rng.Uniform(3, 6);
    for (size_t i = 0; i < n; ++i) {
        const double t = i / kRate;
        // The threshold of -0.2 keeps the voice on for about 56 % of each syllable.
        const double voiced = std::sin(2 * kPi * syllable * t + 1.3) > -0.2 ? 1.0 : 0.0;
        const double f = f0 * (1 + 0.05 * std::sin(2 * kPi * 0.7 * t));
        phase += f / kRate;
        // One subtraction is enough, since the pitch peaks at 273 Hz and phase grows by far less
        // than 1 per sample. Each wrap emits one glottal pulse, or zero when unvoiced.
        if (phase >= 1) {
            phase -= 1;
            src[i] = voiced;
        }
        src[i] += 0.02 * rng.Gauss() * (1 - voiced);
    }
    std::vector<double> out(n, 0.0);
    const double formants[3] = {rng.Uniform(300, 900), rng.Uniform(900, 2500), rng.Uniform(2500, 3500)};
    for (int k = 0; k < 3; ++k) {
        std::vector<double> y = src;
        // The formants filter the same source in parallel, 80, 120 and 160 Hz wide, and are summed
        // with weights 1, 1/2 and 1/3.
        Resonate(y, formants[k], 80 + 40 * k);
        for (size_t i = 0; i < n; ++i) out[i] += y[i] / (k + 1);
    }
    return out;
}

std::vector<double> Music(Rng& rng, size_t n) {
    std::vector<double> x(n, 0.0);
    const size_t note = static_cast<size_t>(rng.Uniform(0.15, 0.5) * kRate);
    double freqs[3] = {0, 0, 0};
    double phases[3] = {0, 0, 0};
    for (size_t i = 0; i < n; ++i) {
        if (i % note == 0) {
            // Whole semitones 0 to 35 above 110 Hz, so at most about 831 Hz.
            for (double& f : freqs) f = 110.0 * std::pow(2.0, std::floor(rng.Uniform(0, 36)) / 12.0);
        }
        for (int v = 0; v < 3; ++v) {
            phases[v] += freqs[v] / kRate;
            for (int h = 1; h <= 4; ++h) x[i] += std::sin(2 * kPi * h * phases[v]) / h;
        }
        // Each note decays to exp(-3), about 5 %, before the next begins.
        x[i] *= std::exp(-3.0 * static_cast<double>(i % note) / note);
    }
    return x;
}

std::vector<double> Ambience(Rng& rng, size_t n) {
    std::vector<double> x(n);
    double pink = 0;
    for (double& v : x) {
        // A leaky sum favours low frequencies; the white noise added next keeps some treble.
        pink = 0.97 * pink + rng.Gauss();
        v = pink + rng.Gauss();
    }
    return x;
}

std::vector<double> Hum(Rng& rng, size_t n) {
    std::vector<double> x(n);
    const double f = rng.Uniform() < 0.5 ? 50.0 : 60.0;
    for (size_t i = 0; i < n; ++i) {
        x[i] = std::sin(2 * kPi * f * i / kRate) + 0.3 * std::sin(2 * kPi * 3 * f * i / kRate) +
               0.05 * rng.Gauss();
    }
    return x;
}

}  // namespace

uint64_t Rng::Next() {
    // splitmix64
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double Rng::Gauss() {
    // The floor keeps the logarithm finite if the first draw is 0.
    const double u1 = std::max(Uniform(), 1e-300), u2 = Uniform();
    return std::sqrt(-2 * std::log(u1)) * std::cos(2 * kPi * u2);
}

Capture MakeCapture(Rng& rng, int tenths) {
    // 4800 samples are a tenth of a second, so tenths = 10 gives 48000. It must not be negative.
    const size_t n = static_cast<size_t>(tenths) * 4800;
    Capture c;
    c.wind = rng.Uniform() < 0.5;
    std::vector<double> mix(n, 0.0);
    // The scene under the wind (or alone): one of speech, music, ambience, hum or near silence.
    const int scene = static_cast<int>(rng.Uniform(0, 5));
    const double sceneDb = rng.Uniform(-45, -10);
    std::vector<double> s;
    switch (scene) {
        case 0:
            s = Speech(rng, n);
            break;
        case 1:
            s = Music(rng, n);
            break;
        case 2:
            s = Ambience(rng, n);
            break;
        case 3:
            s = Hum(rng, n);
            break;
        default:
            s = Ambience(rng, n);
            break;
    }
    // Scene 4 is the near silence: ambience at -75 dB. The level drawn above still steers its
    // wind.
    Normalise(s, scene == 4 ? -75.0 : sceneDb);
    for (size_t i = 0; i < n; ++i) mix[i] += s[i];
    // A scene at -45 dB counts as -40, so its wind lies between -40 and -20 dB; the cap of -3 dB
    // limits loud scenes.
    if (c.wind) {
        std::vector<double> w = Wind(rng, n);
        // Wind that matters stands at or above the scene.
        Normalise(w, std::min(-3.0, std::max(sceneDb, -40.0) + rng.Uniform(0, 20)));
        for (size_t i = 0; i < n; ++i) mix[i] += w[i];
    }
    c.samples.resize(n);
    // The levels set RMS, so peaks can pass full scale and are clipped here to the signed 24-bit
    // range.
    for (size_t i = 0; i < n; ++i)
        c.samples[i] = static_cast<int32_t>(std::clamp(mix[i], -8388608.0, 8388607.0));
    return c;
}

}  // namespace winddet

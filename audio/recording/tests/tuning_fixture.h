// A tuning array (Tessalune_TuningArray) as a host hands it over: calibration with 64-tap FIR
// sets, hiss profiles, microphone type, the marker, PreDRC gains and stage switches.
#pragma once

#include <array>
#include <vector>

namespace tessalune::test {

constexpr int kTuningMarker = 12345678;
constexpr int kTaps = 64;
constexpr int kRateSets = 8;
constexpr int kBiquadBlock = 246;  // six sections: a flag and eight sets of five coefficients
constexpr int kHissSection = 521;

struct TuningOptions {
    bool firEnabled = false;    // pass-through FIR (it delays by 32 frames)
    bool tunedBiquads = false;  // the optional tuned biquad block
    // Q30 coefficients of every tuned section (b0, b1, b2, a1, a2): pass-through unless set.
    std::array<int, 5> tunedCoefs{1 << 30, 0, 0, 0, 0};
    bool manualBiquads = true;  // pass-through manual sections on both channels
    bool hissEnabled = true;    // hiss stage on with a profile far below any signal
    int micType = 0;
    std::array<int, 48> gainsDb{};  // gains 1, 2, 3: eight (left, right) pairs each
    std::array<int, 9> switches{1, 1, 1, 1, 1, 1, 1, 1, 0};
};

// b0 = 1.0 in Q30: pass-through.
constexpr std::array<int, 5> kPassThrough{1 << 30, 0, 0, 0, 0};
// A +3 dB peak at 3 kHz (at 48 kHz), as a calibration tuning might hold.
constexpr std::array<int, 5> kPeak3k{1135166524, -1708894452, 714527502, 1708894452, -775952202};

inline void AppendBiquadBlock(std::vector<int>& a, bool enabled, const std::array<int, 5>& coefs = kPassThrough) {
    for (int section = 0; section < 6; ++section) {
        a.push_back(enabled ? 1 : 0);
        for (int set = 0; set < kRateSets; ++set) a.insert(a.end(), coefs.begin(), coefs.end());
    }
}

inline std::vector<int> TuningArray(const TuningOptions& o = {}) {
    std::vector<int> a;
    for (int channel = 0; channel < 2; ++channel) {
        a.push_back(o.firEnabled ? 1 : 0);
        a.push_back(kTaps);
        for (int set = 0; set < kRateSets; ++set) {
            for (int k = 0; k < kTaps; ++k) a.push_back(k == kTaps / 2 ? 16384 : 0);  // centre tap
        }
    }
    if (o.tunedBiquads) AppendBiquadBlock(a, true, o.tunedCoefs);
    AppendBiquadBlock(a, o.manualBiquads);
    a.push_back(o.hissEnabled ? 1 : 0);
    for (int block = 0; block < 8; ++block) {
        for (int k = 0; k < 32; ++k) a.push_back(0);  // high words
        for (int k = 0; k < 32; ++k) a.push_back(1);  // low words
        a.push_back(0);                               // exponent
    }
    a.push_back(o.micType);
    a.push_back(kTuningMarker);
    a.insert(a.end(), o.gainsDb.begin(), o.gainsDb.end());
    a.insert(a.end(), o.switches.begin(), o.switches.end());
    return a;
}

}  // namespace tessalune::test

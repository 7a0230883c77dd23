/*
 * Filters stereo frames through a cascade of second-order sections that removes the lowest
 * frequencies, or keeps a middle band in mode 6 at the two highest listed rates. Init has to come
 * first: it fixes the rate index, clears the filter histories and selects the mode 1 filters.
 * DCRemoverMod then swaps the coefficient pointers in sections_, and Exe copies the input to the
 * output and runs the selected sections there in place. The histories in states_ link one block to
 * the next.
 */
#include "level/Tessalune_DCRemover.h"

#include "common/fixed_math.h"

namespace {

// Each set: b0, b1, b2, a1, a2 (Q30), then a zero word. At 48 and 44.1 kHz the two normal sets
// form a fourth-order high-pass with its -3 dB point between 50 and 80 Hz; the three mode-6
// sets a band-pass from about 300 Hz (second order) to about 5 kHz (fourth order). Each lower
// rate has one second-order high-pass at 100 Hz.
constexpr int k48Normal1[] = {1068756397, -2137512859, 1068756412, 2133388323, -1059700634, 0};
// The b terms nearly cancel, which puts the null at 0 Hz: 1068756397 - 2137512728 + 1068756381 =
// 50, against 2^30 for unity.
constexpr int k48Normal2[] = {1068756397, -2137512728, 1068756381, 2141590894, -1067903412, 0};
constexpr int k48Mode6_1[] = {1034714276, -2069428553, 1034714276, 2068009541, -997105741, 0};
// This set and the next form the low-pass half and belong together: their gains at 0 Hz are about
// 1.82 and 0.52, roughly 0.94 combined.
constexpr int k48Mode6_2[] = {62508408, 119182878, 62508408, 1548011923, -608175263, 0};
constexpr int k48Mode6_3[] = {62508408, 94634861, 62508408, 1519072950, -869640196, 0};
constexpr int k44Normal1[] = {1069160599, -2138321257, 1069160618, 2134530707, -1060834602, 0};
constexpr int k44Normal2[] = {1069160599, -2138321139, 1069160579, 2142072539, -1068376596, 0};
constexpr int k44Mode6_1[] = {1031331827, -2062663653, 1031331827, 2060987915, -990597567, 0};
constexpr int k44Mode6_2[] = {72154427, 138681204, 72154427, 1494043946, -576921442, 0};
constexpr int k44Mode6_3[] = {72154427, 114508969, 72154427, 1434727562, -856344700, 0};
constexpr int k32[] = {1058936991, -2117873982, 1058936991, 2117669842, -1044336297, 0};
constexpr int k24[] = {1054047540, -2108095079, 1054047540, 2107733822, -1034714513, 0};
constexpr int k22[] = {1052323346, -2104646693, 1052323346, 2104219405, -1031332157, 0};
constexpr int k16[] = {1044336221, -2088672443, 1044336221, 2087866987, -1015736075, 0};
constexpr int k8[] = {1015734915, -2031469830, 1015734915, 2028333824, -960864011, 0};

// Rate index: 48000 (and any rate not listed) 0, 44100 1, 32000 2, 24000 3, 22050 4,
// 16000 5, 8000 6.
int RateIndex(int rate) {
    // The result also indexes kSingleSet, so a new case needs an entry at the same position there.
    switch (rate) {
        case 44100: return 1;
        case 32000: return 2;
        case 24000: return 3;
        case 22050: return 4;
        case 16000: return 5;
        case 8000: return 6;
        default: return 0;
    }
}

// The first two entries are null because DCRemoverSetFilters handles indices 0 and 1 itself and
// returns before reading this table.
constexpr const int* kSingleSet[] = {nullptr, nullptr, k32, k24, k22, k16, k8};

}  // namespace

void Tessalune_DCRemover::Init(int rate, int setting) {
    rateIndex_ = RateIndex(rate);
    setting_ = static_cast<int16_t>(setting);
    mode_ = 1;
    states_ = {};
    DCRemoverSetFilters(1);
}

// Changes coefficients only; the histories in states_ carry over, since they are cleared in Init.
void Tessalune_DCRemover::DCRemoverMod(Tessalune_RecMode_T mode) {
    mode_ = static_cast<int16_t>(mode);
    DCRemoverSetFilters(mode);
}

void Tessalune_DCRemover::DCRemoverSetFilters(int mode) {
    // Entries left null mark the end of the cascade for Exe.
    sections_ = {};
    if (rateIndex_ == 0 || rateIndex_ == 1) {
        const bool band = mode == 6;
        if (rateIndex_ == 0) {
            sections_ = band ? decltype(sections_){k48Mode6_1, k48Mode6_2, k48Mode6_3, nullptr, nullptr}
                             : decltype(sections_){k48Normal1, k48Normal2, nullptr, nullptr, nullptr};
        } else {
            sections_ = band ? decltype(sections_){k44Mode6_1, k44Mode6_2, k44Mode6_3, nullptr, nullptr}
                             : decltype(sections_){k44Normal1, k44Normal2, nullptr, nullptr, nullptr};
        }
        return;
    }
    sections_[0] = kSingleSet[rateIndex_];
}

void Tessalune_DCRemover::Exe(StereoFrame* dst, const StereoFrame* src, int frames) {
    tessalune::CopyFrames(dst, src, frames);
    // Masking out bit 2 makes modes 0 and 4 leave with the plain copy, while mode 6 gives 2 and is
    // filtered.
    if ((mode_ & ~4) == 0 || frames <= 0) return;
    // Both channels share the coefficients of section k but keep separate histories, states_[0]
    // and states_[1].
    const auto stereo = [this](int k) {
        return tessalune::StereoSection{sections_[k], states_[0][k].data(), sections_[k], states_[1][k].data()};
    };
    // Takes sections in pairs while a successor exists: the normal 48 kHz cascade is one paired
    // call, mode 6 a pair and then a single section.
    for (int k = 0; k < kMaxSections && sections_[k]; ++k) {
        if (k + 1 < kMaxSections && sections_[k + 1]) {
            tessalune::BiquadStereoTwo(&dst[0][0], stereo(k), stereo(k + 1), frames);  // two sections, one pass
            ++k;
        } else {
            tessalune::BiquadStereo(&dst[0][0], sections_[k], states_[0][k].data(), sections_[k], states_[1][k].data(),
                                    frames);
        }
    }
}

const char* Tessalune_DCRemover::Get_Version() { return "Tessalune_DCRemover ver. 1.05. (2020.06.02)"; }

TESSALUNE_DEFINE_FACTORY(Tessalune_DCRemover)

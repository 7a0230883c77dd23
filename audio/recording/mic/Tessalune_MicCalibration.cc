// Corrects the two channels of a stereo stream with a FIR and then two chains of biquad sections.
// A tuning is parsed into a temporary object and, once read completely, copied into the channel
// objects, where each filter points at the coefficient set for the current rate; this also clears
// the filter histories. The rate index therefore has to be set before those pointers are derived
// from it. Processing copies input to output first and then filters the output in place, in pieces
// of bounded length.
#define LOG_TAG "Tessalune_MicCalibration"

#include "mic/Tessalune_MicCalibration.h"

#include <log/log.h>

#include <algorithm>
#include <memory>

#include "common/fixed_math.h"
#include "fir_kernels.h"

namespace {

// Only 8000 Hz maps to this index, so comparing against it singles out the one rate at which the
// filters are bypassed.
constexpr int kRateIndex8k = 6;

// 8000 -> 6, 16000 -> 5, 22050 -> 4, 24000 -> 3, 32000 -> 2, 44100 -> 1, any other -> 0.
int RateIndex(int rate) {
    switch (rate) {
        case 8000: return 6;
        case 16000: return 5;
        case 22050: return 4;
        case 24000: return 3;
        case 32000: return 2;
        case 44100: return 1;
        default: return 0;
    }
}

// The FIR kernel works in steps of 16 taps and the history holds at most 64.
bool ValidTaps(int taps) { return taps == 16 || taps == 32 || taps == 48 || taps == 64; }

// Bounds-checked reader over the tuning array.
class TuningReader {
public:
    // count is the length of the whole array, not what remains after index: both are measured from
    // p.
    TuningReader(const int* p, int index, int count) : p_(p), pos_(index), end_(count) {}
    // Checks position before subtracting, so end_ - pos_ cannot go negative or overflow. With
    // count 100 and position 98, Has(2) holds and Has(3) does not; a null array has nothing.
    bool Has(int n) const { return p_ && pos_ >= 0 && n >= 0 && pos_ <= end_ && end_ - pos_ >= n; }
    // Next and Take do no checking themselves; a successful Has must cover the words they consume.
    int Next() { return p_[pos_++]; }
    const int* Take(int n) {
        const int* at = p_ + pos_;
        pos_ += n;
        return at;
    }
    int pos() const { return pos_; }

private:
    const int* p_;
    int pos_;
    int end_;
};

}  // namespace

// A parsed calibration section, committed only when the whole section was read.
struct Tessalune_MicCalibration::Tuning {
    struct FirSets {
        int16_t enable = 0;
        int16_t taps = 0;
        std::array<int, kRates * kMaxTaps> sets{};
    };
    struct BiquadSets {
        int16_t enable = 0;
        std::array<int, kRates * tessalune::kBiquadCoefs> sets{};
    };
    std::array<FirSets, 2> fir;
    std::array<std::array<BiquadSets, kSections>, 2> tuned;
    std::array<std::array<BiquadSets, kSections>, 2> manual;
};

// The sets are packed t words apart, not kMaxTaps, and MicCalibrationFirInit relies on the same
// stride. The tap count is validated before it is multiplied, which keeps the size check within
// range.
static bool ReadFir(TuningReader& r, int16_t& enable, int16_t& taps, int* sets) {
    if (!r.Has(2)) return false;
    enable = static_cast<int16_t>(r.Next());
    const int t = r.Next();
    if (!ValidTaps(t) || !r.Has(Tessalune_MicCalibration::kRates * t)) return false;
    taps = static_cast<int16_t>(t);
    // Stored reversed; the kernel counts the centre sample twice, so its tap is halved.
    for (int rate = 0; rate < Tessalune_MicCalibration::kRates; ++rate) {
        const int* given = r.Take(t);
        int* stored = sets + rate * t;
        for (int j = 0; j < t; ++j) stored[j] = given[t - 1 - j];
        // With 32 taps this halves stored[15], which came from given[16]. The shift rounds an odd
        // negative tap downward, so -3 becomes -2.
        stored[t / 2 - 1] >>= 1;
    }
    return true;
}

// One block of six sections: left 0, right 0, left 1, right 1, left 2, right 2, each a flag
// and eight rate sets of five coefficients.
template <typename Sections>
static bool ReadBiquads(TuningReader& r, Sections& sections) {
    // One check covers the whole block, so the reads in the loops below need none of their own.
    if (!r.Has(Tessalune_MicCalibration::kBiquadBlock)) return false;
    for (int s = 0; s < Tessalune_MicCalibration::kSections; ++s) {
        for (int c = 0; c < 2; ++c) {
            auto& b = sections[c][s];
            b.enable = static_cast<int16_t>(r.Next());
            const int* coefs = r.Take(static_cast<int>(b.sets.size()));
            std::copy_n(coefs, b.sets.size(), b.sets.begin());
        }
    }
    return true;
}

// Returns the position after the section, from which the caller can read on. On failure the
// current tuning stays in force and the end of the array is returned, so nothing further is read
// from a misaligned position.
int Tessalune_MicCalibration::SetPar(const int* p, int index, int count, bool iirPresent) {
    auto t = std::make_unique<Tuning>();
    TuningReader r(p, index, count);
    // The && chain fixes the reading order and stops at the first failure. Without iirPresent the
    // tuned sections keep their default enable of 0, so committing switches them off.
    const bool ok = ReadFir(r, t->fir[0].enable, t->fir[0].taps, t->fir[0].sets.data()) &&
                    ReadFir(r, t->fir[1].enable, t->fir[1].taps, t->fir[1].sets.data()) &&
                    (!iirPresent || ReadBiquads(r, t->tuned)) && ReadBiquads(r, t->manual);
    if (!ok) {
        ALOGE("calibration section at %d does not fit in %d values or has bad tap counts", index, count);
        return std::max(count, 0);
    }
    Commit(*t);
    return r.pos();
}

// The sets are copied before the init calls because those keep pointers: they must point into ch_,
// as t is destroyed when SetPar returns.
void Tessalune_MicCalibration::Commit(const Tuning& t) {
    for (int c = 0; c < 2; ++c) {
        ch_[c].fir.sets = t.fir[c].sets;
        for (int s = 0; s < kSections; ++s) {
            ch_[c].tuned[s].sets = t.tuned[c][s].sets;
            ch_[c].manual[s].sets = t.manual[c][s].sets;
        }
    }
    MicCalibrationFirInit(t.fir[0].enable, t.fir[0].taps, ch_[0].fir.sets.data(), t.fir[1].enable, t.fir[1].taps,
                          ch_[1].fir.sets.data());
    for (int16_t s = 0; s < kSections; ++s) {
        MicCalibrationIIRInit(s, t.tuned[0][s].enable, ch_[0].tuned[s].sets.data(), t.tuned[1][s].enable,
                              ch_[1].tuned[s].sets.data());
        MicCalibrationIIRManualInit(s, t.manual[0][s].enable, ch_[0].manual[s].sets.data(), t.manual[1][s].enable,
                                    ch_[1].manual[s].sets.data());
    }
}

// The rate comes first, since the init calls below use it to choose their sets. Passing each
// filter its own enable, taps and sets keeps the tuning and only moves the pointer and clears the
// history.
void Tessalune_MicCalibration::Init(int rate, int, int) {
    MicCalibrationSamplingRateConfig(rate);
    MicCalibMod(1);
    MicCalibrationChannelNumConfig(2);
    MicCalibrationFirInit(ch_[0].fir.enable, ch_[0].fir.taps, ch_[0].fir.sets.data(), ch_[1].fir.enable,
                          ch_[1].fir.taps, ch_[1].fir.sets.data());
    for (int16_t s = 0; s < kSections; ++s) {
        MicCalibrationIIRInit(s, ch_[0].tuned[s].enable, ch_[0].tuned[s].sets.data(), ch_[1].tuned[s].enable,
                              ch_[1].tuned[s].sets.data());
    }
}

void Tessalune_MicCalibration::MicCalibrationSamplingRateConfig(int rate) { rateIndex_ = RateIndex(rate); }

void Tessalune_MicCalibration::MicCalibrationChannelNumConfig(int) { channels_ = 2; }

void Tessalune_MicCalibration::MicCalibrationFirInit(int16_t enableL, int16_t tapsL, const int* setsL,
                                                     int16_t enableR, int16_t tapsR, const int* setsR) {
    const int16_t enable[] = {enableL, enableR};
    const int16_t taps[] = {tapsL, tapsR};
    const int* sets[] = {setsL, setsR};
    for (int c = 0; c < 2; ++c) {
        Fir& f = ch_[c].fir;
        f.enable = enable[c];
        // An invalid count, such as the 0 of an absent tuning, becomes kMaxTaps, so the offset
        // below and the kernel get a supported length.
        f.taps = ValidTaps(taps[c]) ? taps[c] : static_cast<int16_t>(kMaxTaps);
        // For 32 taps at 16000 Hz (index 5) the set starts at word 160. The pointer is kept, so
        // the array must outlive the filter.
        f.current = sets[c] + f.taps * rateIndex_;
        f.history.fill(0);
    }
}

void Tessalune_MicCalibration::InitBiquad(Biquad& b, int16_t enable, const int* sets) {
    b.enable = enable;
    b.current = sets + tessalune::kBiquadCoefs * rateIndex_;
    b.state.fill(0);
}

void Tessalune_MicCalibration::MicCalibrationIIRInit(int16_t section, int16_t enableL, const int* coefsL,
                                                     int16_t enableR, const int* coefsR) {
    if (section < 0 || section >= kSections) return;
    InitBiquad(ch_[0].tuned[section], enableL, coefsL);
    InitBiquad(ch_[1].tuned[section], enableR, coefsR);
}

void Tessalune_MicCalibration::MicCalibrationIIRManualInit(int16_t section, int16_t enableL, const int* coefsL,
                                                           int16_t enableR, const int* coefsR) {
    if (section < 0 || section >= kSections) return;
    InitBiquad(ch_[0].manual[section], enableL, coefsL);
    InitBiquad(ch_[1].manual[section], enableR, coefsR);
}

// Filters one channel of the block in place: the channel's samples go behind the taps - 1 kept
// ones, the kernel writes every second word of dst, and the newest taps - 1 samples are kept.
void Tessalune_MicCalibration::RunFir(StereoFrame* dst, int channel, const Fir& settings, Fir& state, int frames) {
    // With 16 taps and 160 frames, new samples fill 15 to 174, and 160 to 174 then move to 0 to 14
    // for the next call. The history must hold taps - 1 + frames samples, which is why Exe limits
    // the piece length.
    const int keep = settings.taps - 1;
    int* hist = state.history.data();
    for (int n = 0; n < frames; ++n) hist[keep + n] = dst[n][channel];
    Tessalune_FIR(&dst[0][channel], hist, settings.current, settings.taps, frames);
    std::copy(hist + frames, hist + frames + keep, hist);
}

bool Tessalune_MicCalibration::RunsAtRate(int rate) { return RateIndex(rate) != kRateIndex8k; }

void Tessalune_MicCalibration::Exe(StereoFrame* dst, const StereoFrame* src, int frames) {
    tessalune::CopyFrames(dst, src, frames);
    // Clearing bit 2 makes modes 0 and 4 both bypass, while mode 6 still runs. The copy above has
    // already given dst its output on these early returns.
    if (rateIndex_ == kRateIndex8k || (mode_ & ~4) == 0) return;
    if (location_ == 1 || (location_ >= 3 && location_ <= 7)) return;
    for (int done = 0; done < frames; done += kMaxFrames) ExeBlock(dst + done, std::min(kMaxFrames, frames - done));
}

void Tessalune_MicCalibration::ExeBlock(StereoFrame* dst, int frames) {
    // Mode 6 filters both channels with the left channel's settings.
    const bool leftForBoth = mode_ == 6;
    for (int c = 0; c < 2; ++c) {
        const Channel& settings = ch_[leftForBoth ? 0 : c];
        // The settings may be the left channel's, but the history is the channel's own; sharing it
        // would mix the two signals.
        if (settings.fir.enable == 1) RunFir(dst, c, settings.fir, ch_[c].fir, frames);
    }
    for (auto section : {&Channel::tuned, &Channel::manual}) {
        // In mode 6 the right side takes the left's coefficients but keeps its own state.
        const auto stereo = [&](int s) {
            Biquad& left = (ch_[0].*section)[s];
            const Biquad& right = (ch_[leftForBoth ? 0 : 1].*section)[s];
            return tessalune::StereoSection{left.current, left.state.data(), right.current,
                                            (ch_[1].*section)[s].state.data()};
        };
        const auto bothOn = [&](int s) {
            return (ch_[0].*section)[s].enable == 1 && (ch_[leftForBoth ? 0 : 1].*section)[s].enable == 1;
        };
        for (int s = 0; s < kSections; ++s) {
            const Biquad& left = (ch_[0].*section)[s];
            const Biquad& right = (ch_[leftForBoth ? 0 : 1].*section)[s];
            int* stateL = (ch_[0].*section)[s].state.data();
            int* stateR = (ch_[1].*section)[s].state.data();
            // The range test must precede bothOn(s + 1), which would otherwise index past the last
            // section. With three sections on, 0 and 1 share a pass and 2 runs alone.
            if (bothOn(s) && s + 1 < kSections && bothOn(s + 1)) {
                // Two stereo sections in a row share one pass.
                tessalune::BiquadStereoTwo(&dst[0][0], stereo(s), stereo(s + 1), frames);
                // Skips the second section of the pair, on top of the loop's own step.
                ++s;
            } else if (left.enable == 1 && right.enable == 1) {
                tessalune::BiquadStereo(&dst[0][0], left.current, stateL, right.current, stateR, frames);
            } else if (left.enable == 1) {
                // The channel that is off keeps its samples and state untouched. Mode 6 does not
                // get here, as both enables are then the same one.
                Ombrix_BQ_narrow_int2int(&dst[0][0], left.current, stateL, frames);
            } else if (right.enable == 1) {
                Ombrix_BQ_narrow_int2int(&dst[0][1], right.current, stateR, frames);
            }
        }
    }
}

const char* Tessalune_MicCalibration::Get_Version() { return "Tessalune_MicCalibration ver. 1.03. (2018.06.28)"; }

TESSALUNE_DEFINE_FACTORY(Tessalune_MicCalibration)

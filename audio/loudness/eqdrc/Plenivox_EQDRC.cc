/*
 * Runs a high-pass, an equaliser and a limiter in series on 32-bit mono or interleaved stereo. Exe
 * cuts a call of any length into pieces of at most one 48-frame frame. Each piece is pushed into a
 * two-half ring, a half that has just filled is processed in place, and the same number of words
 * is popped from one half behind. Init sets the channel count and clears the ring, while SetPar
 * configures the stages or releases them. A released stage leaves a null pointer, which the other
 * methods test before use.
 */
#include "eqdrc/Plenivox_EQDRC.h"
#include "factory_owner.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char kVersion[] = "Plenivox_EQDRC ver 1.20. Release: 2019.10.14";
// Equaliser bands of the Lite engine: low shelf, eight peaking bands, high shelf.
constexpr int kEqFreqs[Plenivox_EQ_classic::kBands] = {300,  60,   150,   400,   1100,
                                                      3100, 8000, 12000, 16000, 18000};
constexpr float kEqQs[Plenivox_EQ_classic::kBands] = {1.0f, 1.0f, 1.0f,  1.0f,  1.0f,
                                                     1.0f, 1.0f, 1.24f, 1.39f, 1.0f};
// Limiter settings: look-ahead 1000 us, level shift 8 (full scale 2^23), peak detector,
// instant attack and 100 ms release.
constexpr int kDrcShift = 8;
constexpr int kDrcLookaheadUs = 1000;
constexpr int kDrcMode = 1;

}  // namespace

Plenivox_EQDRC::Plenivox_EQDRC() {
    mHp[0].reset(Filter_Factory::Create());
    mHp[1].reset(Filter_Factory::Create());
    mEq.reset(Plenivox_EQ_classic_Factory::Create());
    mDrc.reset(Plenivox_DRC_classic_Factory::Create());
    // If any stage could not be created, the coefficient pointer stays null and Complete() reports
    // the failure.
    if (!Complete()) return;
    // This borrowed pointer gives access to the coefficients of both high-pass sections, so SetPar
    // clears it when it releases the filters.
    mHpCoeffs = mHp[0]->Coeffs();
    BufInit(1);
}

const char* Plenivox_EQDRC::Get_Version() { return kVersion; }

int Plenivox_EQDRC::Init(int first, int channels) {
    mFirstArg = first;
    mChannels = channels == 2 ? 2 : 1;
    // The stage may already have been released by SetPar, and Init does not create it again.
    if (mEq != nullptr) mEq->Init(kRate);
    if (mDrc != nullptr) mDrc->Init(kRate, channels, kDrcShift, kDrcLookaheadUs);
    // Restarts the ring with silence, dropping any audio still queued.
    BufInit(channels);
    return 0;
}

// The first row holds input levels and the second output levels. For gain 12 and limit -1, inputs
// -96, -80, -40, -16, 0 map to -92, -56, -16, -4, -1: the full 12 dB applies at -16, and the last
// 16 dB are squeezed into 3. The min keeps the third point from rising above the fourth when the
// gain is large.
Plenivox_DRC_classic_GainCurve_T Plenivox_EQDRC::DrcCurve(int gainDb, int limitDb) {
    const float e = static_cast<float>(gainDb), l = static_cast<float>(limitDb);
    return {{-96.0f, -80.0f, -40.0f, l - 3.0f - e, 0.0f},
            {e / 3.0f - 96.0f, 2.0f * e - 80.0f, std::min(2.0f * e - 40.0f, l - 3.0f), l - 3.0f, l},
            5};
}

int Plenivox_EQDRC::SetPar(int hpOn, int hpCutoff, int eqOn, int* gains, int drcOn, int gainDb,
                           int limitDb, int, int) {
    if (hpOn == 1) {
        // The flag can be 1 while the filters are gone after an earlier disable, so Exe_Frame
        // checks both.
        mHpOn = 1;
        if (mHp[0] != nullptr) mHp[0]->GetHPFcoeffs(reinterpret_cast<int(*)[5]>(mHpCoeffs), hpCutoff, kRate);
    } else {
        mHpOn = 0;
        mHp[0].reset();
        mHp[1].reset();
        mHpCoeffs = nullptr;
    }
    // A null gains pointer counts as disabling the equaliser, which also releases it.
    if (eqOn == 1 && gains != nullptr) {
        mEqOn = 1;
        mEqGains = gains;
        // The low shelf and the first peaking band stay off in this block.
        gains[0] = 0;
        gains[1] = 0;
        if (mEq != nullptr) mEq->SetPar(gains, kEqFreqs, kEqQs);
    } else {
        mEqOn = 0;
        mEq.reset();
    }
    if (drcOn == 1) {
        mDrcOn = 1;
        mDrcGain = gainDb;
        mDrcLimit = limitDb;
        if (mDrc != nullptr) {
            Plenivox_DRC_classic_GainCurve_T curve = DrcCurve(gainDb, limitDb);
            mDrc->SetMode(kDrcMode);
            mDrc->SetPar(&curve, mDrcAttack, mDrcRelease);
        }
    } else {
        mDrcOn = 0;
        mDrcGain = mDrcLimit = 0;
        mDrc.reset();
    }
    return 0;
}

int Plenivox_EQDRC::Exe(void* out, const void* in, int frames) {
    // The const is cast away only to fit the signature; the input is just read. Input and output
    // may be the same buffer, as each piece is pushed before its place is overwritten.
    return Exe_Buffered(static_cast<int*>(out), static_cast<int*>(const_cast<void*>(in)), frames);
}

int Plenivox_EQDRC::Exe_Buffered(int* out, int* in, int frames) {
    if (frames <= 0) return 0;
    for (int done = 0; done < frames;) {
        // With pieces of at most one frame, a push can complete no more than one half. A call of
        // 100 frames runs as 48, 48 and 4.
        const int n = std::min(kFrame, frames - done);
        BufProc(out + done * mChannels, in + done * mChannels, n);
        done += n;
    }
    return frames;
}

// Pushes a piece into the ring; when a half fills, processes it in place; pops the piece's
// length from the read side, which trails the write side by one half.
int Plenivox_EQDRC::BufProc(int* out, int* in, int frames) {
    const int words = frames * mChannels;
    if (PUSHbuf(in, words) == 1) {
        // The write position has already moved on, so the filled half is the one it is not in.
        // Processing must come before the pop: after two mono pushes of 30 frames, the second pop
        // reads ring frames 30 to 59, and 48 to 59 belong to the half just filled.
        int* half = mRing.data() + (mWrite >= mHalf ? 0 : mHalf);
        Exe_Frame(half, half, kFrame);
    }
    POPbuf(out, words);
    return frames;
}

// The ring is copied in at most two runs: up to its end, then from its start.
int Plenivox_EQDRC::PUSHbuf(const int* in, int words) {
    for (int done = 0; done < words;) {
        // A run stops at the end of the ring in use, which for mono is shorter than the array.
        const int n = std::min(words - done, mRingSize - mWrite);
        std::copy(in + done, in + done + n, mRing.data() + mWrite);
        done += n;
        mWrite += n;
        if (mWrite == mRingSize) mWrite = 0;
    }
    mFill += words;
    if (mFill >= mHalf) {
        // The surplus counts towards the next half: 30 + 30 mono frames leave 12.
        mFill -= mHalf;
        return 1;
    }
    return 0;
}

// There is no fill check here; the read side keeps its distance because BufProc pops exactly as
// many words as it pushed.
void Plenivox_EQDRC::POPbuf(int* out, int words) {
    for (int done = 0; done < words;) {
        const int n = std::min(words - done, mRingSize - mRead);
        std::copy(mRing.data() + mRead, mRing.data() + mRead + n, out + done);
        done += n;
        mRead += n;
        if (mRead == mRingSize) mRead = 0;
    }
}

void Plenivox_EQDRC::BufInit(int channels) {
    const int ch = channels == 2 ? 2 : 1;
    mRingSize = 2 * kFrame * ch;
    mHalf = kFrame * ch;
    mRing.fill(0);
    // Starting the write side one half ahead makes the first 48 frames out silent, a delay of 1 ms
    // at 48000 Hz.
    mWrite = mHalf;
    mRead = 0;
    mFill = 0;
}

int Plenivox_EQDRC::Exe_Frame(int* out, int* in, int frames) {
    const int ch = mChannels == 2 ? 2 : 1;
    const int words = frames * ch;
    // Both filters are needed, one for each section of the chain.
    const bool hp = mHpOn == 1 && mHp[0] != nullptr && mHp[1] != nullptr;
    const bool eq = mEqOn == 1 && mEq != nullptr;
    const bool drc = mDrcOn == 1 && mDrc != nullptr;
    // Every stage works in place, so the frame is processed where it is written out.
    if (out != in) std::memmove(out, in, sizeof(int) * words);
    // With no stage active the frame passes unchanged, still delayed by the ring.
    if (!hp && !eq && !drc) return frames;
    int* buf = out;
    if (hp) {
        // The second section's coefficients follow directly after the first's.
        int* coeffs[2] = {mHpCoeffs, mHpCoeffs + Filter::kSectionWords};
        Filter* const filters[2] = {mHp[0].get(), mHp[1].get()};
        Filter::IIRExe_chain(filters, coeffs, 2, buf, frames, ch);
    }
    if (eq) {
        if (ch == 2) {
            mEq->Exe(reinterpret_cast<int(*)[2]>(buf), reinterpret_cast<const int(*)[2]>(buf), frames);
        } else {
            mEq->Exe(buf, buf, frames);
        }
    }
    // The limiter runs last so that it acts on levels already raised by the equaliser.
    if (drc) mDrc->Exe(buf, buf, frames);
    return frames;
}

Plenivox_EQDRC_Interface* Plenivox_EQDRC_Factory::Create() { return audio_blocks::MakeBlock<Plenivox_EQDRC>(); }

// The interface's virtual destructor lets the block be deleted through this pointer; null is
// accepted.
void Plenivox_EQDRC_Factory::Destroy(Plenivox_EQDRC_Interface* block) { delete block; }

// Look-ahead dynamic range controller: a block level detector, a static gain curve in dB,
// attack/release smoothing and a linear gain ramp across each block, applied to the signal
// delayed by the look-ahead.
#pragma once

#include <array>
#include <cstdint>

// Static gain curve: up to five (input dB, output dB) points in increasing input order.
struct Plenivox_DRC_classic_GainCurve_T {
    float in[5];
    float out[5];
    int32_t points;  // 1..5 in use; 0 or less: unity target gain
};
static_assert(sizeof(Plenivox_DRC_classic_GainCurve_T) == 44, "curve record is 44 bytes");
using GainCurve_T = Plenivox_DRC_classic_GainCurve_T;

class Plenivox_DRC_classic_Interface {
public:
    virtual int Init(int rate, int channels, int shift, int lookahead_us) = 0;
    virtual int SetPar(Plenivox_DRC_classic_GainCurve_T* curve, int attack_ms, int release_ms) = 0;
    virtual int SetMode(int mode) = 0;
    virtual int Exe(int* out, const int* in, int frames) = 0;
    virtual const char* Get_Version() = 0;
    virtual ~Plenivox_DRC_classic_Interface() = default;
};

class Plenivox_DRC_classic : public Plenivox_DRC_classic_Interface {
public:
    static constexpr int32_t kUnity = 1 << 22;  // Q22
    static constexpr int kDelayWords = 4800;    // 2400 stereo frames
    static constexpr int kHistory = 200;

    Plenivox_DRC_classic();
    int Init(int rate, int channels, int shift, int lookahead_us) override;
    int SetPar(Plenivox_DRC_classic_GainCurve_T* curve, int attack_ms, int release_ms) override;
    int SetMode(int mode) override;
    int Exe(int* out, const int* in, int frames) override;
    const char* Get_Version() override;

    void amplify_predict(int* out, const int* in, int samples);
    void amplify_predict(int (*out)[2], const int (*in)[2], int frames);

    // The curve's output level in dB for a detected level d in dB.
    static float CurveOutput(const Plenivox_DRC_classic_GainCurve_T& curve, float d);

    int LookaheadLength() const { return mLookahead; }
    int32_t AppliedGain() const { return mAppliedGain; }
    int32_t HeldPeak() const { return mHeldPeak; }

private:
    struct Ramp {
        int32_t start, step, end;
    };
    Ramp BlockRamp(int32_t level, int n);
    void Delay(int32_t* x, int width);
    int32_t HeldPeakLevel(int32_t block_peak);
    int32_t Level(const int* x, int n, int stride);

    int* mDelayPos = nullptr;
    int mLookahead = -1;
    std::array<int32_t, kDelayWords> mDelay{};
    Plenivox_DRC_classic_GainCurve_T mCurve{};
    int32_t mAttack = 0;
    int32_t mRelease = 0;
    int32_t mSmoothedGain = kUnity;
    int32_t mAppliedGain = kUnity;
    int32_t mPrevSmoothedGain = 1 << 29;
    int mRate = 48000;
    int mChannels = 1;
    int mMode = 0;
    int mShift = 0;
    std::array<int32_t, kHistory> mPeakHistory{};
    int mHistoryIndex = 0;
    int32_t mHeldPeak = 0;
};

class Plenivox_DRC_classic_Factory {
public:
    static Plenivox_DRC_classic_Interface* Create();
    static void Destroy(Plenivox_DRC_classic_Interface* drc);
};

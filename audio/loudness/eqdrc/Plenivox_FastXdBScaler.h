// Whole-dB gain with a ramped transition between values and optional dither.
#pragma once

#include <cstdint>

// 0: ramp of 1024 samples; any other value: 16384 samples.
typedef int TransitionType_T;

class Plenivox_FastXdBScaler_Interface {
public:
    virtual int Init(int channels) = 0;
    virtual int SetPar(int dB, TransitionType_T transition) = 0;
    virtual int Exe(int* out, const int* in, int frames, int dither) = 0;
    virtual ~Plenivox_FastXdBScaler_Interface() = default;
};

class Plenivox_FastXdBScaler : public Plenivox_FastXdBScaler_Interface {
public:
    static constexpr int kMaxDb = 100;
    static constexpr uint16_t kDitherSeed = 34567;
    // The shift register from any non-zero state returns to it after this many draws.
    static constexpr int kDitherPeriod = 65535;

    Plenivox_FastXdBScaler();
    int Init(int channels) override;
    // Values outside -100..+100 dB are clamped to the table's ends.
    int SetPar(int dB, TransitionType_T transition) override;
    int Exe(int* out, const int* in, int frames, int dither) override;
    // Makes the pending value the target and starts its ramp.
    void SetParApply();

    int CurrentDb() const { return mCurrentDb; }
    int RampCounter() const { return mRampCounter; }

    // Gain table: the mantissa (Q14) and left shift of k dB, k = -100..+100.
    struct Gain {
        int16_t mantissa;
        int8_t shift;
    };
    static Gain TableGain(int dB);
    // x scaled by the table gain of dB, truncated.
    static int32_t Scale(int32_t x, int dB);

private:
    void Ramp(int* out, const int* in, int frames);
    void Steady(int* out, const int* in, int frames, int dither);

    int mChannels = 2;
    int16_t mTargetDb = 0;
    int16_t mCurrentDb = 0;
    int mRampCounter = 0;
    int mRampShift = 10;
    int mPending = 0;
    int16_t mRequestedDb = 0;
    TransitionType_T mTransition = 0;
    // Draws taken since the seed, modulo the register's period.
    int mDitherIndex = 0;
};

class Plenivox_FastXdBScaler_Factory {
public:
    static Plenivox_FastXdBScaler_Interface* Create();
    static void Destroy(Plenivox_FastXdBScaler_Interface* scaler);
};

// Applies a gain in dB (limited to +-50 dB) with a 2048-frame crossfade; a change that arrives
// during a crossfade waits for its end.
#pragma once

#include <cstdint>

#include "common/stage_factory.h"

class Tessalune_FastXdBScaler_Interface {
public:
    virtual void Init(int channels) = 0;
    virtual void SetPar(float dB) = 0;
    virtual void Exe(int* out, const int* in, int frames) = 0;  // interleaved frames
    virtual ~Tessalune_FastXdBScaler_Interface() = default;
};

class Tessalune_FastXdBScaler : public Tessalune_FastXdBScaler_Interface {
public:
    Tessalune_FastXdBScaler() { Init(2); }
    void Init(int channels) override;
    void SetPar(float dB) override;
    void Exe(int* out, const int* in, int frames) override;

    void SetPar_apply(float dB);

private:
    int channels_ = 2;
    float pendingDb_ = 0.0f;
    bool pending_ = false;
    float targetDb_ = 0.0f;
    int32_t targetGain_ = 16384;  // Q14
    float appliedDb_ = 0.0f;
    int32_t appliedGain_ = 16384;  // Q14
    int ramp_ = 0;
};

TESSALUNE_DECLARE_FACTORY(Tessalune_FastXdBScaler);

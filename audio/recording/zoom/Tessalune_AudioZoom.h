// Narrows the stereo image with a symmetric 2x2 mix that moves from plain stereo toward mono
// as the zoom grows, crossfading over 2048 frames on every change.
#pragma once

#include <cstdint>

#include "common/tessalune_types.h"
#include "common/stage_factory.h"

class Tessalune_AudioZoom_Interface {
public:
    virtual void Init(int rate, int unused1, int unused2, int channels) = 0;
    virtual void AudioZoomMod(Tessalune_RecMode_T mode) = 0;
    virtual void SetPar(float zoom) = 0;
    virtual void Exe(StereoFrame* dst, const StereoFrame* src, int frames) = 0;
    virtual const char* Get_Version() = 0;
    virtual ~Tessalune_AudioZoom_Interface() = default;
};

class Tessalune_AudioZoom : public Tessalune_AudioZoom_Interface {
public:
    void Init(int rate, int unused1, int unused2, int channels) override;
    void AudioZoomMod(Tessalune_RecMode_T mode) override { mode_ = static_cast<int16_t>(mode); }
    void SetPar(float zoom) override;
    void Exe(StereoFrame* dst, const StereoFrame* src, int frames) override;
    const char* Get_Version() override;

private:
    struct Matrix {
        int32_t direct;  // Q12
        int32_t cross;   // Q12
        bool operator==(const Matrix&) const = default;
    };

    int rate_ = 0;
    int16_t mode_ = 0;
    int16_t channels_ = 2;
    Matrix applied_{3072, 3072};
    Matrix target_{3072, 3072};
    int ramp_ = 0;
};

TESSALUNE_DECLARE_FACTORY(Tessalune_AudioZoom);

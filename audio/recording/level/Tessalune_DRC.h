// Output dynamic range control: an RMS compressor with make-up gain, then a peak limiter,
// then a clamp to the 24-bit range.
#pragma once

#include "common/tessalune_types.h"
#include "common/stage_factory.h"
#include "level/Tessalune_DRC_unit.h"

class Tessalune_DRC_Interface {
public:
    virtual void Init(int rate) = 0;
    virtual void SetPar(Tessalune_RecMode_T mode) = 0;
    virtual void Exe(StereoFrame* dst, const StereoFrame* src, int frames) = 0;
    virtual const char* GetVersion() = 0;
    virtual ~Tessalune_DRC_Interface() = default;
};

class Tessalune_DRC : public Tessalune_DRC_Interface {
public:
    Tessalune_DRC();
    Tessalune_DRC(const Tessalune_DRC&) = delete;
    Tessalune_DRC& operator=(const Tessalune_DRC&) = delete;

    bool Complete() const { return rms_ && peak_; }
    // Frames the two units' look-aheads delay the input by at rate.
    static int LatencyFrames(int rate);

    void Init(int rate) override;
    void SetPar(Tessalune_RecMode_T mode) override;
    void Exe(StereoFrame* dst, const StereoFrame* src, int frames) override;
    const char* GetVersion() override;

private:
    TESSALUNE_OWNED(Tessalune_DRC_unit) rms_;
    TESSALUNE_OWNED(Tessalune_DRC_unit) peak_;
    Tessalune_RecMode_T mode_ = 0;
};

TESSALUNE_DECLARE_FACTORY(Tessalune_DRC);

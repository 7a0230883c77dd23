// Decides, with long hold times, whether one microphone is covered: it compares the smoothed
// energy of the band above about 4 kHz between the two channels.
#pragma once

#include <array>
#include <cstdint>

#include "common/tessalune_types.h"
#include "common/stage_factory.h"

class Tessalune_MicBlock_Interface {
public:
    virtual void Init(int rate) = 0;
    virtual void SetPar(bool enable) = 0;
    // Returns the microphone-use result: 0 both, 1 right blocked, 2 left blocked.
    virtual Tessalune_UseMic_Info_T Exe(const StereoFrame* in, int frames) = 0;
    virtual const char* Get_Version() = 0;
    virtual ~Tessalune_MicBlock_Interface() = default;
};

class Tessalune_MicBlock : public Tessalune_MicBlock_Interface {
public:
    static constexpr int kMaxFrames = 512;
    static constexpr int kSections = 3;
    using Section = std::array<int16_t, 5>;  // b0, b1, b2, a1, a2 in Q14

    Tessalune_MicBlock() { Init(48000); }
    void Init(int rate) override;
    void SetPar(bool enable) override { enabled_ = enable; }
    Tessalune_UseMic_Info_T Exe(const StereoFrame* in, int frames) override;
    const char* Get_Version() override;

private:
    struct Channel {
        std::array<std::array<int32_t, 2>, kSections> w{};  // w1, w2 per section
        int32_t energy = 0;
        int32_t ratio = 32768;
        bool present = true;
        int counter = 0;
    };

    void ExeBlock(const StereoFrame* in, int frames);
    void UpdateRatios();
    static void Hold(Channel& ch);

    bool enabled_ = true;
    const std::array<Section, kSections>* record_ = nullptr;
    std::array<Channel, 2> channels_{};
};

TESSALUNE_DECLARE_FACTORY(Tessalune_MicBlock);

namespace tessalune {

using MicBlockSections = std::array<Tessalune_MicBlock::Section, Tessalune_MicBlock::kSections>;
// w1, w2 of each section, per channel.
using MicBlockStates = std::array<std::array<std::array<int32_t, 2>, Tessalune_MicBlock::kSections>, 2>;

// The band filters of both channels over a block, adding each channel's sum of |output| to
// sum[channel]. The vector form returns false, having done nothing, where the CPU lacks it.
void BandEnergiesScalar(const StereoFrame* in, int frames, const MicBlockSections& k, MicBlockStates& w,
                        int64_t sum[2]);
bool BandEnergiesVector(const StereoFrame* in, int frames, const MicBlockSections& k, MicBlockStates& w,
                        int64_t sum[2]);

}  // namespace tessalune

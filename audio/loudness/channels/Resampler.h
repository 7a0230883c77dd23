// Sampling-rate change by 2 or 4 with a polyphase half-band filter of two allpass branches.
#pragma once

#include <cstdint>

extern "C" {

// One halving stage on one channel of n contiguous samples; returns the complete outputs.
// A call with an odd count leaves its last output half-finished in *pending for the next.
int Plenivox_DownSmpl2_polyphase(int* out, int* in, char* orders, short* coeffs, int* state,
                                 int n, int* phase, int* pending, int* temp);
// One doubling stage on one channel; returns 2n.
int Plenivox_SRC_all_Fs_U2_polyphase(int* out, int* in, char* orders, short* coeffs, int* state,
                                     int n, int* temp);

}  // extern "C"

class Resampler {
public:
    static constexpr int kWorkSamples = 16384;
    static constexpr int kMaxChannels = 2;
    // State words of one stage and channel: two per allpass section, three sections.
    static constexpr int kStateWords = 6;

    void Init();
    // In place on interleaved frames. type 1 halves (2 quarters) the rate; returns the frames
    // written at the start of buf (frames unchanged for another type, 0 for bad arguments).
    int down(int* buf, int frames, int channels, int type);
    // In place; type 1 doubles (2 quadruples) the rate; buf must hold the 2x (4x) frames.
    int up(int* buf, int frames, int channels, int type);

private:
    enum { kDown = 0, kUp = 1 };
    int DownChunk(int* dst, const int* src, int frames, int channels, int stages);

    // Phase and pending sample per stage and channel, so that every channel halves exactly
    // whatever the frame counts of the calls.
    int32_t mPhase[2][kMaxChannels];
    int32_t mPending[2][kMaxChannels];
    int32_t mState[2][2][kMaxChannels][kStateWords];
    int32_t mIn[kWorkSamples];
    int32_t mOut[kWorkSamples];
    int32_t mTemp[kWorkSamples];
};

class Resampler_Factory {
public:
    // A zero-filled object.
    static Resampler* Create();
    static void Destroy(Resampler* resampler);
};

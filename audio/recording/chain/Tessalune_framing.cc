// Framing of the recording object: host samples in blocks of at most 256 frames go through a
// 512-frame ring that runs the stage chain on each completed half, so the output lags the
// input by exactly 256 frames.
#include <algorithm>
#include <cstring>

#include "chain/Tessalune.h"
#include "common/fixed_math.h"
#include "level/Tessalune_DCRemover.h"
#include "level/Tessalune_DRC.h"
#include "level/Tessalune_PreDRC.h"
#include "mic/Tessalune_MicBlock.h"
#include "mic/Tessalune_MicCalibration.h"
#include "wrapper/Tessalune_WindHissNR.h"
#include "zoom/Tessalune_AudioZoom.h"
#include "zoom/Tessalune_FastXdBScaler.h"

namespace {

// Switch indices.
enum { kF0PreDrc, kF1MicCal, kF2DcRemovers, kF3None, kF4MicBlock, kF5WindHiss, kF6Zoom, kF7Drc };

// Location 2 records one microphone only: its left channel stands for both.
constexpr Tessalune_MicLocation_T kSingleMicLocation = 2;

}  // namespace

// Clears the ring and starts writing one half ahead of reading. The first 256 frames popped are
// therefore silence, and because Exe_Buffered pushes and pops equal counts, the distance stays at
// 256.
void Tessalune::Init_Buffered() {
    for (auto& f : ring_) f[0] = f[1] = 0;
    readPos_ = 0;
    writePos_ = kFrame;
    fill_ = 0;
}

bool Tessalune::PUSHbuf(const StereoFrame* src, int n) {
    for (int i = 0; i < n; ++i) {
        ring_[writePos_][0] = src[i][0];
        ring_[writePos_][1] = src[i][1];
        writePos_ = (writePos_ + 1) % kRing;
    }
    // fill_ is below 256 between calls, so with n at most 256 no more than one half completes per
    // call: 200 waiting plus 100 new frames returns true and leaves 44.
    fill_ += n;
    if (fill_ < kFrame) return false;
    fill_ -= kFrame;
    return true;
}

void Tessalune::POPbuf(StereoFrame* dst, int n) {
    for (int i = 0; i < n; ++i) {
        dst[i][0] = ring_[readPos_][0];
        dst[i][1] = ring_[readPos_][1];
        readPos_ = (readPos_ + 1) % kRing;
    }
}

void Tessalune::Exe_Buffered(StereoFrame* dst, const StereoFrame* src, int n) {
    // The push takes all of src before dst is written, since both callers pass the same buffer.
    // The chain must run before the pop, which can reach into the half just completed. More than
    // 256 frames at once would overwrite frames not yet read.
    if (PUSHbuf(src, n)) {
        // The completed half is the one the write position has just left: 100 frames written from
        // 456 wrap it to 44, so the upper half is processed.
        StereoFrame* half = writePos_ >= kFrame ? &ring_[0] : &ring_[kFrame];
        Exe_Frame(half, half, kFrame);
    }
    POPbuf(dst, n);
}

void Tessalune::Exe_Frame(StereoFrame* dst, const StereoFrame* src, int n) {
    tessalune::CopyFrames(dst, src, n);
    // The microphone level is applied first; at 0 dB the scaler copies.
    scaler_->Exe(&dst[0][0], &dst[0][0], n);
    if (switches_[kF1MicCal]) micCal_->Exe(dst, dst, n);
    if (switches_[kF0PreDrc]) preDrc_->Exe(dst, dst, n);
    if (switches_[kF2DcRemovers]) dc1_->Exe(dst, dst, n);
    if (switches_[kF4MicBlock]) {
        // Runs ahead of the wind and hiss stage, which thus gets the blocking result of the same
        // frame.
        micBlocking_ = micBlock_->Exe(dst, n);
        windHiss_->SetPar_MicBlocking_Info(micBlocking_);
    }
    if (switches_[kF5WindHiss]) {
        if (recMode_ != 2) windHiss_->Exe(dst, dst, n);
        windStatus_ = windHiss_->Get_WindStatus();
    }
    if (switches_[kF6Zoom] && recMode_ != 2 && recMode_ != 5 && micLocation_ != 1 && micLocation_ != 2) {
        zoom_->Exe(dst, dst, n);
    }
    if (switches_[kF7Drc]) drc_->Exe(dst, dst, n);
    if (switches_[kF2DcRemovers]) dc2_->Exe(dst, dst, n);
}

void Tessalune::ExeStereo(void* out, const void* in, int n) {
    int32_t* buf = &conversion_[0][0];
    tessalune::ToInternal(buf, in, 2 * n, inFormat_);
    Exe_Buffered(conversion_.data(), conversion_.data(), n);
    // Done on the ring's output, so the chain itself still runs on both channels.
    if (micLocation_ == kSingleMicLocation) {
        for (int i = 0; i < n; ++i) conversion_[i][1] = conversion_[i][0];
    }
    tessalune::FromInternal(out, buf, 2 * n, outFormat_);
}

void Tessalune::ExeMono(void* out, const void* in, int n) {
    int32_t mono[kFrame];
    tessalune::ToInternal(mono, in, n, inFormat_);
    for (int i = 0; i < n; ++i) conversion_[i][0] = conversion_[i][1] = mono[i];
    Exe_Buffered(conversion_.data(), conversion_.data(), n);
    const int channel = micLocation_ == kSingleMicLocation ? 0 : 1;
    for (int i = 0; i < n; ++i) mono[i] = conversion_[i][channel];
    tessalune::FromInternal(out, mono, n, outFormat_);
}

int Tessalune::Exe(void* out, const void* in, int frames) {
    if (out == nullptr || in == nullptr || frames <= 0) return 0;
    // Anything but 1 counts as stereo, including the initial -1.
    const int channels = channels_ == 1 ? 1 : 2;
    auto* dst = static_cast<unsigned char*>(out);
    const auto* src = static_cast<const unsigned char*>(in);
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, static_cast<int>(kFrame));
        if (channels == 1) {
            ExeMono(dst, src, n);
        } else {
            ExeStereo(dst, src, n);
        }
        // Input and output advance by their own sample sizes: a 16-bit stereo frame takes 4 bytes,
        // a 24-bit one 8. Working in place therefore needs output samples no wider than the
        // input's.
        src += static_cast<size_t>(n) * channels * tessalune::BytesPerSample(inFormat_);
        dst += static_cast<size_t>(n) * channels * tessalune::BytesPerSample(outFormat_);
        done += n;
    }
    return frames;
}

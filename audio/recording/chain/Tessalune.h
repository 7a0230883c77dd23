// The recording object: the only part of libtessalune a capture host sees. It converts the
// host's samples, cuts the stream into frames of 256 stereo frames and runs the stage chain on
// each frame.
#pragma once
#include <array>
#include <cstdint>

#include "chain/sample_format.h"
#include "common/stage_factory.h"
#include "common/tessalune_types.h"
#include "level/Tessalune_DCRemover.h"
#include "level/Tessalune_DRC.h"
#include "level/Tessalune_PreDRC.h"
#include "mic/Tessalune_MicBlock.h"
#include "mic/Tessalune_MicCalibration.h"
#include "wrapper/Tessalune_WindHissNR.h"
#include "zoom/Tessalune_AudioZoom.h"
#include "zoom/Tessalune_FastXdBScaler.h"

struct str_parms;

typedef int Tessalune_DCRemover_Info_T;
typedef int Tessalune_WNS_Info_T;
typedef int Tessalune_HISS_Info_T;
typedef int Tessalune_NS_Info_T;
typedef int Tessalune_DRC_Info_T;
typedef int Tessalune_AudioZoom_Info_T;
typedef int Tessalune_Orientation_T;


class Tessalune_Interface {
public:
    virtual int Init(int rate, Tessalune_BitDepth_Info_T outFormat, Tessalune_BitDepth_Info_T inFormat,
                     int channels) = 0;
    // Takes the tuning array (Tessalune_TuningArray) of count values; returns the index behind
    // what it read.
    virtual int SetMicCal(int* p, int count) = 0;
    virtual int SetMicLoc(Tessalune_MicLocation_T location) = 0;
    virtual int SetRecMode(Tessalune_RecMode_T mode) = 0;
    virtual int SetDCRemover(Tessalune_DCRemover_Info_T info) = 0;
    virtual int SetNS(Tessalune_WNS_Info_T wind, Tessalune_HISS_Info_T hiss, Tessalune_NS_Info_T ns) = 0;
    virtual int SetDRC(Tessalune_DRC_Info_T info) = 0;
    virtual int SetAudioZoom(Tessalune_AudioZoom_Info_T info, float a, float b) = 0;
    virtual int SetOrientation(Tessalune_Orientation_T orientation) = 0;
    virtual int GetDelay(short a1, short a2, int rate, short a4, short a5) = 0;
    virtual int GetMicBlocking() = 0;
    virtual int GetWindStatus() = 0;
    virtual int SetMicLevel(int unused, int level) = 0;
    virtual int GetMicLevel(int unused) = 0;
    virtual int SetRecordingParams(str_parms* parms) = 0;
    virtual int GetRecordingParams(str_parms* parms) = 0;
    // Processes frames frames of the host format from in to out; returns the frames processed.
    virtual int Exe(void* out, const void* in, int frames) = 0;
    virtual const char* Get_Version_Tessalune() = 0;
    virtual ~Tessalune_Interface() = default;
};

class Tessalune : public Tessalune_Interface {
public:
    static constexpr int kFrame = 256;  // stereo frames per chain frame
    static constexpr int kRing = 512;   // two chain frames: one filling while the other drains
    static constexpr int kGainPairs = 8;
    static constexpr int kSwitches = 9;

    Tessalune();
    ~Tessalune() override = default;
    Tessalune(const Tessalune&) = delete;
    Tessalune& operator=(const Tessalune&) = delete;

    // Whether every stage of the chain was made.
    bool Complete() const {
        return micCal_ && micBlock_ && preDrc_ && dc1_ && dc2_ && drc_ && windHiss_ && zoom_ && scaler_;
    }

    int Init(int rate, Tessalune_BitDepth_Info_T outFormat, Tessalune_BitDepth_Info_T inFormat,
             int channels) override;
    int SetMicCal(int* p, int count) override;
    int SetMicLoc(Tessalune_MicLocation_T location) override;
    int SetRecMode(Tessalune_RecMode_T mode) override;
    int SetDCRemover(Tessalune_DCRemover_Info_T) override { return 0; }
    int SetNS(Tessalune_WNS_Info_T wind, Tessalune_HISS_Info_T hiss, Tessalune_NS_Info_T ns) override;
    int SetDRC(Tessalune_DRC_Info_T info) override;
    int SetAudioZoom(Tessalune_AudioZoom_Info_T info, float a, float b) override;
    int SetOrientation(Tessalune_Orientation_T) override { return 0; }
    int GetDelay(short a1, short a2, int rate, short a4, short a5) override;
    int GetMicBlocking() override { return micBlocking_; }
    int GetWindStatus() override { return windStatus_; }
    int SetMicLevel(int unused, int level) override;
    int GetMicLevel(int) override { return micLevel_; }
    int SetRecordingParams(str_parms*) override { return 1234; }
    int GetRecordingParams(str_parms*) override { return 1234; }
    int Exe(void* out, const void* in, int frames) override;
    const char* Get_Version_Tessalune() override;

    int VorlaneRecInOutConfig(int16_t* in, int16_t* out);
    int VorlaneRecFrameLengthConfig(int16_t length);
    int VorlaneRecSamplingRateConfig(int rate);
    int VorlaneRecMicTypeConfig(const int* p, int index, int count);
    int Tessalune_PreDRCgain_Config(const int* p, int index, int count);
    int Tessalune_Private_Config(const int* p, int index, int count);

    // Stage switches F0..F7 (1 on): PreDRC, MicCalibration, DC removers, (none), MicBlock,
    // wind and hiss, zoom, DRC.
    uint8_t Switch(int i) const { return switches_[i]; }

private:
    void Init_Buffered();
    void Exe_Buffered(StereoFrame* dst, const StereoFrame* src, int n);
    bool PUSHbuf(const StereoFrame* src, int n);
    void POPbuf(StereoFrame* dst, int n);
    void Exe_Frame(StereoFrame* dst, const StereoFrame* src, int n);
    void ExeStereo(void* out, const void* in, int n);
    void ExeMono(void* out, const void* in, int n);

    Tessalune_BitDepth_Info_T inFormat_ = tessalune::kFormat16;
    Tessalune_BitDepth_Info_T outFormat_ = tessalune::kFormat16;
    int rate_ = -1;
    Tessalune_RecMode_T recMode_ = 0;
    int micType_ = 0;
    Tessalune_MicLocation_T micLocation_ = 0;
    int channels_ = -1;
    int micBlocking_ = 0;
    int windStatus_ = 0;
    int micLevel_ = 0;

    std::array<AddGain_T, kGainPairs> gains1_{}, gains2_{}, gains3_{};
    std::array<uint8_t, kSwitches> switches_{1, 1, 1, 1, 1, 1, 1, 1, 0};

    std::array<StereoFrame, kRing> ring_{};
    int readPos_ = 0;
    int writePos_ = kFrame;
    int fill_ = 0;
    std::array<StereoFrame, kFrame> conversion_{};

    int16_t* configIn_ = nullptr;
    int16_t* configOut_ = nullptr;
    int16_t frameLengthConfig_ = -1;

    TESSALUNE_OWNED(Tessalune_MicCalibration) micCal_;
    TESSALUNE_OWNED(Tessalune_MicBlock) micBlock_;
    TESSALUNE_OWNED(Tessalune_PreDRC) preDrc_;
    TESSALUNE_OWNED(Tessalune_DCRemover) dc1_;
    TESSALUNE_OWNED(Tessalune_DCRemover) dc2_;
    TESSALUNE_OWNED(Tessalune_DRC) drc_;
    TESSALUNE_OWNED(Tessalune_WindHissNR) windHiss_;
    TESSALUNE_OWNED(Tessalune_AudioZoom) zoom_;
    TESSALUNE_OWNED(Tessalune_FastXdBScaler) scaler_;
};

class Tessalune_Factory {
public:
    static Tessalune_Interface* Create();
    static void Destroy(Tessalune_Interface* p);
    static int getDelay(short a1, short a2, int rate, short a4, short a5);
};

// Frames by which the chain delays its input at rate with every stage on that runs at that rate:
// the framing, the PreDRC and DRC look-aheads, and one hop of the wind and hiss stage at the
// rates it runs at. The calibration FIR's 32 frames are not included; the host asks for them.
int Tessalune_ChainDelayFrames(int rate);

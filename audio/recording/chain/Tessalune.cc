#include "chain/Tessalune.h"

#include <android/log.h>

#include <new>

#include "level/Tessalune_DCRemover.h"
#include "level/Tessalune_DRC.h"
#include "level/Tessalune_PreDRC.h"
#include "mic/Tessalune_MicBlock.h"
#include "mic/Tessalune_MicCalibration.h"
#include "wrapper/Tessalune_WindHissNR.h"
#include "zoom/Tessalune_AudioZoom.h"
#include "zoom/Tessalune_FastXdBScaler.h"

namespace {

constexpr char kTag[] = "VorlaneRec";
constexpr char kVersion[] = "Tessalune ver. 07010. 32bit (2023.02.01).\n";
constexpr int kMicLevelUnset = -88888;  // the host's "no level" value

// Whether the host's figures ask for the calibration FIR's frames: a1 or a2 asks for them and
// a5 cancels them.
int FirFramesAsked(short a1, short a2, short a5) {
    return ((a1 != 0 || a2 != 0) && a5 == 0) ? 1 : 0;
}

// Frames the calibration FIR's 64 taps centre their output behind, at the rates it runs at.
constexpr int kCalibrationFirFrames = 32;
int CalibrationFirFrames(int rate) { return Tessalune_MicCalibration::RunsAtRate(rate) ? kCalibrationFirFrames : 0; }
// The host's a4 asks for one more 512-frame block.
constexpr int kHostBlockFrames = 512;

// Milliseconds of a delay in frames, truncated; a rate of 0 or below has no duration and gives 0.
int DelayMs(int frames, int rate) {
    if (rate <= 0) return 0;
    return static_cast<int>(static_cast<float>(frames) / static_cast<float>(rate) * 1000.0f);
}

}  // namespace

Tessalune::Tessalune()
    : micCal_(Tessalune_MicCalibration_Factory::Create()),
      micBlock_(Tessalune_MicBlock_Factory::Create()),
      preDrc_(Tessalune_PreDRC_Factory::Create()),
      dc1_(Tessalune_DCRemover_Factory::Create()),
      dc2_(Tessalune_DCRemover_Factory::Create()),
      drc_(Tessalune_DRC_Factory::Create()),
      windHiss_(Tessalune_WindHissNR_Factory::Create()),
      zoom_(Tessalune_AudioZoom_Factory::Create()),
      scaler_(Tessalune_FastXdBScaler_Factory::Create()) {
    __android_log_print(ANDROID_LOG_INFO, kTag, "Tessalune() %s)", kVersion);
}

const char* Tessalune::Get_Version_Tessalune() {
    return kVersion;
}

int Tessalune::Init(int rate, Tessalune_BitDepth_Info_T outFormat, Tessalune_BitDepth_Info_T inFormat,
                    int channels) {
    // An unknown format is taken as 16-bit: its stride of 2 bytes never reads past a buffer
    // sized for any of the known formats.
    for (auto* f : {&outFormat, &inFormat}) {
        if (!tessalune::IsKnownFormat(*f)) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "unsupported sample format %d, using 16-bit", *f);
            *f = tessalune::kFormat16;
        }
    }
    outFormat_ = outFormat;
    inFormat_ = inFormat;
    Init_Buffered();
    VorlaneRecSamplingRateConfig(rate);
    channels_ = channels;
    micCal_->Init(rate, 16, channels);
    dc1_->Init(rate, channels);
    dc2_->Init(rate, channels);
    micBlock_->Init(rate);
    windHiss_->Init(rate, 1);
    drc_->Init(rate);
    preDrc_->Init(rate);
    zoom_->Init(rate, 16, kFrame, channels);
    scaler_->Init(2);
    scaler_->SetPar(0.0f);
    micLevel_ = 0;
    return 0;
}

int Tessalune::SetRecMode(Tessalune_RecMode_T mode) {
    const Tessalune_RecMode_T m = mode == 8 ? 1 : mode;
    recMode_ = m;
    micCal_->MicCalibMod(m);
    drc_->SetPar(m);
    preDrc_->SetPar(m, micType_, gains1_.data(), gains2_.data(), gains3_.data());
    windHiss_->WNRMod(m);
    windHiss_->HISSMod(m);
    zoom_->AudioZoomMod(m);
    if (m == 6 || m == 7) {
        dc1_->DCRemoverMod(1);
        dc2_->DCRemoverMod(6);
    } else {
        dc1_->DCRemoverMod(m);
        dc2_->DCRemoverMod(0);
    }
    return 0;
}

int Tessalune::SetMicLoc(Tessalune_MicLocation_T location) {
    micLocation_ = location;
    dc1_->SetMicLocation(location);
    dc2_->SetMicLocation(location);
    preDrc_->SetMicLocation(location);
    micCal_->SetMicLocation(location);
    windHiss_->HISSMicMod(location);
    windHiss_->WNRMicMod(location);
    return 0;
}

int Tessalune::SetNS(Tessalune_WNS_Info_T wind, Tessalune_HISS_Info_T hiss, Tessalune_NS_Info_T) {
    // Zero switches a reduction off; non-zero values leave the recording mode's choice alone.
    if (wind == 0) windHiss_->WNRMod(0);
    if (hiss == 0) windHiss_->HISSMod(0);
    windHiss_->SetPar_HissNR_Level(10);
    windHiss_->SetPar_MicBlocking_Info(0);
    return 0;
}

int Tessalune::SetDRC(Tessalune_DRC_Info_T info) {
    if (info == 0) drc_->SetPar(0);
    return 0;
}

int Tessalune::SetAudioZoom(Tessalune_AudioZoom_Info_T info, float a, float b) {
    if (info == 0) zoom_->AudioZoomMod(0);
    zoom_->SetPar(static_cast<float>(static_cast<double>(a) / (static_cast<double>(b) + 89.0)));
    return 0;
}

int Tessalune::SetMicLevel(int, int level) {
    micLevel_ = level == kMicLevelUnset ? 0 : level;
    scaler_->SetPar(static_cast<float>(micLevel_));
    return 0;
}

int Tessalune_ChainDelayFrames(int rate) {
    return Tessalune::kFrame + Tessalune_PreDRC::LatencyFrames(rate) + Tessalune_DRC::LatencyFrames(rate) +
           Tessalune_WindHissNR::LatencyFrames(rate);
}

// Both delay figures count what the chain delays by at this rate, so they agree with what a
// host measures: a fixed 1024 or 1040 frames would count the wind and hiss stage where it does
// not run and the 48 kHz look-aheads at rates that have fewer frames per millisecond, and the
// FIR's frames are counted only where the calibration runs.
int Tessalune::GetDelay(short a1, short a2, int rate, short a4, short a5) {
    return DelayMs(Tessalune_ChainDelayFrames(rate) + CalibrationFirFrames(rate) * FirFramesAsked(a1, a2, a5) +
                   kHostBlockFrames * a4, rate);
}

int Tessalune::VorlaneRecInOutConfig(int16_t* in, int16_t* out) {
    configIn_ = in;
    configOut_ = out;
    return 0;
}

int Tessalune::VorlaneRecFrameLengthConfig(int16_t length) {
    frameLengthConfig_ = length;
    return 0;
}

int Tessalune::VorlaneRecSamplingRateConfig(int rate) {
    rate_ = rate;
    return 0;
}

Tessalune_Interface* Tessalune_Factory::Create() {
    return audio_blocks::MakeBlock<Tessalune>();
}

void Tessalune_Factory::Destroy(Tessalune_Interface* p) {
    delete p;
}

int Tessalune_Factory::getDelay(short a1, short a2, int rate, short, short a5) {
    return DelayMs(Tessalune_ChainDelayFrames(rate) + CalibrationFirFrames(rate) * FirFramesAsked(a1, a2, a5), rate);
}

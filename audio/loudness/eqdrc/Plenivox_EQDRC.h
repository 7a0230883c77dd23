// The Lite engine's block: fourth-order high-pass, ten-band equaliser and limiter, run on
// 48-frame frames through a ring buffer (48 frames of latency).
#pragma once

#include <array>
#include <cstdint>

#include "drc/Plenivox_DRC_classic.h"
#include "eq/Plenivox_EQ_classic.h"
#include "factory_owner.h"
#include "filter/Filter.h"

class Plenivox_EQDRC_Interface {
public:
    virtual int Init(int, int channels) = 0;
    virtual int SetPar(int hpOn, int hpCutoff, int eqOn, int* gains, int drcOn, int gainDb,
                       int limitDb, int, int) = 0;
    virtual int Exe(void* out, const void* in, int frames) = 0;
    virtual const char* Get_Version() = 0;
    virtual ~Plenivox_EQDRC_Interface() = default;
};

class Plenivox_EQDRC : public Plenivox_EQDRC_Interface {
public:
    static constexpr int kFrame = 48;
    static constexpr int kRate = 48000;

    Plenivox_EQDRC();
    ~Plenivox_EQDRC() override = default;
    bool Complete() const { return mHp[0] && mHp[1] && mEq && mDrc; }
    Plenivox_EQDRC(const Plenivox_EQDRC&) = delete;
    Plenivox_EQDRC& operator=(const Plenivox_EQDRC&) = delete;

    int Init(int, int channels) override;
    // hpOn/eqOn/drcOn = 1 enable a stage; any other value disables it and releases its objects
    // for good. gains: the caller's ten equaliser gains (entries 0 and 1 are set to 0).
    int SetPar(int hpOn, int hpCutoff, int eqOn, int* gains, int drcOn, int gainDb, int limitDb,
               int, int) override;
    int Exe(void* out, const void* in, int frames) override;
    const char* Get_Version() override;

    int Exe_Buffered(int* out, int* in, int frames);
    int BufProc(int* out, int* in, int frames);
    int PUSHbuf(const int* in, int words);
    void POPbuf(int* out, int words);
    void BufInit(int channels);
    int Exe_Frame(int* out, int* in, int frames);

    // The limiter's curve for gain E and limit L (dB).
    static Plenivox_DRC_classic_GainCurve_T DrcCurve(int gainDb, int limitDb);

private:
    static constexpr int kRingWords = 2 * 2 * kFrame;

    int mFirstArg = 0;
    int mChannels = 1;
    int mHpOn = 0;
    audio_blocks::FactoryOwner<Filter, &Filter_Factory::Destroy> mHp[2];
    int* mHpCoeffs = nullptr;
    int mEqOn = 0;
    audio_blocks::FactoryOwner<Plenivox_EQ_classic_Interface, &Plenivox_EQ_classic_Factory::Destroy> mEq;
    int* mEqGains = nullptr;
    int mDrcOn = 0;
    audio_blocks::FactoryOwner<Plenivox_DRC_classic_Interface, &Plenivox_DRC_classic_Factory::Destroy> mDrc;
    int mDrcGain = 0;
    int mDrcLimit = 0;
    int mDrcAttack = 0;
    int mDrcRelease = 100;
    std::array<int32_t, kRingWords> mRing{};
    int mRead = 0;
    int mWrite = 0;
    int mFill = 0;
    int mHalf = kRingWords / 2;
    int mRingSize = kRingWords;
};

class Plenivox_EQDRC_Factory {
public:
    static Plenivox_EQDRC_Interface* Create();
    static void Destroy(Plenivox_EQDRC_Interface* block);
};

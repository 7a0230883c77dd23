// Engine holder: creates the engine of its mode and forwards initialisation, parameters,
// buffer clearing, motion and processing to it, after checking the enable fields of S.
#pragma once

#include "engine/Plenivox_Legacy.h"
#include "engine/Plenivox_Lite.h"
#include "engine/Plenivox_Music.h"
#include "engine/pv_params.h"
#include "factory_owner.h"

// What the host sees of the holder. Both Exe overloads return the number of frames handled, or 0
// for a count of zero or less when they copy or return early.
class Plenivox_Base_IF {
public:
    virtual int Init(PV_BitDepth_T depth, int channels) = 0;
    virtual int SetMotion(int motion) = 0;
    virtual int SetPar(PVParamStruct_S S, PVParamStruct_H H, PVParamStruct_F F, PVParamStruct_L L,
                       PVParamStruct_M* M, PVParamStruct_A A1, PVParamStruct_A A2) = 0;
    virtual int BuffClear() = 0;
    virtual int Exe(void* out, const void* in, int frames, int step) = 0;
    virtual int Exe(void* out, const void* in, int frames) = 0;
    virtual ~Plenivox_Base_IF() = default;
};

// Copying is disabled because each object is the sole owner of its engine.
class Plenivox_Base : public Plenivox_Base_IF {
public:
    explicit Plenivox_Base(int mode);
    ~Plenivox_Base() override;
    Plenivox_Base(const Plenivox_Base&) = delete;
    Plenivox_Base& operator=(const Plenivox_Base&) = delete;

    int Init(PV_BitDepth_T depth, int channels) override;
    int SetMotion(int motion) override;
    int SetPar(PVParamStruct_S S, PVParamStruct_H H, PVParamStruct_F F, PVParamStruct_L L,
               PVParamStruct_M* M, PVParamStruct_A A1, PVParamStruct_A A2) override;
    int BuffClear() override;
    int Exe(void* out, const void* in, int frames, int step) override;
    int Exe(void* out, const void* in, int frames) override;

private:
    // False after an unknown mode, or when the factory gave no engine.
    bool HasEngine() const;
    // Pass-through used whenever processing is switched off; in and out may be the same buffer.
    int Copy(void* out, const void* in, int frames) const;

    // At most one of these three is filled, in the constructor, and it stays for the life of the
    // object. Each owner is tied to the Destroy of the factory that made its engine.
    audio_blocks::FactoryOwner<Plenivox_Lite_Interface, &Plenivox_Lite_Factory::Destroy> mLite;
    audio_blocks::FactoryOwner<Plenivox_Music_IF, &Plenivox_Music_Factory::Destroy> mMusic;
    audio_blocks::FactoryOwner<Plenivox_Legacy_IF, &Plenivox_Legacy_Factory::Destroy> mLegacy;
    int mMode;
    PV_BitDepth_T mDepth = PV_BITDEPTH_24_IN_32;
    // 1 or 2; sets the frame size in Copy.
    int mChannels = 1;
    // Copies of S[0], S[5], S[6] and S[7]: the first enables processing as a whole, the others the
    // lite, music and legacy engines in that order. Only the value 1 enables.
    int mS0 = 0, mS5 = 0, mS6 = 0, mS7 = 0;
};

// Objects from Create are meant to go back through Destroy, which deletes them.
class Plenivox_Base_Factory {
public:
    static Plenivox_Base_IF* Create(int mode);
    static void Destroy(Plenivox_Base_IF* holder);
};

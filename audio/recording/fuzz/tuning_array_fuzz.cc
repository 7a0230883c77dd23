// The recording object fed an arbitrary tuning array and settings, then a few frames of audio:
// SetMicCal must read nothing past the array and the chain must stay in bounds whatever the
// tuning says.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "chain/Tessalune.h"

namespace {

constexpr int kRates[] = {48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 0, 96000};
constexpr int kFormats[] = {16, 24, 32, 33, 7};
constexpr int kHeader = 6;  // rate, out format, in format, channels, mode, location

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    const int rate = kRates[data[0] % (sizeof kRates / sizeof kRates[0])];
    const int outFormat = kFormats[data[1] % 5];
    const int inFormat = kFormats[data[2] % 5];
    const int channels = data[3] % 3;
    const int mode = data[4] % 10;
    const int location = data[5] % 9;
    std::vector<int> tuning((size - kHeader) / sizeof(int));
    if (!tuning.empty()) std::memcpy(tuning.data(), data + kHeader, tuning.size() * sizeof(int));

    Tessalune_Interface* t = Tessalune_Factory::Create();
    t->Init(rate, outFormat, inFormat, channels);
    t->SetMicCal(tuning.data(), static_cast<int>(tuning.size()));
    t->SetRecMode(mode);
    t->SetMicLoc(location);
    // Two calls that complete one chain frame, with the tuning bytes as audio.
    std::vector<uint8_t> in(300 * 2 * 4), out(in.size());
    for (size_t i = 0; i < in.size(); ++i) in[i] = data[i % size];
    t->Exe(out.data(), in.data(), 200);
    t->Exe(out.data(), in.data(), 100);
    Tessalune_Factory::Destroy(t);
    return 0;
}

// The 2.0 images are the wire format that both peers share: their sizes, the offsets of the
// unions' storage and of the records inside them must never move, whatever fields the records
// are given. Checked where the library is built.

#include <vendor/vorlane/hardware/bluetooth/audio/2.0/types.h>

#include <cstddef>

namespace vendor::vorlane::hardware::bluetooth::audio::V2_0 {

static_assert(sizeof(QevStatus) == 1 && sizeof(QevSessionType) == 1);
static_assert(sizeof(QevTimeSpec) == 16);
static_assert(sizeof(QevPcmParameters) == 12 && alignof(QevPcmParameters) <= 4);
static_assert(sizeof(QevSbcParameters) == 12 && alignof(QevSbcParameters) <= 4);
static_assert(sizeof(QevAacParameters) == 12 && alignof(QevAacParameters) <= 4);
static_assert(sizeof(QevLdacParameters) == 8 && alignof(QevLdacParameters) <= 4);
static_assert(sizeof(QevAptxParameters) == 8 && alignof(QevAptxParameters) <= 4);
static_assert(sizeof(QevKivParameters) == 8 && alignof(QevKivParameters) <= 4);
static_assert(sizeof(QevLc3CodecCapabilities) == 24 && alignof(QevLc3CodecCapabilities) <= 4);
static_assert(sizeof(QevLc3CodecConfiguration) == 24 && alignof(QevLc3CodecConfiguration) <= 4);

// Unions: discriminator at 0, storage at 4.
static_assert(sizeof(QevCodecCapabilities::Capabilities) == 16 && alignof(QevCodecCapabilities::Capabilities) == 4);
static_assert(offsetof(QevCodecCapabilities::Capabilities, hidl_d) == 0);
static_assert(offsetof(QevCodecCapabilities::Capabilities, hidl_u) == 4);
static_assert(sizeof(QevCodecConfiguration::CodecSpecific) == 16 && alignof(QevCodecConfiguration::CodecSpecific) == 4);
static_assert(offsetof(QevCodecConfiguration::CodecSpecific, hidl_u) == 4);

// 4 bytes of head, the union at 4.
static_assert(sizeof(QevCodecCapabilities) == 20 && alignof(QevCodecCapabilities) == 4);
static_assert(offsetof(QevCodecCapabilities, capabilities) == 4);
// 11 bytes of head whose last field ends at 10, padding at 11, the union at 12.
static_assert(sizeof(QevCodecConfiguration) == 28 && alignof(QevCodecConfiguration) == 4);
static_assert(offsetof(QevCodecConfiguration, isScmstEnabled) + sizeof(uint8_t) == 11);
static_assert(offsetof(QevCodecConfiguration, codecSpecific) == 12);

static_assert(sizeof(QevAudioCapabilities) == 28 && alignof(QevAudioCapabilities) == 4);
static_assert(offsetof(QevAudioCapabilities, hidl_u) == 4);
static_assert(sizeof(QevAudioConfiguration) == 32 && alignof(QevAudioConfiguration) == 4);
static_assert(offsetof(QevAudioConfiguration, hidl_u) == 4);

}  // namespace vendor::vorlane::hardware::bluetooth::audio::V2_0

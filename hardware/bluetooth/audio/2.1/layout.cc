// The 2.1 images are the wire format that both peers share: sizes, the offsets of vectors and
// union storage, and the element strides must never move, whatever fields the records are given.
// Checked where the library is built.

#include <vendor/vorlane/hardware/bluetooth/audio/2.1/types.h>

#include <cstddef>

namespace vendor::vorlane::hardware::bluetooth::audio::V2_1 {

// Element records: the stride of their arrays.
static_assert(sizeof(QevUnicastConfigEntry) == 8);
static_assert(sizeof(QevBroadcastConfigEntry) == 28);
static_assert(sizeof(QevBroadcastCapabilityEntry) == 20);
static_assert(sizeof(QevCapabilitiesSettingEntry) == 20);

static_assert(sizeof(QevUnicastConfig) == 40 && alignof(QevUnicastConfig) == 8);
static_assert(offsetof(QevUnicastConfig, entries) == 0);
static_assert(offsetof(QevUnicastConfig, channelCount) + sizeof(uint8_t) == 40);  // settings end at 40
static_assert(sizeof(QevBroadcastConfig) == 16 && offsetof(QevBroadcastConfig, entries) == 0);

// Unions: discriminator at 0, storage at 8.
static_assert(sizeof(QevLeAudioConfiguration::CodecConfig) == 48 && alignof(QevLeAudioConfiguration::CodecConfig) == 8);
static_assert(offsetof(QevLeAudioConfiguration::CodecConfig, hidl_u) == 8);
static_assert(sizeof(QevLeAudioConfiguration) == 56 && offsetof(QevLeAudioConfiguration, config) == 8);
static_assert(sizeof(QevAudioConfiguration) == 64 && alignof(QevAudioConfiguration) == 8);
static_assert(offsetof(QevAudioConfiguration, hidl_u) == 8);
static_assert(sizeof(QevLc3CodecConfiguration::CodecConfig) == 48);
static_assert(offsetof(QevLc3CodecConfiguration::CodecConfig, hidl_u) == 8);
static_assert(sizeof(QevLc3CodecConfiguration) == 56 && offsetof(QevLc3CodecConfiguration, config) == 8);
static_assert(sizeof(QevBroadcastCapability) == 24 && offsetof(QevBroadcastCapability, entries) == 8);
// 62 bytes of settings, padding, the entries at 64.
static_assert(sizeof(QevLeAudioCodecCapabilitiesSetting) == 80);
static_assert(offsetof(QevLeAudioCodecCapabilitiesSetting, framing) + sizeof(uint8_t) == 62);
static_assert(offsetof(QevLeAudioCodecCapabilitiesSetting, entries) == 64);
static_assert(sizeof(QevAudioCapabilities) == 88 && alignof(QevAudioCapabilities) == 8);
static_assert(offsetof(QevAudioCapabilities, hidl_u) == 8);

// Where the vectors of the LE-audio members sit inside the top-level unions.
static_assert(offsetof(QevAudioConfiguration, hidl_u) + offsetof(QevLeAudioConfiguration, config) +
                  offsetof(QevLeAudioConfiguration::CodecConfig, hidl_u) == 24);
static_assert(offsetof(QevAudioCapabilities, hidl_u) + offsetof(QevLeAudioCodecCapabilitiesSetting, entries) == 72);

}  // namespace vendor::vorlane::hardware::bluetooth::audio::V2_1

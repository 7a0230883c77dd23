// Values both sides of a round trip build alike: the client sends them, the serving side
// compares what arrives with them and answers with them. Variants are picked by something the
// receiver can see (a session type, a member, a count), so no side needs to know the call order.
#pragma once

#include <android/hardware/audio/common/5.0/types.h>
#include <fmq/MQDescriptor.h>
#include <vendor/vorlane/hardware/bluetooth/audio/2.0/types.h>
#include <vendor/vorlane/hardware/bluetooth/audio/2.1/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bt_audio_test {

namespace V2_0 = ::vendor::vorlane::hardware::bluetooth::audio::V2_0;
namespace V2_1 = ::vendor::vorlane::hardware::bluetooth::audio::V2_1;
namespace common = ::android::hardware::audio::common::V5_0;
using ::android::hardware::hidl_vec;
using Queue = ::android::hardware::MQDescriptorSync<uint8_t>;

common::SourceMetadata sourceMetadata(size_t tracks);
common::SinkMetadata sinkMetadata(size_t tracks);

// Member 0 pcmConfig, 1 codecConfig (kiv), 2 leAudioCodecConfig.
V2_0::QevAudioConfiguration configuration20(uint8_t member);
// 0 pcm, 1 codec (ldac), 2 LE audio; element i of a vector holds member i % 3.
V2_0::QevAudioCapabilities capability20(uint8_t member);
hidl_vec<V2_0::QevAudioCapabilities> capabilities20(size_t count);

// Member 0 pcm, 1 codec (sbc), 2 LE audio with `entries` unicast or broadcast streams.
V2_1::QevAudioConfiguration configuration21(uint8_t member, bool broadcast = false, size_t entries = 0);
// The key that names a 2.1 configuration's variant: "pcm", "codec", "unicast/2", "broadcast/3".
std::string variantOf(const V2_1::QevAudioConfiguration& c);
// The configuration of that key (the inverse of variantOf); pcm for an unknown key.
V2_1::QevAudioConfiguration configurationOf(const std::string& variant);
// Element i holds member i % 3; LE-audio elements carry i + 1 setting entries.
V2_1::QevAudioCapabilities capability21(uint8_t member, size_t entries);
hidl_vec<V2_1::QevAudioCapabilities> capabilities21(size_t count);

// Session types a factory answers with nothing: no provider, no capabilities.
inline constexpr V2_0::QevSessionType kEmptySession = V2_0::QevSessionType::UNKNOWN;
inline constexpr V2_0::QevSessionType kSession = V2_0::QevSessionType::LE_AUDIO_SOFTWARE_ENCODING;

// The results of qevGetPresentationPosition.
inline constexpr uint64_t kDelayNanos = 40'000'000;
inline constexpr uint64_t kOctets = 0x1122334455667788ull;
V2_0::QevTimeSpec timeSpec();

// A queue descriptor over a fresh memfd holding kQueueBytes of a fixed pattern, three grantors.
inline constexpr size_t kQueueBytes = 256;
Queue makeQueue();
// Whether `q` has those grantors and its descriptor maps the same bytes.
bool queueMatches(const Queue& q);

}  // namespace bt_audio_test

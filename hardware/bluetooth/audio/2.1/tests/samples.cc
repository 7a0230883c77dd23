/*
 * Builds sample configurations, capabilities, metadata and a queue descriptor from constants and
 * the caller's arguments alone, with no shared state, so two processes that make the same call
 * hold equal values. Small builders for PCM, codec and stream records feed the larger ones, which
 * put the chosen record into a safe union. A 2.1 configuration can be reduced to a short text key
 * and rebuilt from it, which lets a receiver work out what it was sent. The queue is written and
 * checked with the same grantor list and byte pattern, so a change to either reaches both sides.
 */
#include "samples.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace bt_audio_test {

namespace {

V2_0::QevPcmParameters pcm() { return {48000, 2, 16, 480, 10000}; }

V2_0::QevCodecConfiguration kivCodec() {
    V2_0::QevCodecConfiguration c{};
    c.codecType = 0x10;
    c.encodedAudioBitrate = 256000;
    c.peerMtu = 1005;
    c.isScmstEnabled = 1;
    c.codecSpecific.kivConfig({96000, 2, 24, 7500});
    return c;
}

V2_0::QevCodecConfiguration sbcCodec() {
    V2_0::QevCodecConfiguration c{};
    c.codecType = 0x01;
    c.encodedAudioBitrate = 328000;
    c.peerMtu = 895;
    c.codecSpecific.sbcConfig({44100, 2, 16, 8, 1, 16, 2, 53, 3});
    return c;
}


V2_1::QevUnicastConfig unicast(size_t entries) {
    V2_1::QevUnicastConfig u{};
    u.entries.resize(entries);
    // Entries differ by index, so a swapped or repeated one shows up in a comparison: entry 2 is
    // {0x62, 1, 1, 4}. The shift by i needs fewer than 33 entries.
    for (size_t i = 0; i < entries; ++i)
        u.entries[i] = {static_cast<uint16_t>(0x60 + i), static_cast<uint8_t>(1 + i % 2), 1, 1u << i};
    u.peerDelayUs = 15000;
    u.sampleRate = 48000;
    u.bitrate = 96000;
    u.frameDurationUs = 10000;
    u.presentationDelayUs = 40000;
    u.octetsPerFrame = 120;
    u.bitsPerSample = 24;
    u.channelCount = 1;
    return u;
}

V2_1::QevBroadcastConfig broadcast(size_t entries) {
    V2_1::QevBroadcastConfig b{};
    b.entries.resize(entries);
    // The index goes into the first, third and last values: entry 2 starts with 0x92, has 4 as its
    // third value and ends with 2.
    for (size_t i = 0; i < entries; ++i)
        b.entries[i] = {static_cast<uint16_t>(0x90 + i), 100, 1u << i, 48000, 80000, 10000, 20000, 16, 1, 1,
                        static_cast<uint8_t>(i)};
    return b;
}

}  // namespace

common::SourceMetadata sourceMetadata(size_t tracks) {
    common::SourceMetadata m;
    m.tracks.resize(tracks);
    // The floats are multiples of 0.25, which binary floating point holds exactly, so comparing
    // them for equality after a round trip is sound. Three tracks get 0.25, 0.5 and 0.75.
    for (size_t i = 0; i < tracks; ++i) m.tracks[i] = {static_cast<int32_t>(1 + i), 2, 0.25f * static_cast<float>(i + 1)};
    return m;
}

common::SinkMetadata sinkMetadata(size_t tracks) {
    common::SinkMetadata m;
    m.tracks.resize(tracks);
    for (size_t i = 0; i < tracks; ++i) m.tracks[i] = {static_cast<int32_t>(6 + i), 0.5f};
    return m;
}

V2_0::QevAudioConfiguration configuration20(uint8_t member) {
    V2_0::QevAudioConfiguration c;
    // A member other than 1 or 2 falls through to PCM rather than failing.
    if (member == 1) c.codecConfig(kivCodec());
    else if (member == 2) c.leAudioCodecConfig({48000, 10000, 3, 120, 96000, 24, 2, 1, 1});
    else c.pcmConfig(pcm());
    return c;
}

V2_0::QevAudioCapabilities capability20(uint8_t member) {
    V2_0::QevAudioCapabilities c;
    if (member == 1) {
        V2_0::QevCodecCapabilities codec{};
        codec.codecType = 0x20;
        codec.capabilities.ldacCapabilities({96000, 4, 1, 32, 2});
        c.codecCapabilities(codec);
    } else if (member == 2) {
        c.leAudioCapabilities({0x3F, 0x3, 0x3, 26, 155, 2, 0x3, 24, 0x0FFF});
    } else {
        c.pcmCapabilities(pcm());
    }
    return c;
}

hidl_vec<V2_0::QevAudioCapabilities> capabilities20(size_t count) {
    hidl_vec<V2_0::QevAudioCapabilities> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = capability20(static_cast<uint8_t>(i % 3));
    return v;
}

// The last two arguments matter for member 2 alone; PCM and codec configurations ignore them.
V2_1::QevAudioConfiguration configuration21(uint8_t member, bool isBroadcast, size_t entries) {
    V2_1::QevAudioConfiguration c;
    if (member == 1) {
        c.codecConfig(sbcCodec());
    } else if (member == 2) {
        V2_1::QevLeAudioConfiguration le{};
        le.sessionType = V2_0::QevSessionType::LE_AUDIO_HARDWARE_OFFLOAD_ENCODING;
        if (isBroadcast) le.config.broadcastConfig(broadcast(entries));
        else le.config.unicastConfig(unicast(entries));
        c.leAudioConfig(le);
    } else {
        c.pcmConfig(pcm());
    }
    return c;
}

std::string variantOf(const V2_1::QevAudioConfiguration& c) {
    using D = V2_1::QevAudioConfiguration::hidl_discriminator;
    using L = V2_1::QevLeAudioConfiguration::CodecConfig::hidl_discriminator;
    switch (c.getDiscriminator()) {
        case D::pcmConfig: return "pcm";
        case D::codecConfig: return "codec";
        case D::leAudioConfig: {
            const auto& config = c.leAudioConfig().config;
            if (config.getDiscriminator() == L::broadcastConfig)
                return "broadcast/" + std::to_string(config.broadcastConfig().entries.size());
            return "unicast/" + std::to_string(config.unicastConfig().entries.size());
        }
    }
    // Reached when the discriminator names none of the three members. configurationOf turns this
    // key into PCM, as it has no slash.
    return "?";
}

V2_1::QevAudioConfiguration configurationOf(const std::string& variant) {
    if (variant == "codec") return configuration21(1);
    const size_t slash = variant.find('/');
    if (slash == std::string::npos) return configuration21(0);
    // For "unicast/2" the slash is at 7, the prefix is not "broadcast", and "2" becomes the entry
    // count. Digits must follow the slash, because std::stoul throws when it finds none.
    return configuration21(2, variant.compare(0, slash, "broadcast") == 0, std::stoul(variant.substr(slash + 1)));
}

V2_1::QevAudioCapabilities capability21(uint8_t member, size_t entries) {
    V2_1::QevAudioCapabilities c;
    if (member == 1) {
        V2_0::QevCodecCapabilities codec{};
        codec.codecType = 0x02;
        codec.capabilities.aacCapabilities({0x80, 3, 16, 1, 48000, 320000});
        c.codecCapabilities(codec);
    } else if (member == 2) {
        V2_1::QevLeAudioCodecCapabilitiesSetting s{};
        s.supportedSampleRates = 0x3F;
        s.supportedFrameDurations = 0x3;
        s.unicastAudioLocation = 0x3;
        s.presentationDelayMaxUs = 40000;
        s.maxSduOctets = 240;
        s.retransmissionNumber = 13;
        s.codecType = 6;
        s.framing = 1;
        s.entries.resize(entries);
        // Entry i starts with 16000 times i + 1 and ends with i, so three entries start with
        // 16000, 32000 and 48000.
        for (size_t i = 0; i < entries; ++i)
            s.entries[i] = {16000u * static_cast<uint32_t>(i + 1), 10000, 40, 1, 1, 1, static_cast<uint16_t>(i)};
        c.leAudioCapabilities(s);
    } else {
        c.pcmCapabilities(pcm());
    }
    return c;
}

hidl_vec<V2_1::QevAudioCapabilities> capabilities21(size_t count) {
    hidl_vec<V2_1::QevAudioCapabilities> v(count);
    // The count i + 1 takes effect where i % 3 is 2: element 2 carries three entries and element 5
    // carries six.
    for (size_t i = 0; i < count; ++i) v[i] = capability21(static_cast<uint8_t>(i % 3), i + 1);
    return v;
}

V2_0::QevTimeSpec timeSpec() { return {1700000000, 123456789}; }

namespace {

// The cast keeps the low byte: index 36 gives 255 and index 37 gives 6. As 7 is odd, the 256 bytes
// of the queue all differ, so a mapping that starts at a wrong offset cannot match.
uint8_t patternAt(size_t i) { return static_cast<uint8_t>(i * 7 + 3); }

// The ranges lie end to end in descriptor 0: bytes 0 to 7, 8 to 15, and the remaining 240 from 16
// on.
std::vector<::android::hardware::GrantorDescriptor> grantors() {
    return {{0, 0, 0, 8}, {0, 0, 8, 8}, {0, 0, 16, kQueueBytes - 16}};
}

}  // namespace

// On failure the result is a default descriptor, which queueMatches rejects because it has no
// grantors.
Queue makeQueue() {
    const int fd = ::memfd_create("bt-audio-queue", MFD_CLOEXEC);
    if (fd < 0) return Queue();
    uint8_t bytes[kQueueBytes];
    for (size_t i = 0; i < kQueueBytes; ++i) bytes[i] = patternAt(i);
    // Writing also grows the new memfd from zero to its full size. After a short write the
    // descriptor must be closed here, since no handle owns it yet.
    if (::write(fd, bytes, kQueueBytes) != static_cast<ssize_t>(kQueueBytes)) {
        ::close(fd);
        return Queue();
    }
    native_handle_t* handle = native_handle_create(1, 0);
    handle->data[0] = fd;
    // The descriptor object takes over the handle and closes its fd on destruction. The last
    // argument is the quantum, one byte per element.
    return Queue(grantors(), handle, 1);
}

bool queueMatches(const Queue& q) {
    const auto expect = grantors();
    if (q.grantors().size() != expect.size()) return false;
    for (size_t i = 0; i < expect.size(); ++i) {
        const auto& g = q.grantors()[i];
        if (g.flags != expect[i].flags || g.fdIndex != expect[i].fdIndex || g.offset != expect[i].offset ||
            g.extent != expect[i].extent)
            return false;
    }
    const native_handle_t* h = q.handle();
    if (h == nullptr || h->numFds != 1 || q.getFlags() != ::android::hardware::kSynchronizedReadWrite) return false;
    // The fd may have another number after crossing processes, so the memory behind it is compared
    // instead.
    void* map = ::mmap(nullptr, kQueueBytes, PROT_READ, MAP_SHARED, h->data[0], 0);
    if (map == MAP_FAILED) return false;
    bool same = true;
    // A mismatch does not leave the loop early, so the mapping is released on both outcomes.
    for (size_t i = 0; i < kQueueBytes; ++i) same = same && static_cast<const uint8_t*>(map)[i] == patternAt(i);
    ::munmap(map, kQueueBytes);
    return same;
}

}  // namespace bt_audio_test

// What the messages carry: buffer order, sizes and offsets of images and their children, the
// queue descriptor's parts, the interface token of inherited and new codes, and what a stub or
// a proxy refuses in what it receives.

#include <gtest/gtest.h>
#include <hidl/testing/placed_buffers.h>
#include <hwbinder/Parcel.h>
#include <vendor/vorlane/hardware/bluetooth/audio/2.0/BpHwQevBluetoothAudioProvider.h>
#include <vendor/vorlane/hardware/bluetooth/audio/2.0/BpHwQevBluetoothAudioProvidersFactory.h>
#include <vendor/vorlane/hardware/bluetooth/audio/2.1/BpHwQevBluetoothAudioPort.h>
#include <vendor/vorlane/hardware/bluetooth/audio/2.1/BpHwQevBluetoothAudioProvider.h>
#include <vendor/vorlane/hardware/bluetooth/audio/2.1/BpHwQevBluetoothAudioProvidersFactory.h>

#include <cstring>
#include <functional>

#include "carriers.h"
#include "recording.h"

namespace bt_audio_test {
namespace {

// The status a stub returns for a token that is not its own. The cast is needed because the value
// does not fit a positive 32-bit status.
constexpr ::android::status_t kBadType = static_cast<::android::status_t>(0x80000001);

using ::platform::hidl::testing::expectBuffers;
using ::platform::hidl::testing::Placed;

// Reads the interface token, the first string in a request's data. It works on a transferred copy,
// so the recorded message stays usable, and a missing string yields an empty one.
std::string tokenOf(const platform::ipc::Message& m) {
    ::android::hardware::Parcel p(platform::ipc::transfer(m));
    const char* token = p.readCString();
    return token ? token : "";
}

// A 2.1 providers factory whose capability query answers `canned`.
struct CannedFactory : public RecordingFactory21 {
    CannedFactory(CallLog* log, hidl_vec<V2_1::QevAudioCapabilities> c) : RecordingFactory21(log), canned(std::move(c)) {}
    // Answers the same vector for any session type and logs nothing, so a test decides exactly
    // which capabilities go into the reply.
    Return<void> qevGetProviderCapabilities_2_1(V2_0::QevSessionType, qevGetProviderCapabilities_2_1_cb cb) override {
        cb(canned);
        return Void();
    }
    hidl_vec<V2_1::QevAudioCapabilities> canned;
};

TEST(Wire, ConfigurationImageAndItsVectorChild) {
    // A buffer is described by whether it has a parent, the parent's index, the offset of the
    // pointer in that parent, and its own size. The vector of an LE-audio configuration is at byte
    // 24 of the 64-byte image. Three broadcast entries of 28 bytes make 84, and three unicast
    // entries of 8 make 24. An empty vector still sends a child of size 0, while PCM and codec
    // configurations have no child at all.
    const struct {
        const char* name;
        V2_1::QevAudioConfiguration config;
        std::vector<Placed> buffers;
    } cases[] = {
        {"broadcast, three entries", configuration21(2, true, 3), {{false, 0, 0, 64}, {true, 0, 24, 84}}},
        {"unicast, three entries", configuration21(2, false, 3), {{false, 0, 0, 64}, {true, 0, 24, 24}}},
        {"unicast, none", configuration21(2, false, 0), {{false, 0, 0, 64}, {true, 0, 24, 0}}},
        {"pcm", configuration21(0), {{false, 0, 0, 64}}},
        {"codec", configuration21(1), {{false, 0, 0, 64}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CallLog log;
        sp<Capture> wire;
        auto provider = inProcessProxy<V2_1::BpHwQevBluetoothAudioProvider>(
            sp<V2_1::IQevBluetoothAudioProvider>(new RecordingProvider21(&log)), &wire);
        ASSERT_TRUE(provider->qevStartSession_2_1(nullptr, c.config, [](auto, const auto&) {}).isOk());
        // The second call sends the same configuration without a port, so both requests must show
        // the same buffers.
        ASSERT_TRUE(provider->qevUpdateAudioConfiguration(c.config).isOk());
        EXPECT_EQ(wire->codes, (std::vector<uint32_t>{5, 6}));
        for (const auto& request : wire->requests) expectBuffers(request, c.buffers);
        // A null interface still takes a place in the message, so the receiver can tell where it
        // belongs.
        EXPECT_EQ(wire->requests[0].binders.size(), 1u);
        EXPECT_TRUE(wire->requests[0].binders[0].is_null());  // the null port
        if (c.buffers.size() == 1) {  // bytes past the member are zero on the wire
            const auto& image = wire->requests[0].buffers[0];
            // The member starts at byte 8: PCM takes 12 bytes and ends at 20, the codec record
            // takes 28 and ends at 36. The rest would otherwise carry leftover memory to the other
            // process.
            const size_t used = c.config.getDiscriminator() == V2_1::QevAudioConfiguration::hidl_discriminator::pcmConfig ? 20 : 36;
            for (size_t i = used; i < 64; ++i) EXPECT_EQ(image.data[i], 0) << i;
        }
    }
}

TEST(Wire, CapabilityVectorsAndTheirElementChildren) {
    V2_1::QevAudioCapabilities empty = capability21(2, 0);
    // Buffer 0 is the 16-byte vector header and buffer 1 the element array, 88 bytes a capability.
    // The settings of LE-audio element i hang off buffer 1 at 88 * i + 72, so two elements have
    // children at 72 and 160. A setting takes 20 bytes, which gives sizes 20 and 40.
    const struct {
        const char* name;
        hidl_vec<V2_1::QevAudioCapabilities> caps;
        std::vector<Placed> buffers;
    } cases[] = {
        {"none", {}, {{false, 0, 0, 16}, {true, 0, 0, 0}}},
        {"LE audio with no settings", {empty}, {{false, 0, 0, 16}, {true, 0, 0, 88}, {true, 1, 72, 0}}},
        {"codec", {capability21(1, 0)}, {{false, 0, 0, 16}, {true, 0, 0, 88}}},
        {"two LE audio",
         {capability21(2, 1), capability21(2, 2)},
         {{false, 0, 0, 16}, {true, 0, 0, 176}, {true, 1, 72, 20}, {true, 1, 160, 40}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CallLog log;
        sp<Capture> wire;
        auto factory = inProcessProxy<V2_1::BpHwQevBluetoothAudioProvidersFactory>(
            sp<V2_1::IQevBluetoothAudioProvidersFactory>(new CannedFactory(&log, c.caps)), &wire);
        hidl_vec<V2_1::QevAudioCapabilities> got;
        // Copies the vector inside the callback, because the reply that backs it is not kept after
        // the call returns.
        ASSERT_TRUE(factory->qevGetProviderCapabilities_2_1(kSession, [&](const auto& v) { got = v; }).isOk());
        EXPECT_EQ(got, c.caps);
        expectBuffers(wire->replies.at(0), c.buffers);
    }
    // 2.0: the element array only, 28 bytes a capability.
    for (size_t count : {0u, 3u}) {
        CallLog log;
        sp<Capture> wire;
        auto factory = inProcessProxy<V2_0::BpHwQevBluetoothAudioProvidersFactory>(
            sp<V2_0::IQevBluetoothAudioProvidersFactory>(new RecordingFactory20(&log)), &wire);
        // The count is the expected result, not an argument: the session type makes the factory
        // answer with none or with three, and 28 * 3 gives an array of 84 bytes.
        ASSERT_TRUE(factory->qevGetProviderCapabilities(count ? kSession : kEmptySession, [](const auto&) {}).isOk());
        expectBuffers(wire->replies.at(0), {{false, 0, 0, 16}, {true, 0, 0, 28 * count}});
    }
}

TEST(Wire, MetadataAndQueueDescriptor) {
    CallLog log;
    sp<Capture> portWire, providerWire;
    auto port = inProcessProxy<V2_1::BpHwQevBluetoothAudioPort>(sp<V2_1::IQevBluetoothAudioPort>(new RecordingPort21(&log)),
                                                                &portWire);
    ASSERT_TRUE(port->qevUpdateMetadata(sourceMetadata(3)).isOk());
    ASSERT_TRUE(port->qevUpdateSinkMetadata(sinkMetadata(3)).isOk());
    // A source track takes 12 bytes and a sink track 8, so three of them make 36 and 24. In both
    // cases the array's parent is the vector header, with the pointer at byte 0.
    expectBuffers(portWire->requests.at(0), {{false, 0, 0, 16}, {true, 0, 0, 36}});
    expectBuffers(portWire->requests.at(1), {{false, 0, 0, 16}, {true, 0, 0, 24}});

    auto provider = inProcessProxy<V2_1::BpHwQevBluetoothAudioProvider>(
        sp<V2_1::IQevBluetoothAudioProvider>(new RecordingProvider21(&log)), &providerWire);
    bool mapped = false;
    // The queue is checked inside the callback, while the reply that carries its grantors and
    // descriptor is still alive.
    ASSERT_TRUE(provider->qevStartSession_2_1(nullptr, configuration21(0), [&](auto, const Queue& q) {
                        mapped = queueMatches(q);
                    }).isOk());
    EXPECT_TRUE(mapped);
    // The image, its three grantors at 0, its one-descriptor handle at 16.
    expectBuffers(providerWire->replies.at(0),
                  {{false, 0, 0, 32}, {true, 0, 0, 72}, {true, 0, 16, sizeof(native_handle_t) + sizeof(int)}});
    EXPECT_EQ(providerWire->replies.at(0).fds.size(), 1u);
}

// Each fault breaks one part of the reply before the proxy reads it. The proxy has to report
// BAD_VALUE and leave the callback uncalled, so a caller never sees a half-read queue. The faults
// rely on the buffer order: image, grantors, handle. Cutting the grantors to 24 bytes leaves room
// for one where the image claims three.
TEST(Wire, ReplyWithBadQueueHandlesFailsTheCall) {
    const std::function<void(platform::ipc::Message*)> faults[] = {
        [](platform::ipc::Message* m) { m->fds.clear(); },                           // the descriptor is missing
        [](platform::ipc::Message* m) { m->buffers.back().size -= sizeof(int); },    // the handle is cut short
        [](platform::ipc::Message* m) { m->buffers[1].size = 24; },                  // fewer grantors than claimed
    };
    for (size_t i = 0; i < std::size(faults); ++i) {
        CallLog log;
        sp<Capture> wire;
        auto provider = inProcessProxy<V2_0::BpHwQevBluetoothAudioProvider>(
            sp<V2_0::IQevBluetoothAudioProvider>(new RecordingProvider20(&log)), &wire);
        // Must be set before the call, as the reply is altered on its way back to the proxy.
        wire->alterReply = faults[i];
        bool called = false;
        Return<void> ret = provider->qevStartSession(nullptr, configuration20(0), [&](auto, const auto&) { called = true; });
        EXPECT_FALSE(ret.isOk()) << i;
        EXPECT_EQ(ret.getStatus().transactionError(), ::android::BAD_VALUE) << i;
        EXPECT_FALSE(called) << i;
    }
}

TEST(Wire, ReplyNamingNoMemberFailsTheCall) {
    // Byte `offset` of reply buffer `buffer` set to `value`, as a faulty peer could answer.
    const auto corrupt = [](size_t buffer, size_t offset, uint8_t value) {
        // Captures by value, because the returned function runs after the arguments of `corrupt`
        // are gone.
        return [=](platform::ipc::Message* m) {
            *m = platform::ipc::transfer(*m);  // a received copy, whose bytes are its own
            m->buffers.at(buffer).mutable_data()[offset] = value;
        };
    };
    CallLog log;
    {
        sp<Capture> wire;
        auto factory = inProcessProxy<V2_0::BpHwQevBluetoothAudioProvidersFactory>(
            sp<V2_0::IQevBluetoothAudioProvidersFactory>(new RecordingFactory20(&log)), &wire);
        // Buffer 1 is the element array, and its third element starts at byte 56. The valid
        // members are 0 to 2, so 3 is the first value that names none. The first two elements are
        // intact, which shows that checking does not stop at the start of the array.
        wire->alterReply = corrupt(1, 28 * 2, 3);  // the third capability's discriminator
        bool called = false;
        Return<void> ret = factory->qevGetProviderCapabilities(kSession, [&](const auto&) { called = true; });
        EXPECT_EQ(ret.getStatus().transactionError(), ::android::BAD_VALUE);
        EXPECT_FALSE(called);
    }
    {
        sp<Capture> wire;
        auto port = inProcessProxy<V2_1::BpHwQevBluetoothAudioPort>(
            sp<V2_1::IQevBluetoothAudioPort>(new RecordingPort21(&log)), &wire);
        // The LE-audio record starts at byte 8 of the image, with its session type before the
        // inner union at 16. That union has members 0 and 1 alone.
        wire->alterReply = corrupt(0, 16, 2);  // the LE-audio configuration's inner discriminator
        bool called = false;
        Return<void> ret = port->qevGetAudioConfiguration([&](auto, const auto&) { called = true; });
        EXPECT_EQ(ret.getStatus().transactionError(), ::android::BAD_VALUE);
        EXPECT_FALSE(called);
    }
}

TEST(Tokens, InheritedCodesCarryThe2_0Descriptor) {
    CallLog log;
    sp<Capture> wire;
    sp<V2_1::IQevBluetoothAudioPort> impl = new RecordingPort21(&log);
    playPort(inProcessProxy<V2_1::BpHwQevBluetoothAudioPort>(impl, &wire), &log);
    // The split below goes by position in the sequence, not by code, and depends on playPort
    // making its six inherited calls first. The 2.0 port has just five codes, so at least one of
    // them is played twice. A change to playPort's order or number of calls needs a change here
    // too.
    ASSERT_EQ(wire->requests.size(), 8u);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(tokenOf(wire->requests[i]), i < 6 ? V2_0::IQevBluetoothAudioPort::descriptor
                                                    : V2_1::IQevBluetoothAudioPort::descriptor)
            << wire->codes[i];

    // A stub takes each code only with its own version's token, and answers nothing otherwise.
    log.clear();
    const sp<platform::ipc::Remote> stub = stubOf(impl);
    // Code 1 is inherited and code 6 is new in 2.1. Swapping their tokens is refused even though
    // one stub serves both, and so is the token of a different 2.0 interface. The last row shows
    // that code 1 works with the right token.
    const struct {
        uint32_t code;
        const char* token;
        ::android::status_t status;
    } cases[] = {
        {1, V2_1::IQevBluetoothAudioPort::descriptor, kBadType},
        {6, V2_0::IQevBluetoothAudioPort::descriptor, kBadType},
        {1, V2_0::IQevBluetoothAudioProvider::descriptor, kBadType},
        {1, V2_0::IQevBluetoothAudioPort::descriptor, ::android::OK},
    };
    for (const auto& c : cases) {
        ::android::hardware::Parcel data;
        // The request is built by hand, because a proxy would always write the matching token.
        data.writeInterfaceToken(c.token);
        platform::ipc::Message reply;
        EXPECT_EQ(stub->transact(c.code, data.message(), &reply, 0), c.status) << c.code << " " << c.token;
        if (c.status != ::android::OK) {
            // Nothing may be written before the token is checked, or a refused caller would
            // receive part of an answer.
            EXPECT_TRUE(reply.data.empty() && reply.buffers.empty());
        }
    }
    // One line for four requests: the three refused ones never reached the implementation.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"port qevStartStream"});
}

TEST(Tokens, CodesPastTheLastGoToTheBaseStub) {
    CallLog log;
    // `beyond` is the last code plus one. Each 2.1 interface adds two methods to its 2.0 parent,
    // so the port goes from 6 to 8, the provider from 5 to 7 and the factory from 3 to 5. A new
    // method moves its number here.
    const struct {
        sp<::android::hidl::base::V1_0::IBase> impl;
        const char* token;
        uint32_t beyond;
    } cases[] = {
        {sp<V2_0::IQevBluetoothAudioPort>(new RecordingPort20(&log)), V2_0::IQevBluetoothAudioPort::descriptor, 6},
        {sp<V2_0::IQevBluetoothAudioProvider>(new RecordingProvider20(&log)), V2_0::IQevBluetoothAudioProvider::descriptor, 5},
        {sp<V2_0::IQevBluetoothAudioProvidersFactory>(new RecordingFactory20(&log)),
         V2_0::IQevBluetoothAudioProvidersFactory::descriptor, 3},
        {sp<V2_1::IQevBluetoothAudioPort>(new RecordingPort21(&log)), V2_1::IQevBluetoothAudioPort::descriptor, 8},
        {sp<V2_1::IQevBluetoothAudioProvider>(new RecordingProvider21(&log)), V2_1::IQevBluetoothAudioProvider::descriptor, 7},
        {sp<V2_1::IQevBluetoothAudioProvidersFactory>(new RecordingFactory21(&log)),
         V2_1::IQevBluetoothAudioProvidersFactory::descriptor, 5},
    };
    for (const auto& c : cases) {
        // Codes start at 1, so 0 lies just below the range and `beyond` just above it. The token
        // is the right one, so the code alone causes the refusal.
        for (uint32_t code : {0u, c.beyond}) {
            ::android::hardware::Parcel data;
            data.writeInterfaceToken(c.token);
            platform::ipc::Message reply;
            EXPECT_EQ(stubOf(c.impl)->transact(code, data.message(), &reply, 0), ::android::UNKNOWN_TRANSACTION)
                << c.token << " " << code;
        }
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST(Refusal, ReceivedImagesNamingNoMemberOrOverrunningTheirChild) {
    // The requests as proxies send them, then one byte (or count) changed as a peer could.
    const struct {
        const char* name;
        bool v2_1;                        // qevStartSession_2_1 (code 5), else qevStartSession (code 1)
        V2_1::QevAudioConfiguration config21;
        V2_0::QevAudioConfiguration config20;
        // In a 2.0 image the codec's inner discriminator is at 4 + 12 = 16. In a 2.1 image the
        // storage starts at 8, which puts the LE-audio one at 16 and the codec's at 8 + 12 = 20.
        // The LE-audio vector starts at 24, so its count is at 32 and its owns flag at 36.
        size_t offset;                    // in the configuration image
        // As many bytes are overwritten as are listed. A single 4 turns the count 3 into 4, since
        // its upper bytes are already zero: four unicast entries need 32 bytes and the child has
        // 24. Four 0xFF bytes fill the whole count, and that number times the 28-byte stride no
        // longer fits 32 bits.
        std::vector<uint8_t> value;       // written there, little-endian
        ::android::status_t status;
    } cases[] = {
        {"2.0 discriminator", false, {}, configuration20(0), 0, {3}, ::android::BAD_VALUE},
        {"2.0 inner codec discriminator", false, {}, configuration20(1), 16, {5}, ::android::BAD_VALUE},
        {"2.1 discriminator", true, configuration21(0), {}, 0, {3}, ::android::BAD_VALUE},
        {"2.1 inner LE-audio discriminator", true, configuration21(2, true, 2), {}, 16, {2}, ::android::BAD_VALUE},
        {"2.1 codec's inner discriminator", true, configuration21(1), {}, 20, {0xFF}, ::android::BAD_VALUE},
        {"count past the child", true, configuration21(2, false, 3), {}, 32, {4}, ::android::BAD_VALUE},
        {"count overflowing 32 bits times stride", true, configuration21(2, true, 1), {}, 32, {0xFF, 0xFF, 0xFF, 0xFF},
         ::android::BAD_VALUE},
        // A received vector is never freed, whatever its owns flag says.
        {"owns flag set", true, configuration21(2, true, 3), {}, 36, {1}, ::android::OK},
        {"owns flag cleared", true, configuration21(2, true, 3), {}, 36, {0}, ::android::OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CallLog log;
        sp<Capture> wire;
        sp<V2_1::IQevBluetoothAudioProvider> impl = new RecordingProvider21(&log);
        auto provider = inProcessProxy<V2_1::BpHwQevBluetoothAudioProvider>(impl, &wire);
        // Only the configuration that matches `v2_1` is sent; the other column stays at its
        // default.
        if (c.v2_1) {
            ASSERT_TRUE(provider->qevStartSession_2_1(nullptr, c.config21, [](auto, const auto&) {}).isOk());
        } else {
            ASSERT_TRUE(provider->qevStartSession(nullptr, c.config20, [](auto, const auto&) {}).isOk());
        }
        // The unaltered call has already reached the implementation and been logged, so its line
        // must go before the altered one is counted.
        log.clear();
        // The transferred copy has bytes of its own, so the change does not touch the recorded
        // request or the sample it was made from.
        platform::ipc::Message request = platform::ipc::transfer(wire->requests.at(0));
        std::memcpy(request.buffers[0].mutable_data() + c.offset, c.value.data(), c.value.size());
        platform::ipc::Message reply;
        EXPECT_EQ(stubOf(impl)->transact(wire->codes[0], request, &reply, 0), c.status);
        // An accepted request runs the implementation once and a refused one not at all, so
        // validation has to come before the call.
        EXPECT_EQ(log.lines().size(), c.status == ::android::OK ? 1u : 0u);
    }
}

TEST(Refusal, AnInterfaceWithoutABinderFailsTheWritingSide) {
    CallLog log;
    sp<Capture> wire;
    auto provider = inProcessProxy<V2_1::BpHwQevBluetoothAudioProvider>(
        sp<V2_1::IQevBluetoothAudioProvider>(new RecordingProvider21(&log)), &wire);
    // The port cannot be turned into a binder, so the proxy fails while it is still writing the
    // request.
    sp<V2_1::IQevBluetoothAudioPort> foreign = new Foreign<RecordingPort21>(&log);
    bool called = false;
    Return<void> ret = provider->qevStartSession_2_1(foreign, configuration21(0), [&](auto, const auto&) { called = true; });
    EXPECT_EQ(ret.getStatus().transactionError(), ::android::UNKNOWN_ERROR);
    EXPECT_TRUE(wire->codes.empty());  // ended before transacting
    EXPECT_FALSE(called);

    // A provider result that has no binder: the stub's reply fails, and so does the call.
    struct ForeignProviderFactory : public RecordingFactory21 {
        using RecordingFactory21::RecordingFactory21;
        // Reports success together with a provider that cannot be sent. The failure thus arises in
        // the stub while it writes the reply, after the implementation has answered.
        Return<void> qevOpenProvider_2_1(V2_0::QevSessionType, qevOpenProvider_2_1_cb cb) override {
            cb(V2_0::QevStatus::SUCCESS, sp<V2_1::IQevBluetoothAudioProvider>(new Foreign<RecordingProvider21>(log_)));
            return Void();
        }
    };
    auto factory = inProcessProxy<V2_1::BpHwQevBluetoothAudioProvidersFactory>(
        sp<V2_1::IQevBluetoothAudioProvidersFactory>(new ForeignProviderFactory(&log)));
    // `called` is still false from the first half, so the check below covers this call as well.
    ret = factory->qevOpenProvider_2_1(kSession, [&](auto, const auto&) { called = true; });
    EXPECT_EQ(ret.getStatus().transactionError(), ::android::UNKNOWN_ERROR);
    EXPECT_FALSE(called);
}

TEST(Refusal, MetadataCountPastItsChild) {
    CallLog log;
    sp<Capture> wire;
    sp<V2_1::IQevBluetoothAudioPort> impl = new RecordingPort21(&log);
    auto port = inProcessProxy<V2_1::BpHwQevBluetoothAudioPort>(impl, &wire);
    ASSERT_TRUE(port->qevUpdateMetadata(sourceMetadata(2)).isOk());
    ASSERT_TRUE(port->qevUpdateSinkMetadata(sinkMetadata(2)).isOk());
    log.clear();
    for (size_t i = 0; i < 2; ++i) {
        platform::ipc::Message request = platform::ipc::transfer(wire->requests[i]);
        // Two tracks were sent, so a count of 3 asks for 36 bytes where the source child has 24,
        // and for 24 where the sink child has 16.
        const uint32_t count = 3;
        // The count follows the 8-byte pointer in the vector header. Both metadata images begin
        // with that header, which is why one loop serves both requests.
        std::memcpy(request.buffers[0].mutable_data() + 8, &count, sizeof(count));
        platform::ipc::Message reply;
        EXPECT_EQ(stubOf(impl)->transact(wire->codes[i], request, &reply, 0), ::android::BAD_VALUE);
    }
    // Neither altered request may reach the port, which would otherwise read a track past the end
    // of the received array.
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace bt_audio_test

// Pass-through use (getService with getStub): local interface objects crossing a wrapper are
// wrapped in turn, remote ones pass unchanged, and an object that cannot be wrapped ends the
// call with -129 and its text. Also the trace sections of each side.

#include <cutils/trace.h>
#include <gtest/gtest.h>
#include <hidl/HidlPassthroughSupport.h>
#include <platform/log_capture.h>
#include <platform/properties.h>
#include <vendor/vorlane/hardware/bluetooth/audio/2.1/BpHwQevBluetoothAudioPort.h>
#include <vendor/vorlane/hardware/bluetooth/audio/2.1/BpHwQevBluetoothAudioProvider.h>

#include "carriers.h"
#include "recording.h"

namespace bt_audio_test {
namespace {

using ::android::hidl::base::V1_0::IBase;

struct UnwrappableProviderFactory : public RecordingFactory21 {
    explicit UnwrappableProviderFactory(CallLog* log)
        : RecordingFactory21(log), odd(new Foreign<RecordingProvider21>(log)) {}
    Return<void> qevOpenProvider(V2_0::QevSessionType, qevOpenProvider_cb cb) override {
        cb(V2_0::QevStatus::BUSY, odd);
        return Void();
    }
    Return<void> qevOpenProvider_2_1(V2_0::QevSessionType, qevOpenProvider_2_1_cb cb) override {
        cb(V2_0::QevStatus::BUSY, odd);
        return Void();
    }
    sp<RecordingProvider21> odd;
};

constexpr int32_t kTransactionFailed = -129;

void expectCannotWrap(const ::android::hardware::details::return_status& ret) {
    EXPECT_EQ(ret.getStatus().exceptionCode(), kTransactionFailed);
    EXPECT_EQ(ret.getStatus().exceptionMessage(), "Cannot wrap passthrough interface.");
}

TEST(Passthrough, GetStubWrapsTheServiceAndLocalPortsButNotRemoteOnes) {
    CallLog log, portLog;
    sp<RecordingFactory21> impl = new RecordingFactory21(&log);
    ASSERT_EQ(impl->registerAsService("passthrough"), ::android::OK);
    sp<V2_1::IQevBluetoothAudioProvidersFactory> factory =
        V2_1::IQevBluetoothAudioProvidersFactory::getService("passthrough", true /* getStub */);
    ASSERT_NE(factory, nullptr);
    EXPECT_NE(factory.get(), static_cast<V2_1::IQevBluetoothAudioProvidersFactory*>(impl.get()));
    EXPECT_FALSE(factory->isRemote());

    // The provider comes back wrapped too.
    sp<V2_1::IQevBluetoothAudioProvider> provider;
    ASSERT_TRUE(factory->qevOpenProvider_2_1(kSession, [&](auto, const auto& p) { provider = p; }).isOk());
    ASSERT_NE(provider, nullptr);
    RecordingProvider21* behind = nullptr;
    ASSERT_TRUE(impl->qevOpenProvider_2_1(kSession, [&](auto, const auto& p) {
                        behind = static_cast<RecordingProvider21*>(p.get());
                    }).isOk());
    EXPECT_NE(provider.get(), static_cast<V2_1::IQevBluetoothAudioProvider*>(behind));
    sp<V2_0::IQevBluetoothAudioProvider> older;
    ASSERT_TRUE(factory->qevOpenProvider(kSession, [&](auto, const auto& p) { older = p; }).isOk());
    EXPECT_NE(older.get(), static_cast<V2_0::IQevBluetoothAudioProvider*>(behind));

    sp<V2_1::IQevBluetoothAudioPort> local = new RecordingPort21(&portLog);
    sp<V2_1::IQevBluetoothAudioPort> remote = inProcessProxy<V2_1::BpHwQevBluetoothAudioPort>(local);
    ASSERT_TRUE(remote->isRemote());
    // A local port reaches the implementation as its wrapper, which still reaches the port.
    ASSERT_TRUE(provider->qevStartSession_2_1(local, configuration21(0), [](auto, const auto&) {}).isOk());
    ASSERT_NE(behind->lastPort, nullptr);
    EXPECT_NE(behind->lastPort.get(), static_cast<IBase*>(local.get()));
    EXPECT_FALSE(behind->lastPort->isRemote());
    ASSERT_TRUE(portLog.waitFor(portLines(true).size()));
    EXPECT_EQ(portLog.lines(), portLines(true));
    // Remote and null ports pass unchanged, through the 2.1 and the inherited start alike.
    ASSERT_TRUE(provider->qevStartSession_2_1(remote, configuration21(0), [](auto, const auto&) {}).isOk());
    EXPECT_EQ(behind->lastPort.get(), static_cast<IBase*>(remote.get()));
    ASSERT_TRUE(older->qevStartSession(remote, configuration20(0), [](auto, const auto&) {}).isOk());
    EXPECT_EQ(behind->lastPort.get(), static_cast<IBase*>(remote.get()));
    ASSERT_TRUE(provider->qevStartSession_2_1(nullptr, configuration21(0), [](auto, const auto&) {}).isOk());
    EXPECT_EQ(behind->lastPort, nullptr);
    ASSERT_TRUE(older->qevStartSession(local, configuration20(0), [](auto, const auto&) {}).isOk());
    EXPECT_NE(behind->lastPort.get(), static_cast<IBase*>(local.get()));
    ASSERT_NE(behind->lastPort, nullptr);
    // The registry keeps the service past the test: its port players must be done before the
    // logs go. Four sessions had a port, two of 2.1 and two of 2.0; each player's last call
    // comes after its caller lines.
    EXPECT_TRUE(portLog.waitFor(2 * portLines(true).size() + 2 * portLines(false).size()));
}

TEST(Passthrough, AnObjectThatCannotBeWrappedFailsTheCallWithItsText) {
    CallLog log;
    sp<V2_1::IQevBluetoothAudioProvidersFactory> factory = V2_1::IQevBluetoothAudioProvidersFactory::castFrom(
        ::android::hardware::details::wrapPassthrough(sp<IBase>(new UnwrappableProviderFactory(&log))));
    ASSERT_NE(factory, nullptr);
    // A provider result: the call fails, and the callback still runs with the status and null.
    for (bool v2_1 : {false, true}) {
        bool called = false;
        auto take = [&](V2_0::QevStatus s, const auto& p) {
            called = true;
            EXPECT_EQ(s, V2_0::QevStatus::BUSY);
            EXPECT_EQ(p, nullptr);
        };
        if (v2_1) {
            expectCannotWrap(factory->qevOpenProvider_2_1(kSession, take));
        } else {
            expectCannotWrap(factory->qevOpenProvider(kSession, take));
        }
        EXPECT_TRUE(called) << v2_1;
    }
    // A port argument: the call fails before the implementation.
    sp<RecordingProvider21> impl = new RecordingProvider21(&log);
    sp<V2_1::IQevBluetoothAudioProvider> provider =
        V2_1::IQevBluetoothAudioProvider::castFrom(::android::hardware::details::wrapPassthrough(sp<IBase>(impl)));
    ASSERT_NE(provider, nullptr);
    log.clear();
    sp<V2_1::IQevBluetoothAudioPort> odd = new Foreign<RecordingPort21>(&log);
    bool called = false;
    expectCannotWrap(provider->qevStartSession_2_1(odd, configuration21(0), [&](auto, const auto&) { called = true; }));
    expectCannotWrap(provider->qevStartSession(odd, configuration20(0), [&](auto, const auto&) { called = true; }));
    EXPECT_FALSE(called);
    EXPECT_TRUE(log.lines().empty());
}

TEST(Tracing, SectionNamesOfEachSide) {
    CallLog log;
    sp<RecordingProvider21> impl = new RecordingProvider21(&log);
    sp<V2_1::IQevBluetoothAudioProvider> proxy = inProcessProxy<V2_1::BpHwQevBluetoothAudioProvider>(impl);
    sp<V2_1::IQevBluetoothAudioProvider> wrapper =
        V2_1::IQevBluetoothAudioProvider::castFrom(::android::hardware::details::wrapPassthrough(sp<IBase>(impl)));
    platform::log::Capture capture;
    platform::log::set_enabled_trace_tags(ATRACE_TAG_HAL);
    ASSERT_TRUE(proxy->qevStartSession_2_1(nullptr, configuration21(0), [](auto, const auto&) {}).isOk());
    ASSERT_TRUE(proxy->qevEndSession().isOk());
    ASSERT_TRUE(wrapper->qevEndSession().isOk());
    platform::log::set_enabled_trace_tags(0);
    std::vector<std::string> begun;
    for (const auto& t : capture.traces())
        if (t.begin) begun.push_back(t.name);
    EXPECT_EQ(begun, (std::vector<std::string>{"HIDL::IQevBluetoothAudioProvider::qevStartSession_2_1::client",
                                               "HIDL::IQevBluetoothAudioProvider::qevStartSession_2_1::server",
                                               "HIDL::IQevBluetoothAudioProvider::qevEndSession::client",
                                               "HIDL::IQevBluetoothAudioProvider::qevEndSession::server",
                                               "HIDL::IQevBluetoothAudioProvider::qevEndSession::passthrough"}));
}

}  // namespace
}  // namespace bt_audio_test

namespace bt_audio_test {
namespace {

TEST(DebugInfo, AStubShowsItsAddressOnlyInADebuggableProcess) {
    CallLog log;
    sp<RecordingProvider21> impl = new RecordingProvider21(&log);
    using Info = ::android::hidl::base::V1_0::DebugInfo;
    Info local;
    ASSERT_TRUE(impl->getDebugInfo([&](const Info& i) { local = i; }).isOk());
    EXPECT_EQ(local.pid, -1);
    EXPECT_EQ(local.ptr, 0u);
    EXPECT_EQ(local.arch, Info::Architecture::IS_32BIT);

    sp<V2_1::IQevBluetoothAudioProvider> proxy = inProcessProxy<V2_1::BpHwQevBluetoothAudioProvider>(impl);
    for (const char* debuggable : {"0", "1"}) {
        platform::properties::set("ro.debuggable", debuggable);
        Info remote;
        ASSERT_TRUE(proxy->getDebugInfo([&](const Info& i) { remote = i; }).isOk());
        EXPECT_EQ(remote.ptr != 0, debuggable[0] == '1') << debuggable;
    }
    platform::properties::reset();
}

}  // namespace
}  // namespace bt_audio_test

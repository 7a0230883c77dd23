// A whole Bluetooth-audio session through the NDK library, in process and across processes:
// the client finds the factory, queries capabilities, opens a provider and starts a session
// with its own port; the provider calls every port method back over the client's binder and
// hands back a queue whose memory the client maps. Every argument is checked by the receiving
// server (see recording_servers.h) and every result here.

#include <android/binder_libbinder.h>
#include <android/binder_process.h>
#include <binder/BpBinder.h>
#include <binder/IServiceManager.h>
#include <gtest/gtest.h>
#include <hidl/testing/service_processes.h>
#include <hidl/testing/tap.h>
#include <sys/mman.h>

#include <cstring>
#include <memory>

#include "recording_servers.h"

namespace btaudio_testing {
namespace {

using ::android::IBinder;
using ::android::sp;
using ::platform::hidl::testing::ServiceProcesses;
using ::platform::hidl::testing::Tap;

enum class Carrier { InProcess, CrossProcess };

sp<::platform::ipc::Remote> localRemoteOf(const std::shared_ptr<::ndk::ICInterface>& service) {
    sp<IBinder> local = AIBinder_toPlatformBinder(service->asBinder().get());
    return ::platform::ipc::localRemote(sp<::platform::ipc::Node>(local->localBinder()));
}

sp<::platform::ipc::Remote> registered(const char* name) {
    sp<IBinder> binder = ::android::defaultServiceManager()->waitForService(::android::String16(name));
    return binder && binder->remoteBinder() ? binder->remoteBinder()->remote() : nullptr;
}

std::string describe(const ScopedAStatus& s) { return s.getDescription(); }

class Session : public ::testing::TestWithParam<Carrier> {
protected:
    void SetUp() override {
        sp<::platform::ipc::Remote> remote;
        if (GetParam() == Carrier::InProcess) {
            factory = ::ndk::SharedRefBase::make<RecordingFactory>();
            remote = localRemoteOf(factory);
        } else {
            processes = std::make_unique<ServiceProcesses>(
                BLUETOOTH_AUDIO_SERVICE_PATH,
                std::vector<::platform::hidl::testing::Instance>{
                    {"vendor.vorlane.hardware.bluetooth.audio.IQevBluetoothAudioProviderFactory", "default"}});
            ASSERT_TRUE(processes->ok());
            ABinderProcess_startThreadPool();  // the provider calls the port back
            remote = registered(kFactoryName);
        }
        ASSERT_NE(remote, nullptr);
        tap = new Tap(remote);
        proxy = bt::IQevBluetoothAudioProviderFactory::fromBinder(
            ::ndk::SpAIBinder(AIBinder_fromPlatformBinder(::android::BpBinder::create(tap))));
        ASSERT_NE(proxy, nullptr);
    }

    std::unique_ptr<ServiceProcesses> processes;
    std::shared_ptr<RecordingFactory> factory;  // in process only
    sp<Tap> tap;
    std::shared_ptr<bt::IQevBluetoothAudioProviderFactory> proxy;
};

TEST_P(Session, AllMethodsCarryTheirArgumentsAndResults) {
    // Factory: capabilities as lists of three and of none; providers present and empty.
    std::vector<bt::QevAudioCapabilities> capabilities;
    ASSERT_TRUE(proxy->qevGetProviderCapabilities(bt::QevSessionType::A2DP_HARDWARE_OFFLOAD, &capabilities).isOk());
    EXPECT_EQ(capabilities, expectedCapabilities(bt::QevSessionType::A2DP_HARDWARE_OFFLOAD));
    ASSERT_TRUE(proxy->qevGetProviderCapabilities(bt::QevSessionType::UNKNOWN, &capabilities).isOk());
    EXPECT_TRUE(capabilities.empty());
    std::shared_ptr<bt::IQevBluetoothAudioProvider> provider;
    ASSERT_TRUE(proxy->qevOpenProvider(bt::QevSessionType::UNKNOWN, &provider).isOk());
    EXPECT_EQ(provider, nullptr);
    ASSERT_TRUE(proxy->qevOpenProvider(bt::QevSessionType::LE_AUDIO_SOFTWARE_ENCODING, &provider).isOk());
    ASSERT_NE(provider, nullptr);

    // Provider: a session with this process's port, which the provider drives in full.
    auto port = ::ndk::SharedRefBase::make<RecordingPort>();
    Queue queue;
    ScopedAStatus started = provider->qevStartSession(port, expectedSessionConfiguration(), expectedLatencyModes(), &queue);
    ASSERT_TRUE(started.isOk()) << describe(started);
    EXPECT_EQ(port->calls(), (std::vector<std::string>{
                                 "qevGetPresentationPosition", "qevStartStream", "qevStopStream", "qevSuspendStream",
                                 "qevUpdateSourceMetadata", "qevUpdateSinkMetadata", "qevSetLatencyMode",
                                 "qevGetAudioConfiguration"}));

    // The queue's memory is the provider's: the same bytes through this process's descriptor.
    ASSERT_EQ(queue.handle.fds.size(), 1u);
    ASSERT_GE(queue.handle.fds[0].get(), 0);
    EXPECT_EQ(queue.grantors.size(), 1u);
    EXPECT_EQ(queue.handle.ints, (std::vector<int32_t>{static_cast<int32_t>(kQueueSize)}));
    EXPECT_EQ(queue.quantum, 1);
    void* mapped = mmap(nullptr, kQueueSize, PROT_READ, MAP_SHARED, queue.handle.fds[0].get(), 0);
    ASSERT_NE(mapped, MAP_FAILED);
    const std::vector<uint8_t> bytes = expectedQueueBytes();
    EXPECT_EQ(std::memcmp(mapped, bytes.data(), bytes.size()), 0);
    munmap(mapped, kQueueSize);

    ScopedAStatus s = provider->qevStreamStarted(bt::QevBluetoothAudioStatus::SUCCESS);
    EXPECT_TRUE(s.isOk()) << describe(s);
    s = provider->qevStreamSuspended(bt::QevBluetoothAudioStatus::RECONFIGURATION);
    EXPECT_TRUE(s.isOk()) << describe(s);
    s = provider->qevUpdateAudioConfiguration(expectedUpdatedConfiguration());
    EXPECT_TRUE(s.isOk()) << describe(s);
    s = provider->qevSetLowLatencyModeAllowed(true);
    EXPECT_TRUE(s.isOk()) << describe(s);
    s = provider->qevEndSession();
    EXPECT_TRUE(s.isOk()) << describe(s);

    // The server sees what was sent: another value gets its error back, and so does an empty
    // port, which reaches it as empty.
    s = provider->qevStreamStarted(bt::QevBluetoothAudioStatus::FAILURE);
    EXPECT_EQ(s.getExceptionCode(), EX_SERVICE_SPECIFIC);
    EXPECT_EQ(s.getServiceSpecificError(), 3);
    s = provider->qevStartSession(nullptr, expectedSessionConfiguration(), expectedLatencyModes(), &queue);
    EXPECT_EQ(s.getServiceSpecificError(), kNoPortError) << describe(s);

    if (factory) {
        EXPECT_EQ(factory->calls(), (std::vector<std::string>{"qevGetProviderCapabilities 2",
                                                              "qevGetProviderCapabilities 0", "qevOpenProvider 0",
                                                              "qevOpenProvider 4"}));
        EXPECT_EQ(factory->provider->calls(),
                  (std::vector<std::string>{"qevStartSession", "qevStreamStarted", "qevStreamSuspended",
                                            "qevUpdateAudioConfiguration", "qevSetLowLatencyModeAllowed",
                                            "qevEndSession", "qevStreamStarted (unexpected argument)",
                                            "qevStartSession without a port"}));
    }
}

TEST_P(Session, VersionAndHashAnsweredByTheLibraryOnceEach) {
    for (int round = 0; round < 2; ++round) {
        int32_t version = 0;
        ASSERT_TRUE(proxy->getInterfaceVersion(&version).isOk());
        EXPECT_EQ(version, 1);
        std::string hash;
        ASSERT_TRUE(proxy->getInterfaceHash(&hash).isOk());
        EXPECT_EQ(hash, "26923510bd7d3ee4b9357dcf64153992e006d0c4");
    }
    EXPECT_EQ(tap->count(0xFFFFFF), 1u);
    EXPECT_EQ(tap->count(0xFFFFFE), 1u);
    if (factory) {
        EXPECT_TRUE(factory->calls().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Carriers, Session, ::testing::Values(Carrier::InProcess, Carrier::CrossProcess),
                         [](const auto& info) { return info.param == Carrier::InProcess ? "InProcess" : "CrossProcess"; });

}  // namespace
}  // namespace btaudio_testing

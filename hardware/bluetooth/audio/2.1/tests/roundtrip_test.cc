// Every method of both versions from a client through the proxies into the recording
// implementations and back, in-process and from a service process: the factory opens the
// provider, the provider's session hands the host's port back to the provider, and the
// provider plays every port method on it.

#include <gtest/gtest.h>
#include <hidl/ServiceManagement.h>
#include <hidl/testing/service_processes.h>
#include <vendor/vorlane/hardware/bluetooth/audio/2.0/BpHwQevBluetoothAudioPort.h>
#include <vendor/vorlane/hardware/bluetooth/audio/2.0/BpHwQevBluetoothAudioProvider.h>
#include <vendor/vorlane/hardware/bluetooth/audio/2.0/BpHwQevBluetoothAudioProvidersFactory.h>
#include <vendor/vorlane/hardware/bluetooth/audio/2.1/BpHwQevBluetoothAudioPort.h>
#include <vendor/vorlane/hardware/bluetooth/audio/2.1/BpHwQevBluetoothAudioProvider.h>
#include <vendor/vorlane/hardware/bluetooth/audio/2.1/BpHwQevBluetoothAudioProvidersFactory.h>

#include <memory>

#include "carriers.h"
#include "recording.h"

namespace bt_audio_test {
namespace {

using ::platform::hidl::testing::Instance;
using ::platform::hidl::testing::ServiceProcesses;
using Lines = std::vector<std::string>;

// InProcess sends the calls through proxies to stubs in the test's own process; CrossProcess sends
// them to a separate service process.
enum class Carrier { InProcess, CrossProcess };

// Each TEST_P below runs once per carrier with the same expectations, so what it checks has to
// hold for both.
class RoundTrip : public ::testing::TestWithParam<Carrier> {
protected:
    // Leaves a 2.1 factory and a purely 2.0 factory ready, reached through the carrier under test.
    void SetUp() override {
        if (GetParam() == Carrier::InProcess) {
            sp<V2_1::IQevBluetoothAudioProvidersFactory> impl = new RecordingFactory21(&localLog);
            // wire records the transaction codes sent to this factory. It stays null for the other
            // carrier, which tests check before they use it.
            factory21 = inProcessProxy<V2_1::BpHwQevBluetoothAudioProvidersFactory>(impl, &wire);
            factory20 = inProcessProxy<V2_0::BpHwQevBluetoothAudioProvidersFactory>(
                sp<V2_0::IQevBluetoothAudioProvidersFactory>(new RecordingFactory20(&localLog)));
            return;
        }
        // The 2.0 factory needs an instance of its own: the 2.1 one answers the 2.0 methods too,
        // but it is not a 2.0-only object.
        processes = std::make_unique<ServiceProcesses>(
            SERVICE_PATH, std::vector<Instance>{{V2_1::IQevBluetoothAudioProvidersFactory::descriptor},
                                                {V2_0::IQevBluetoothAudioProvidersFactory::descriptor, "v2_0_only"}});
        ASSERT_TRUE(processes->ok());
        factory21 = V2_1::IQevBluetoothAudioProvidersFactory::getService("default");
        factory20 = V2_0::IQevBluetoothAudioProvidersFactory::getService("v2_0_only");
        ASSERT_NE(factory21, nullptr);
        ASSERT_NE(factory20, nullptr);
        // Makes sure that the calls do leave the process; a local object would pass many of the
        // checks without any marshalling.
        ASSERT_TRUE(factory21->isRemote());
    }

    // In one process the implementations write to localLog; a service process has its own memory,
    // so its lines are read from a file.
    Lines serverLines() const {
        return GetParam() == Carrier::InProcess ? localLog.lines() : readLines(serviceLogPath());
    }

    // In one process a provider arrives as the object itself; its calls then go through a
    // proxy of its own so that they are marshalled as across processes.
    template <typename Proxy>
    sp<typename Proxy::Pure> marshalled(const sp<typename Proxy::Pure>& provider) {
        // A null provider stays null, for the caller's own check to report, and a proxy needs no
        // second one.
        if (provider == nullptr || provider->isRemote()) return provider;
        return inProcessProxy<Proxy>(provider);
    }

    // Declared first and so destroyed last: the implementations behind the proxies keep a plain
    // pointer to it.
    CallLog localLog;
    // Declared before the factories, so the proxies are released before the service processes go.
    std::unique_ptr<ServiceProcesses> processes;
    sp<Capture> wire;
    sp<V2_1::IQevBluetoothAudioProvidersFactory> factory21;
    sp<V2_0::IQevBluetoothAudioProvidersFactory> factory20;
};

// The provider of kSession and what opening kEmptySession gives, through `open`.
template <typename Provider, typename Open>
sp<Provider> openBoth(const Open& open) {
    // The status starts as the opposite of what the first open must give, and that FAILURE is in
    // turn the opposite of what the second must give. A callback that does not run is therefore
    // noticed both times.
    V2_0::QevStatus status = V2_0::QevStatus::SUCCESS;
    sp<Provider> provider;
    // The empty session goes first. This order is visible in the server's log, where type 0 comes
    // before type 4.
    EXPECT_TRUE(open(kEmptySession, [&](V2_0::QevStatus s, const sp<Provider>& p) {
                    status = s;
                    provider = p;
                }).isOk());
    EXPECT_EQ(status, V2_0::QevStatus::FAILURE);
    EXPECT_EQ(provider, nullptr);
    EXPECT_TRUE(open(kSession, [&](V2_0::QevStatus s, const sp<Provider>& p) {
                    status = s;
                    provider = p;
                }).isOk());
    EXPECT_EQ(status, V2_0::QevStatus::SUCCESS);
    return provider;
}

// Starts a session through `start` and checks the queue descriptor that comes back.
template <typename Start>
void startSession(const Start& start) {
    // The checks sit in the callback and would be skipped without a trace if it did not run; the
    // flag catches that.
    bool called = false;
    ASSERT_TRUE(start([&](V2_0::QevStatus s, const Queue& q) {
                    called = true;
                    EXPECT_EQ(s, V2_0::QevStatus::SUCCESS);
                    EXPECT_TRUE(queueMatches(q));
                }).isOk());
    EXPECT_TRUE(called);
}

// Runs the 2.0 methods against the 2.0-only factory and then compares the server's log as a whole,
// so missing, extra or reordered calls fail as well.
TEST_P(RoundTrip, Version2_0) {
    hidl_vec<V2_0::QevAudioCapabilities> caps;
    // Type 0, kEmptySession, gives no capabilities, and type 4, kSession, gives three.
    for (V2_0::QevSessionType type : {kEmptySession, kSession}) {
        ASSERT_TRUE(factory20->qevGetProviderCapabilities(type, [&](const auto& c) { caps = c; }).isOk());
        EXPECT_EQ(caps, capabilities20(type == kEmptySession ? 0 : 3));
    }
    sp<V2_0::IQevBluetoothAudioProvider> provider = marshalled<V2_0::BpHwQevBluetoothAudioProvider>(
        openBoth<V2_0::IQevBluetoothAudioProvider>(
            [&](auto type, auto cb) { return factory20->qevOpenProvider(type, cb); }));
    ASSERT_NE(provider, nullptr);

    // A session without a port starts no player, so nothing runs in parallel yet. The 1 selects
    // the configuration member and comes back in the log as "null 1 ok".
    startSession([&](auto cb) { return provider->qevStartSession(nullptr, configuration20(1), cb); });
    // The client never started its thread pool: the session start does, so the port is served.
    CallLog portLog;
    sp<V2_0::IQevBluetoothAudioPort> port = new RecordingPort20(&portLog);
    startSession([&](auto cb) { return provider->qevStartSession(port, configuration20(2), cb); });
    // The waiting also fixes the order of the server's log. The player writes its caller line
    // before it sends the metadata, and the metadata make up the port's last two lines. Once all
    // six are here, the caller line is written and the next provider call cannot overtake it.
    ASSERT_TRUE(portLog.waitFor(portLines(false).size()));
    EXPECT_EQ(portLog.lines(), portLines(false));
    ASSERT_TRUE(provider->qevStreamStarted(V2_0::QevStatus::SUCCESS).isOk());
    ASSERT_TRUE(provider->qevStreamSuspended(V2_0::QevStatus::FAILURE).isOk());
    ASSERT_TRUE(provider->qevEndSession().isOk());

    // The numbers are the session types, then the configuration members, and below the status
    // values: SUCCESS is 0 and FAILURE is 2.
    Lines expect = {"factory qevGetProviderCapabilities 0", "factory qevGetProviderCapabilities 4",
                    "factory qevOpenProvider 0",           "factory qevOpenProvider 4",
                    "provider qevStartSession null 1 ok",  "provider qevStartSession port 2 ok"};
    for (const std::string& l : callerLines(false)) expect.push_back(l);
    expect.insert(expect.end(), {"provider qevStreamStarted 0", "provider qevStreamSuspended 2", "provider qevEndSession"});
    EXPECT_EQ(serverLines(), expect);
}

// Calls 2.1 methods and inherited 2.0 ones on the same objects. The log lines of the 2.1 variants
// end in _2_1 in the method name, so the log tells which of the two was reached.
TEST_P(RoundTrip, Version2_1WithItsInheritedMethods) {
    hidl_vec<V2_1::QevAudioCapabilities> caps;
    for (V2_0::QevSessionType type : {kEmptySession, kSession}) {
        ASSERT_TRUE(factory21->qevGetProviderCapabilities_2_1(type, [&](const auto& c) { caps = c; }).isOk());
        EXPECT_EQ(caps, capabilities21(type == kEmptySession ? 0 : 3));
    }
    hidl_vec<V2_0::QevAudioCapabilities> caps20;
    // The inherited method of the 2.1 factory still returns capabilities in the 2.0 form.
    ASSERT_TRUE(factory21->qevGetProviderCapabilities(kSession, [&](const auto& c) { caps20 = c; }).isOk());
    EXPECT_EQ(caps20, capabilities20(3));

    sp<V2_1::IQevBluetoothAudioProvider> provider = marshalled<V2_1::BpHwQevBluetoothAudioProvider>(
        openBoth<V2_1::IQevBluetoothAudioProvider>(
            [&](auto type, auto cb) { return factory21->qevOpenProvider_2_1(type, cb); }));
    ASSERT_NE(provider, nullptr);
    // The inherited open gives the same provider as a 2.0 one, which casts up to 2.1.
    sp<V2_0::IQevBluetoothAudioProvider> older;
    // Taken without `marshalled`, as it serves for the cast alone; no session is started on it.
    ASSERT_TRUE(factory21->qevOpenProvider(kSession, [&](auto, const auto& p) { older = p; }).isOk());
    EXPECT_NE(static_cast<sp<V2_1::IQevBluetoothAudioProvider>>(V2_1::IQevBluetoothAudioProvider::castFrom(older)),
              nullptr);

    // In the log the arguments (2, false, 0) appear as "unicast/0", and (2, true, 3) below as
    // "broadcast/3".
    startSession([&](auto cb) { return provider->qevStartSession_2_1(nullptr, configuration21(2, false, 0), cb); });
    CallLog portLog;
    sp<V2_1::IQevBluetoothAudioPort> port = new RecordingPort21(&portLog);
    startSession([&](auto cb) { return provider->qevStartSession_2_1(port, configuration21(2, true, 3), cb); });
    // Eight lines for the 2.1 port. As the sink metadata are sent last, both caller lines are in
    // the server's log by now, and no line of this session can arrive after portLog is cleared.
    ASSERT_TRUE(portLog.waitFor(portLines(true).size()));
    EXPECT_EQ(portLog.lines(), portLines(true));
    // These three log as "pcm", "codec" and "unicast/3".
    for (const auto& c : {configuration21(0), configuration21(1), configuration21(2, false, 3)})
        ASSERT_TRUE(provider->qevUpdateAudioConfiguration(c).isOk());
    // An inherited session start with the same port, which the provider sees as a 2.0 port.
    portLog.clear();
    // The player is chosen by the declared type of the port and not by the object: this start
    // takes a 2.0 port, so six lines come and the 2.1 methods are not called.
    startSession([&](auto cb) { return provider->qevStartSession(port, configuration20(0), cb); });
    ASSERT_TRUE(portLog.waitFor(portLines(false).size()));
    EXPECT_EQ(portLog.lines(), portLines(false));
    ASSERT_TRUE(provider->qevStreamStarted(V2_0::QevStatus::BUSY).isOk());
    ASSERT_TRUE(provider->qevEndSession().isOk());

    // The two sessions with a port each have their caller lines right after their start: two for
    // the 2.1 one, one for the inherited one. The waits above make this order certain. BUSY is
    // logged as 3.
    Lines expect = {"factory qevGetProviderCapabilities_2_1 0", "factory qevGetProviderCapabilities_2_1 4",
                    "factory qevGetProviderCapabilities 4",     "factory qevOpenProvider_2_1 0",
                    "factory qevOpenProvider_2_1 4",            "factory qevOpenProvider 4",
                    "provider qevStartSession_2_1 null unicast/0 ok",
                    "provider qevStartSession_2_1 port broadcast/3 ok"};
    for (const std::string& l : callerLines(true)) expect.push_back(l);
    expect.insert(expect.end(), {"provider qevUpdateAudioConfiguration pcm ok", "provider qevUpdateAudioConfiguration codec ok",
                                 "provider qevUpdateAudioConfiguration unicast/3 ok", "provider qevStartSession port 0 ok"});
    for (const std::string& l : callerLines(false)) expect.push_back(l);
    expect.insert(expect.end(), {"provider qevStreamStarted 3", "provider qevEndSession"});
    EXPECT_EQ(serverLines(), expect);
    if (wire) {
        // The codes follow the calls made on the factory above: capabilities_2_1 twice (4), the
        // 2.0 capabilities (2), the 2.1 open twice (3) and the 2.0 open (1). The 2.0 methods keep
        // codes 1 and 2 in the 2.1 interface, whose own methods continue from 3.
        EXPECT_EQ(wire->codes, (std::vector<uint32_t>{4, 4, 2, 3, 3, 1}));
    }
}

// Checks what each object says about itself: its interfaces from the most derived down to IBase,
// one hash for each, and its descriptor.
TEST_P(RoundTrip, ChainsAndHashChains) {
    const auto hash = [](const char* hex) {
        ::android::hardware::hidl_array<uint8_t, 32> h{};
        // Two hex digits make a byte, so the text must have at least 64: i = 1 reads characters 2
        // and 3, and i = 31 reads 62 and 63.
        for (size_t i = 0; i < 32; ++i) h[i] = static_cast<uint8_t>(std::stoul(std::string(hex + 2 * i, 2), nullptr, 16));
        return h;
    };
    const auto base = hash("ec7fd79ed02dfa85bc499426adae3ebe23ef0524f3cd6957139324b83b18ca4c");
    const auto zero = ::android::hardware::hidl_array<uint8_t, 32>{};
    // The providers are opened plainly, so in one process the object itself answers, and across
    // processes a proxy does.
    sp<V2_1::IQevBluetoothAudioProvider> provider;
    ASSERT_TRUE(factory21->qevOpenProvider_2_1(kSession, [&](auto, const auto& p) { provider = p; }).isOk());
    sp<V2_0::IQevBluetoothAudioProvider> provider20;
    ASSERT_TRUE(factory20->qevOpenProvider(kSession, [&](auto, const auto& p) { provider20 = p; }).isOk());
    // chain and hashes run in parallel, index by index. The first hash, that of the object's own
    // interface, is expected to be zero, also for the 2.0 objects; the same 2.0 interface has a
    // hash of its own where it is the parent in a 2.1 chain. The ports are local objects with
    // either carrier.
    const struct {
        sp<::android::hidl::base::V1_0::IBase> object;
        std::vector<std::string> chain;
        std::vector<::android::hardware::hidl_array<uint8_t, 32>> hashes;
    } cases[] = {
        {factory21,
         {"vendor.vorlane.hardware.bluetooth.audio@2.1::IQevBluetoothAudioProvidersFactory",
          "vendor.vorlane.hardware.bluetooth.audio@2.0::IQevBluetoothAudioProvidersFactory", "android.hidl.base@1.0::IBase"},
         {zero, hash("02abe45fd5d88d0575eacb4db9a4eb26633c949182833208130fcc8d8e5dc6ff"), base}},
        {provider,
         {"vendor.vorlane.hardware.bluetooth.audio@2.1::IQevBluetoothAudioProvider",
          "vendor.vorlane.hardware.bluetooth.audio@2.0::IQevBluetoothAudioProvider", "android.hidl.base@1.0::IBase"},
         {zero, hash("610ba77c62fc24f3da8409026d7a50a799d6e2f0263cf8981870ec799492d90d"), base}},
        {sp<V2_1::IQevBluetoothAudioPort>(new RecordingPort21(&localLog)),
         {"vendor.vorlane.hardware.bluetooth.audio@2.1::IQevBluetoothAudioPort",
          "vendor.vorlane.hardware.bluetooth.audio@2.0::IQevBluetoothAudioPort", "android.hidl.base@1.0::IBase"},
         {zero, hash("2b85bbdc5cac1650c2eccfd9703c9b5a6e9cd04b13b06db4c27b075eac48cf1a"), base}},
        {factory20,
         {"vendor.vorlane.hardware.bluetooth.audio@2.0::IQevBluetoothAudioProvidersFactory", "android.hidl.base@1.0::IBase"},
         {zero, base}},
        {provider20,
         {"vendor.vorlane.hardware.bluetooth.audio@2.0::IQevBluetoothAudioProvider", "android.hidl.base@1.0::IBase"},
         {zero, base}},
        {sp<V2_0::IQevBluetoothAudioPort>(new RecordingPort20(&localLog)),
         {"vendor.vorlane.hardware.bluetooth.audio@2.0::IQevBluetoothAudioPort", "android.hidl.base@1.0::IBase"},
         {zero, base}},
    };
    for (const auto& c : cases) {
        // Names the object in each failure message, since the cases share the same checks.
        SCOPED_TRACE(c.chain.front());
        ASSERT_NE(c.object, nullptr);
        std::vector<std::string> chain;
        // Copied inside the callback: what a HIDL callback is given is valid just while it runs.
        ASSERT_TRUE(c.object->interfaceChain([&](const auto& ch) { chain.assign(ch.begin(), ch.end()); }).isOk());
        EXPECT_EQ(chain, c.chain);
        std::vector<::android::hardware::hidl_array<uint8_t, 32>> hashes;
        ASSERT_TRUE(c.object->getHashChain([&](const auto& h) { hashes.assign(h.begin(), h.end()); }).isOk());
        EXPECT_EQ(hashes, c.hashes);
        std::string descriptor;
        ASSERT_TRUE(c.object->interfaceDescriptor([&](const auto& d) { descriptor = d; }).isOk());
        // The descriptor must be the first entry of the chain, the most derived interface.
        EXPECT_EQ(descriptor, c.chain.front());
        EXPECT_TRUE(c.object->ping().isOk());
    }
}

TEST_P(RoundTrip, CastsFollowTheChain) {
    sp<::android::hidl::base::V1_0::IBase> base = factory21;
    // The pointer is a plain IBase here, so the cast has to learn from the object whether it is a
    // 2.1 factory.
    EXPECT_NE(static_cast<sp<V2_1::IQevBluetoothAudioProvidersFactory>>(
                  V2_1::IQevBluetoothAudioProvidersFactory::castFrom(base)),
              nullptr);
    // A different interface of the same package and version: sharing IBase is not enough.
    EXPECT_EQ(static_cast<sp<V2_1::IQevBluetoothAudioProvider>>(V2_1::IQevBluetoothAudioProvider::castFrom(base)),
              nullptr);
    // A 2.0-only object does not become a 2.1 one, however it is reached.
    EXPECT_EQ(static_cast<sp<V2_1::IQevBluetoothAudioProvidersFactory>>(
                  V2_1::IQevBluetoothAudioProvidersFactory::castFrom(factory20)),
              nullptr);
    // Going to 2.0 is a plain conversion; coming back needs castFrom. The result must be remote
    // exactly when the factory it started from is.
    sp<V2_0::IQevBluetoothAudioProvidersFactory> older = factory21;
    sp<V2_1::IQevBluetoothAudioProvidersFactory> back = V2_1::IQevBluetoothAudioProvidersFactory::castFrom(older);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->isRemote(), factory21->isRemote());
}

INSTANTIATE_TEST_SUITE_P(Carriers, RoundTrip, ::testing::Values(Carrier::InProcess, Carrier::CrossProcess),
                         [](const auto& info) {
                             // The name ends up in the test's full name, as in
                             // Carriers/RoundTrip.Version2_0/InProcess.
                             return info.param == Carrier::InProcess ? "InProcess" : "CrossProcess";
                         });

// Plays the ports straight from the test's thread, without a provider. Each call returns after the
// stub has served it, so the logs are complete without any waiting.
TEST(InProcessPort, EveryPortMethodOfBothVersionsThroughItsStub) {
    for (bool v2_1 : {false, true}) {
        // Separate logs, so the port's lines and the caller's verdicts can each be compared as a
        // list.
        CallLog portLog, callerLog;
        sp<Capture> wire;
        if (v2_1) {
            playPort(inProcessProxy<V2_1::BpHwQevBluetoothAudioPort>(
                         sp<V2_1::IQevBluetoothAudioPort>(new RecordingPort21(&portLog)), &wire),
                     &callerLog);
        } else {
            playPort(inProcessProxy<V2_0::BpHwQevBluetoothAudioPort>(
                         sp<V2_0::IQevBluetoothAudioPort>(new RecordingPort20(&portLog)), &wire),
                     &callerLog);
        }
        EXPECT_EQ(portLog.lines(), portLines(v2_1));
        EXPECT_EQ(callerLog.lines(), callerLines(v2_1));
        // qevUpdateMetadata is sent twice, hence the two fives. In 2.1 code 7 comes before 6,
        // because playPort leaves the sink metadata for last.
        std::vector<uint32_t> codes = {1, 2, 3, 4, 5, 5};
        if (v2_1) codes.insert(codes.end(), {7, 6});
        EXPECT_EQ(wire->codes, codes);
    }
}

// Nothing is created first: the constructors must be in the maps just because the libraries are
// loaded.
TEST(Library, LoadingRegistersEveryInterfaceOfBothVersions) {
    for (const char* d : {V2_0::IQevBluetoothAudioPort::descriptor, V2_0::IQevBluetoothAudioProvider::descriptor,
                          V2_0::IQevBluetoothAudioProvidersFactory::descriptor, V2_1::IQevBluetoothAudioPort::descriptor,
                          V2_1::IQevBluetoothAudioProvider::descriptor,
                          V2_1::IQevBluetoothAudioProvidersFactory::descriptor}) {
        // The first map makes the stub that serves an interface, the second its pass-through
        // wrapper. An unregistered descriptor gives an empty function, which is false here.
        EXPECT_TRUE(::android::hardware::details::getBnConstructorMap().get(d)) << d;
        EXPECT_TRUE(::android::hardware::details::getBsConstructorMap().get(d)) << d;
    }
}

}  // namespace
}  // namespace bt_audio_test

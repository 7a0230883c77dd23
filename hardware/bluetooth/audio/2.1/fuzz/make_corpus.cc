// Writes the seed corpora of both stub-dispatch fuzz targets: every request of the round-trip
// calls, as the proxies send them, in stub-dispatch input form.
//     make_bluetooth_audio_fuzz_corpus <2.0 corpus folder> <2.1 corpus folder>

#include <hidl/testing/stub_dispatch.h>
#include <vendor/vorlane/hardware/bluetooth/audio/2.0/BpHwQevBluetoothAudioPort.h>
#include <vendor/vorlane/hardware/bluetooth/audio/2.0/BpHwQevBluetoothAudioProvider.h>
#include <vendor/vorlane/hardware/bluetooth/audio/2.0/BpHwQevBluetoothAudioProvidersFactory.h>
#include <vendor/vorlane/hardware/bluetooth/audio/2.1/BpHwQevBluetoothAudioPort.h>
#include <vendor/vorlane/hardware/bluetooth/audio/2.1/BpHwQevBluetoothAudioProvider.h>
#include <vendor/vorlane/hardware/bluetooth/audio/2.1/BpHwQevBluetoothAudioProvidersFactory.h>

#include <string>

#include "carriers.h"
#include "fuzz_input.h"
#include "recording.h"

namespace {

using namespace bt_audio_test;

// Writes each kept request as one seed file. The name joins prefix, transaction code and position:
// a request with code 3 at position 0 under "port" becomes port3_0. The position keeps repeated
// calls of one method from overwriting each other.
void save(const std::string& dir, const Capture& wire, uint32_t target, const char* prefix) {
    for (size_t i = 0; i < wire.requests.size(); ++i) {
        // Code and request are read with the same index, so the two vectors of a capture must run
        // in parallel. The target is OR-ed into the code, so a single word carries both the stub
        // to drive and the transaction to send it.
        platform::hidl::testing::writeStubInput(dir + "/" + prefix + std::to_string(wire.codes[i]) + "_" + std::to_string(i),
                                                wire.codes[i] | target, wire.requests[i]);
    }
}

// Sends every configuration twice, first with a null port and then with the given one, so that the
// seeds hold both forms of the request. The result callbacks are empty because the requests are
// what gets saved.
template <typename Provider>
void startSessions(Provider& provider, const auto& port, const auto& configs) {
    for (const auto& config : configs) {
        (void)provider.qevStartSession(nullptr, config, [](auto, const auto&) {});
        (void)provider.qevStartSession(port, config, [](auto, const auto&) {});
    }
}

// Plays port, provider and factory calls through 2.0 proxies, each with its own capture, and saves
// the captures once all calls are done.
void write2_0(const std::string& dir) {
    // Declared ahead of the pointers to the implementations that receive its address, so these
    // locals are released before the log is destroyed.
    CallLog log;
    sp<Capture> portWire, providerWire, factoryWire;
    // The proxy is a temporary here; portWire holds on to the capture until save() reads it.
    playPort(inProcessProxy<V2_0::BpHwQevBluetoothAudioPort>(sp<V2_0::IQevBluetoothAudioPort>(new RecordingPort20(&log)),
                                                             &portWire),
             &log);
    // Kept under its concrete type so that playsPorts can be set; the proxy is then given the
    // interface pointer.
    sp<RecordingProvider20> providerImpl = new RecordingProvider20(&log);
    // Set before the proxy exists, so the setting holds for every session started below.
    providerImpl->playsPorts = false;
    auto provider = inProcessProxy<V2_0::BpHwQevBluetoothAudioProvider>(sp<V2_0::IQevBluetoothAudioProvider>(providerImpl),
                                                                        &providerWire);
    sp<V2_0::IQevBluetoothAudioPort> port = new RecordingPort20(&log);
    // Three configurations, each with and without a port, make six qevStartSession calls.
    startSessions(*provider, port, std::vector{configuration20(0), configuration20(1), configuration20(2)});
    (void)provider->qevStreamStarted(V2_0::QevStatus::SUCCESS);
    (void)provider->qevStreamSuspended(V2_0::QevStatus::FAILURE);
    (void)provider->qevEndSession();
    auto factory = inProcessProxy<V2_0::BpHwQevBluetoothAudioProvidersFactory>(
        sp<V2_0::IQevBluetoothAudioProvidersFactory>(new RecordingFactory20(&log)), &factoryWire);
    // Two session types with two methods each make four factory calls.
    for (auto type : {kEmptySession, kSession}) {
        (void)factory->qevOpenProvider(type, [](auto, const auto&) {});
        (void)factory->qevGetProviderCapabilities(type, [](const auto&) {});
    }
    // All three captures go into the same folder, so the prefix is what separates files whose code
    // and position agree.
    save(dir, *portWire, bt_audio_fuzz::kPort, "port");
    save(dir, *providerWire, bt_audio_fuzz::kProvider, "provider");
    save(dir, *factoryWire, bt_audio_fuzz::kFactory, "factory");
}

// Follows the same path as write2_0 with 2.1 proxies, and calls the inherited methods as well as
// the 2.1 ones, since the 2.1 stubs serve both.
void write2_1(const std::string& dir) {
    CallLog log;
    sp<Capture> portWire, providerWire, factoryWire;
    playPort(inProcessProxy<V2_1::BpHwQevBluetoothAudioPort>(sp<V2_1::IQevBluetoothAudioPort>(new RecordingPort21(&log)),
                                                             &portWire),
             &log);
    sp<RecordingProvider21> providerImpl = new RecordingProvider21(&log);
    providerImpl->playsPorts = false;
    auto provider = inProcessProxy<V2_1::BpHwQevBluetoothAudioProvider>(sp<V2_1::IQevBluetoothAudioProvider>(providerImpl),
                                                                        &providerWire);
    sp<V2_1::IQevBluetoothAudioPort> port = new RecordingPort21(&log);
    // The inherited method takes a 2.0 port, so the 2.1 port is passed as its base interface.
    startSessions(*provider, sp<V2_0::IQevBluetoothAudioPort>(port), std::vector{configuration20(1)});
    const std::vector configs = {configuration21(0), configuration21(1), configuration21(2, false, 3),
                                 configuration21(2, true, 2), configuration21(2, false, 0)};
    // Each configuration is sent in three calls: a session without a port, one with it, and an
    // update. The five configurations make fifteen calls.
    for (const auto& config : configs) {
        (void)provider->qevStartSession_2_1(nullptr, config, [](auto, const auto&) {});
        (void)provider->qevStartSession_2_1(port, config, [](auto, const auto&) {});
        (void)provider->qevUpdateAudioConfiguration(config);
    }
    (void)provider->qevStreamStarted(V2_0::QevStatus::SUCCESS);
    (void)provider->qevEndSession();
    auto factory = inProcessProxy<V2_1::BpHwQevBluetoothAudioProvidersFactory>(
        sp<V2_1::IQevBluetoothAudioProvidersFactory>(new RecordingFactory21(&log)), &factoryWire);
    // Both the inherited and the 2.1 form of each method are called for both session types, eight
    // calls in all.
    for (auto type : {kEmptySession, kSession}) {
        (void)factory->qevOpenProvider(type, [](auto, const auto&) {});
        (void)factory->qevGetProviderCapabilities(type, [](const auto&) {});
        (void)factory->qevOpenProvider_2_1(type, [](auto, const auto&) {});
        (void)factory->qevGetProviderCapabilities_2_1(type, [](const auto&) {});
    }
    save(dir, *portWire, bt_audio_fuzz::kPort, "port");
    save(dir, *providerWire, bt_audio_fuzz::kProvider, "provider");
    save(dir, *factoryWire, bt_audio_fuzz::kFactory, "factory");
}

}  // namespace

// Expects exactly two folders, the 2.0 one first; with any other argument count it writes nothing
// and returns 2.
int main(int argc, char** argv) {
    if (argc != 3) return 2;
    write2_0(argv[1]);
    write2_1(argv[2]);
    return 0;
}

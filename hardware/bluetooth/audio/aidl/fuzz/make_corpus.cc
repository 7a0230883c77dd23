// Writes the seed corpus of the Bluetooth-audio stub-dispatch fuzz target: the requests the
// proxies send for every method with the values of the round-trip table, captured on a tap in
// their byte form, and every tag of the three top-level unions for the readers.
//     make_bluetooth_audio_aidl_fuzz_corpus <folder>

#include <binder_ndk_testing/stub_input.h>

#include <string>

#include "recording_servers.h"
#include "samples.h"

namespace {

using namespace btaudio_testing;
using ::android::sp;
using ::platform::hidl::testing::Tap;
using ::platform::binder_ndk_testing::tapped;
using ::platform::binder_ndk_testing::writeParcelInput;

// A union's own bytes (tag and member, no presence marker) as a reader input.
template <typename T>
bool writeUnion(const std::string& path, uint32_t which, const T& value) {
    ::ndk::ScopedAParcel p(AParcel_create());
    if (value.writeToParcel(p.get()) != STATUS_OK) return false;
    // The top two bits are 3, the readers' selector in the fuzz target, and which stays in the low
    // bits: 1 gives 0xC0000001, which the target masks back to 1 and reads as a
    // QevAudioConfiguration.
    return writeParcelInput(path, 0xC0000000u | which, p.get());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    auto factory = ::ndk::SharedRefBase::make<RecordingFactory>();
    auto portStub = ::ndk::SharedRefBase::make<RecordingPort>();
    sp<Tap> factoryTap, providerTap, portTap;
    auto f = tapped<bt::IQevBluetoothAudioProviderFactory>(factory, &factoryTap);
    auto p = tapped<bt::IQevBluetoothAudioProvider>(factory->provider, &providerTap);
    auto port = tapped<bt::IQevBluetoothAudioPort>(portStub, &portTap);

    std::vector<bt::QevAudioCapabilities> capabilities;
    // Returned statuses are ignored from here on, because the corpus keeps requests and a call the
    // server refuses still has one.
    f->qevGetProviderCapabilities(bt::QevSessionType::A2DP_SOFTWARE_ENCODING, &capabilities);
    std::shared_ptr<bt::IQevBluetoothAudioProvider> provider;
    // The provider received here goes unused; the session calls below go through p, whose own tap
    // collects them.
    f->qevOpenProvider(bt::QevSessionType::LE_AUDIO_SOFTWARE_ENCODING, &provider);
    int32_t version;
    std::string hash;
    f->getInterfaceVersion(&version);
    f->getInterfaceHash(&hash);

    p->qevEndSession();
    // The recording provider expects sample (1, 1), so only tag 1 gets past its argument check;
    // the other tags are sent for the shape of their requests.
    for (int tag = 0; tag < 4; ++tag) {
        Queue queue;
        p->qevStartSession(portStub, samples::sample_QevAudioConfiguration(1, tag), expectedLatencyModes(), &queue);
        p->qevUpdateAudioConfiguration(samples::sample_QevAudioConfiguration(0, tag));
    }
    p->qevStreamStarted(bt::QevBluetoothAudioStatus::SUCCESS);
    p->qevStreamSuspended(bt::QevBluetoothAudioStatus::RECONFIGURATION);
    p->qevSetLowLatencyModeAllowed(true);

    bt::QevPresentationPosition position;
    port->qevGetPresentationPosition(&position);
    port->qevStartStream(true);
    port->qevStopStream();
    port->qevSuspendStream();
    port->qevUpdateSourceMetadata(expectedSourceMetadata());
    port->qevUpdateSinkMetadata(expectedSinkMetadata());
    port->qevSetLatencyMode(bt::QevLatencyMode::LOW_LATENCY);
    bt::QevAudioConfiguration configuration;
    port->qevGetAudioConfiguration(&configuration);

    int count = 0;
    for (const auto& [tap, selector] : {std::pair{factoryTap, 0u}, std::pair{providerTap, 1u}, std::pair{portTap, 2u}}) {
        for (const auto& tx : tap->transactions()) {
            // Application codes in binder end at 0x00ffffff, so those kept leave the top two bits
            // free for the selector.
            if (tx.code > 0x00ffffffu) continue;  // the runtime's descriptor query
            // The count runs on across the three taps, which keeps file names distinct when one
            // method was sent several times, as qevStartSession was.
            const std::string path = dir + "/target" + std::to_string(selector) + "_code" + std::to_string(tx.code) +
                                     "_" + std::to_string(count++);
            // Code 2 on the provider becomes 0x40000002, which the fuzz target splits back into
            // selector 1 and code 2.
            if (!platform::hidl::testing::writeStubInput(path, tx.code | (selector << 30), tx.request)) return 1;
        }
    }
    // Unlike the loop above, a failed write here is remembered and the remaining files are still
    // attempted.
    bool ok = true;
    for (int v = 0; v < 2; ++v) {
        const std::string suffix = "_v" + std::to_string(v);
        // The reader numbers must match the cases in the fuzz target's readers(). With 3, 4 and 2
        // tags and two values of each, these loops attempt 18 files.
        for (int tag = 0; tag < 3; ++tag)
            ok &= writeUnion(dir + "/reader0_tag" + std::to_string(tag) + suffix, 0,
                             samples::sample_QevAudioCapabilities(v, tag));
        for (int tag = 0; tag < 4; ++tag)
            ok &= writeUnion(dir + "/reader1_tag" + std::to_string(tag) + suffix, 1,
                             samples::sample_QevAudioConfiguration(v, tag));
        for (int tag = 0; tag < 2; ++tag)
            ok &= writeUnion(dir + "/reader2_tag" + std::to_string(tag) + suffix, 2,
                             samples::sample_QevLeAudioCodecConfiguration(v, tag));
    }
    return ok ? 0 : 1;
}

// Servers of the three Bluetooth-audio interfaces for tests and the fuzz target. Each checks
// every argument against the values a session of the tests sends (the `expected*` functions
// below, shared by both ends) and answers a service-specific error naming the first that
// differs, so a client in another process learns what its server received. Each also keeps
// one line per call for tests in the same process.
#pragma once

#include <aidl/vendor/vorlane/hardware/bluetooth/audio/BnQevBluetoothAudioPort.h>
#include <aidl/vendor/vorlane/hardware/bluetooth/audio/BnQevBluetoothAudioProvider.h>
#include <aidl/vendor/vorlane/hardware/bluetooth/audio/BnQevBluetoothAudioProviderFactory.h>

#include <mutex>
#include <string>
#include <vector>

namespace btaudio_testing {

namespace bt = ::aidl::vendor::vorlane::hardware::bluetooth::audio;
namespace audio = ::aidl::android::hardware::audio::common;
namespace fmq = ::aidl::android::hardware::common::fmq;
using ::ndk::ScopedAStatus;
using Queue = fmq::MQDescriptor<int8_t, fmq::SynchronizedReadWrite>;

// The factory as the service process registers it: descriptor and instance.
inline const char* kFactoryName = "vendor.vorlane.hardware.bluetooth.audio.IQevBluetoothAudioProviderFactory/default";
// A provider's error for a session started without a host port.
constexpr int32_t kNoPortError = 100;

// What a session sends and answers. Capabilities: three entries for every session type but
// UNKNOWN, which has none.
std::vector<bt::QevAudioCapabilities> expectedCapabilities(bt::QevSessionType type);
bt::QevAudioConfiguration expectedSessionConfiguration();
std::vector<bt::QevLatencyMode> expectedLatencyModes();
bt::QevAudioConfiguration expectedUpdatedConfiguration();
bt::QevPresentationPosition expectedPosition();
bt::QevAudioConfiguration expectedPortConfiguration();
audio::SourceMetadata expectedSourceMetadata();
audio::SinkMetadata expectedSinkMetadata();
// The bytes at the start of every session's queue memory, and its size.
std::vector<uint8_t> expectedQueueBytes();
constexpr size_t kQueueSize = 4096;

class Recorder {
public:
    std::vector<std::string> calls() const;

protected:
    void record(std::string line);
    // Records `line`; OK when `same`, else a service-specific error `code` naming the call.
    ScopedAStatus check(std::string line, bool same, int32_t code);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

class RecordingPort : public bt::BnQevBluetoothAudioPort, public Recorder {
public:
    ScopedAStatus qevGetPresentationPosition(bt::QevPresentationPosition* _aidl_return) override;
    ScopedAStatus qevStartStream(bool isLowLatency) override;
    ScopedAStatus qevStopStream() override;
    ScopedAStatus qevSuspendStream() override;
    ScopedAStatus qevUpdateSourceMetadata(const audio::SourceMetadata& sourceMetadata) override;
    ScopedAStatus qevUpdateSinkMetadata(const audio::SinkMetadata& sinkMetadata) override;
    ScopedAStatus qevSetLatencyMode(bt::QevLatencyMode latencyMode) override;
    ScopedAStatus qevGetAudioConfiguration(bt::QevAudioConfiguration* _aidl_return) override;
};

// Starting a session drives all eight port methods over the host's port, compares what they
// return, and hands back a queue whose memory (a memfd) begins with expectedQueueBytes().
class RecordingProvider : public bt::BnQevBluetoothAudioProvider, public Recorder {
public:
    ScopedAStatus qevEndSession() override;
    ScopedAStatus qevStartSession(const std::shared_ptr<bt::IQevBluetoothAudioPort>& hostIf,
                                  const bt::QevAudioConfiguration& audioConfig,
                                  const std::vector<bt::QevLatencyMode>& supportedLatencyModes,
                                  Queue* _aidl_return) override;
    ScopedAStatus qevStreamStarted(bt::QevBluetoothAudioStatus status) override;
    ScopedAStatus qevStreamSuspended(bt::QevBluetoothAudioStatus status) override;
    ScopedAStatus qevUpdateAudioConfiguration(const bt::QevAudioConfiguration& audioConfig) override;
    ScopedAStatus qevSetLowLatencyModeAllowed(bool allowed) override;

    // The descriptor number of the last queue handed back (the stub closes it after writing).
    int lastQueueFd() const { return lastQueueFd_; }

private:
    int lastQueueFd_ = -1;
};

// Opens the one provider it holds for every session type but UNKNOWN, for which it answers an
// empty provider.
class RecordingFactory : public bt::BnQevBluetoothAudioProviderFactory, public Recorder {
public:
    ScopedAStatus qevGetProviderCapabilities(bt::QevSessionType sessionType,
                                             std::vector<bt::QevAudioCapabilities>* _aidl_return) override;
    ScopedAStatus qevOpenProvider(bt::QevSessionType sessionType,
                                  std::shared_ptr<bt::IQevBluetoothAudioProvider>* _aidl_return) override;

    const std::shared_ptr<RecordingProvider> provider = ::ndk::SharedRefBase::make<RecordingProvider>();
};

}  // namespace btaudio_testing

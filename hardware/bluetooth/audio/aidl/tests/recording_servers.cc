/*
 * Supplies the fixed values that both ends of a test session compare against, and the port,
 * provider and factory servers that log calls and check arguments with them. The factory hands out
 * its one provider; starting a session there checks the arguments, calls back through the host's
 * port, and finally builds a queue in shared memory. Failures travel back as statuses, so an error
 * raised by the port becomes the answer to the session start. No order between calls is enforced:
 * ending a session succeeds even if none was started.
 */
#include "recording_servers.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "samples.h"

namespace btaudio_testing {

std::vector<bt::QevAudioCapabilities> expectedCapabilities(bt::QevSessionType type) {
    if (type == bt::QevSessionType::UNKNOWN) return {};
    // One entry of each tag, filled in full.
    return {samples::sample_QevAudioCapabilities(1, 0), samples::sample_QevAudioCapabilities(1, 1),
            samples::sample_QevAudioCapabilities(1, 2)};
}
// The session, update and port configurations use tags 1, 2 and 3, so sending one in place of
// another shows up as a mismatch.
bt::QevAudioConfiguration expectedSessionConfiguration() { return samples::sample_QevAudioConfiguration(1, 1); }
std::vector<bt::QevLatencyMode> expectedLatencyModes() {
    return {bt::QevLatencyMode::LOW_LATENCY, bt::QevLatencyMode::FREE};
}
bt::QevAudioConfiguration expectedUpdatedConfiguration() { return samples::sample_QevAudioConfiguration(1, 2); }
bt::QevPresentationPosition expectedPosition() { return samples::sample_QevPresentationPosition(1); }
bt::QevAudioConfiguration expectedPortConfiguration() { return samples::sample_QevAudioConfiguration(1, 3); }
audio::SourceMetadata expectedSourceMetadata() {
    audio::SourceMetadata m;
    m.tracks = {{.usage = 1, .contentType = 2, .gain = 0.5f}, {.usage = 14, .contentType = 0, .gain = 1.0f}};
    return m;
}
audio::SinkMetadata expectedSinkMetadata() {
    audio::SinkMetadata m;
    m.tracks = {{.source = 7, .gain = 0.25f}};
    return m;
}
std::vector<uint8_t> expectedQueueBytes() {
    std::vector<uint8_t> bytes(64);
    // The cast keeps the low byte: i = 0 gives 0xa5, i = 1 gives 0xa2, and i = 37 gives 0xa6,
    // since 259 wraps to 3. As 7 is odd, no value repeats within the 64 bytes, so shifted data is
    // noticed.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0xa5 ^ (i * 7));
    return bytes;
}

std::vector<std::string> Recorder::calls() const {
    // The copy is made under the lock, so a caller can walk the result while further calls are
    // being recorded.
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

void Recorder::record(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(line));
}

// Both outcomes add one line to the log. The codes passed in follow a method's place in its
// interface as declared here, so a port that gets the wrong latency mode answers 7 with
// "qevSetLatencyMode: unexpected argument".
ScopedAStatus Recorder::check(std::string line, bool same, int32_t code) {
    if (same) {
        record(line);
        return ScopedAStatus::ok();
    }
    record(line + " (unexpected argument)");
    return ScopedAStatus::fromServiceSpecificErrorWithMessage(code, (line + ": unexpected argument").c_str());
}

// --- port ---------------------------------------------------------------------------------

ScopedAStatus RecordingPort::qevGetPresentationPosition(bt::QevPresentationPosition* _aidl_return) {
    record("qevGetPresentationPosition");
    *_aidl_return = expectedPosition();
    return ScopedAStatus::ok();
}
ScopedAStatus RecordingPort::qevStartStream(bool isLowLatency) {
    // The flag itself is the comparison result: true is the expected argument and false is
    // answered with error 2.
    return check("qevStartStream", isLowLatency, 2);
}
ScopedAStatus RecordingPort::qevStopStream() {
    record("qevStopStream");
    return ScopedAStatus::ok();
}
ScopedAStatus RecordingPort::qevSuspendStream() {
    record("qevSuspendStream");
    return ScopedAStatus::ok();
}
ScopedAStatus RecordingPort::qevUpdateSourceMetadata(const audio::SourceMetadata& sourceMetadata) {
    return check("qevUpdateSourceMetadata", sourceMetadata == expectedSourceMetadata(), 5);
}
ScopedAStatus RecordingPort::qevUpdateSinkMetadata(const audio::SinkMetadata& sinkMetadata) {
    return check("qevUpdateSinkMetadata", sinkMetadata == expectedSinkMetadata(), 6);
}
ScopedAStatus RecordingPort::qevSetLatencyMode(bt::QevLatencyMode latencyMode) {
    return check("qevSetLatencyMode", latencyMode == bt::QevLatencyMode::LOW_LATENCY, 7);
}
ScopedAStatus RecordingPort::qevGetAudioConfiguration(bt::QevAudioConfiguration* _aidl_return) {
    record("qevGetAudioConfiguration");
    *_aidl_return = expectedPortConfiguration();
    return ScopedAStatus::ok();
}

// --- provider -----------------------------------------------------------------------------

namespace {

// Every port method once, in code order; the first failure or differing result is the answer.
ScopedAStatus drivePort(bt::IQevBluetoothAudioPort& port) {
    bt::QevPresentationPosition position;
    ScopedAStatus s = port.qevGetPresentationPosition(&position);
    if (!s.isOk()) return s;
    // An OK status alone is not enough; the position must also have survived the trip back. Code 1
    // is this method's place in the sequence, as 8 is for the configuration at the end.
    if (position != expectedPosition()) {
        return ScopedAStatus::fromServiceSpecificErrorWithMessage(1, "qevGetPresentationPosition: unexpected result");
    }
    // Assigning inside the condition keeps the failed status, so the port's own code and message
    // are returned unchanged and the later methods are not called.
    if (!(s = port.qevStartStream(true)).isOk()) return s;
    if (!(s = port.qevStopStream()).isOk()) return s;
    if (!(s = port.qevSuspendStream()).isOk()) return s;
    if (!(s = port.qevUpdateSourceMetadata(expectedSourceMetadata())).isOk()) return s;
    if (!(s = port.qevUpdateSinkMetadata(expectedSinkMetadata())).isOk()) return s;
    if (!(s = port.qevSetLatencyMode(bt::QevLatencyMode::LOW_LATENCY)).isOk()) return s;
    bt::QevAudioConfiguration configuration;
    if (!(s = port.qevGetAudioConfiguration(&configuration)).isOk()) return s;
    if (configuration != expectedPortConfiguration()) {
        return ScopedAStatus::fromServiceSpecificErrorWithMessage(8, "qevGetAudioConfiguration: unexpected result");
    }
    return ScopedAStatus::ok();
}

// A queue whose one region is the start of a fresh memfd holding expectedQueueBytes().
bool makeQueue(Queue* queue) {
    ::ndk::ScopedFileDescriptor fd(memfd_create("bluetooth audio queue", MFD_CLOEXEC));
    // A new memfd is empty, so it is grown to 4096 bytes first; whatever is not written below
    // reads as zero. On an early return the scoped descriptor closes the file.
    if (fd.get() < 0 || ftruncate(fd.get(), kQueueSize) != 0) return false;
    const std::vector<uint8_t> bytes = expectedQueueBytes();
    // A short write counts as failure too, since a reader compares all 64 bytes.
    if (pwrite(fd.get(), bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return false;
    // The one region covers the whole file. Its fdIndex of 0 relies on the handle holding just
    // this descriptor, which is why the list is cleared before the push.
    queue->grantors = {{.fdIndex = 0, .offset = 0, .extent = static_cast<int64_t>(kQueueSize)}};
    queue->handle.fds.clear();
    // Ownership moves to the queue here, and nothing after this point can return false.
    queue->handle.fds.push_back(std::move(fd));
    queue->handle.ints = {static_cast<int32_t>(kQueueSize)};
    // One byte per element, matching the int8_t of Queue.
    queue->quantum = 1;
    queue->flags = 0;
    return true;
}

}  // namespace

ScopedAStatus RecordingProvider::qevEndSession() {
    record("qevEndSession");
    return ScopedAStatus::ok();
}

// Runs in a fixed order: port present, arguments equal, port driven, queue built. The first step
// that fails decides the answer, and no memory is created for a session that is refused earlier.
ScopedAStatus RecordingProvider::qevStartSession(const std::shared_ptr<bt::IQevBluetoothAudioPort>& hostIf,
                                                 const bt::QevAudioConfiguration& audioConfig,
                                                 const std::vector<bt::QevLatencyMode>& supportedLatencyModes,
                                                 Queue* _aidl_return) {
    // This has to come before drivePort, which takes the port by reference. Its own code, 100,
    // lies outside the method numbers used for mismatches.
    if (!hostIf) {
        record("qevStartSession without a port");
        return ScopedAStatus::fromServiceSpecificErrorWithMessage(kNoPortError, "qevStartSession: no host port");
    }
    // Error 2 can also come from the port's qevStartStream further down; the method name in the
    // message tells the two apart.
    ScopedAStatus s = check("qevStartSession",
                            audioConfig == expectedSessionConfiguration() &&
                                supportedLatencyModes == expectedLatencyModes(),
                            2);
    if (!s.isOk()) return s;
    // The port is called before this method answers, so the host must be able to serve it while
    // its own qevStartSession call is still waiting.
    if (!(s = drivePort(*hostIf)).isOk()) return s;
    if (!makeQueue(_aidl_return)) return ScopedAStatus::fromExceptionCode(EX_ILLEGAL_STATE);
    // Only the number is kept; the queue still owns the descriptor, so the number says nothing
    // about whether it is open later.
    lastQueueFd_ = _aidl_return->handle.fds[0].get();
    return ScopedAStatus::ok();
}

ScopedAStatus RecordingProvider::qevStreamStarted(bt::QevBluetoothAudioStatus status) {
    return check("qevStreamStarted", status == bt::QevBluetoothAudioStatus::SUCCESS, 3);
}
ScopedAStatus RecordingProvider::qevStreamSuspended(bt::QevBluetoothAudioStatus status) {
    return check("qevStreamSuspended", status == bt::QevBluetoothAudioStatus::RECONFIGURATION, 4);
}
ScopedAStatus RecordingProvider::qevUpdateAudioConfiguration(const bt::QevAudioConfiguration& audioConfig) {
    return check("qevUpdateAudioConfiguration", audioConfig == expectedUpdatedConfiguration(), 5);
}
ScopedAStatus RecordingProvider::qevSetLowLatencyModeAllowed(bool allowed) {
    return check("qevSetLowLatencyModeAllowed", allowed, 6);
}

// --- factory ------------------------------------------------------------------------------

ScopedAStatus RecordingFactory::qevGetProviderCapabilities(bt::QevSessionType sessionType,
                                                           std::vector<bt::QevAudioCapabilities>* _aidl_return) {
    // The session type is logged as its enum number after the method name, so a test has to
    // compare against that number.
    record("qevGetProviderCapabilities " + std::to_string(static_cast<int>(sessionType)));
    *_aidl_return = expectedCapabilities(sessionType);
    return ScopedAStatus::ok();
}

ScopedAStatus RecordingFactory::qevOpenProvider(bt::QevSessionType sessionType,
                                                std::shared_ptr<bt::IQevBluetoothAudioProvider>* _aidl_return) {
    record("qevOpenProvider " + std::to_string(static_cast<int>(sessionType)));
    // Both branches answer OK, so a caller must test the pointer as well as the status. The other
    // types share one provider, whose log therefore gathers the calls of all their sessions.
    if (sessionType == bt::QevSessionType::UNKNOWN) {
        *_aidl_return = nullptr;
    } else {
        *_aidl_return = provider;
    }
    return ScopedAStatus::ok();
}

}  // namespace btaudio_testing

/*
 * Plays a port as a provider would during a stream, and implements the 2.1 methods of the
 * recording objects. A session start logs its arguments, launches a player thread if it got a
 * port, and answers without waiting for that thread. The player compares the port's answers with
 * the samples and writes "caller" lines, while the port writes "port" lines to the log it was
 * built with. portLines and callerLines spell out these texts in call order, so they have to
 * change together with playPort and the methods. Logs are borrowed pointers and must outlive the
 * players.
 */
#include "recording.h"

namespace bt_audio_test {

namespace {

// Used both by the port to answer and by the player to check the answer. A function-local static
// is initialized once even if several player threads come here at the same time.
const V2_1::QevAudioConfiguration& currentConfiguration() {
    static const V2_1::QevAudioConfiguration c = configuration21(2, true, 3);
    return c;
}

}  // namespace

// isOk() counts as checking the result; a HIDL Return that is destroyed with an unchecked error
// aborts the process. A call that fails shows as a missing "port" line.
void playPort(const sp<V2_0::IQevBluetoothAudioPort>& port, CallLog* log) {
    port->qevStartStream().isOk();
    port->qevSuspendStream().isOk();
    port->qevStopStream().isOk();
    // Stays false if the callback does not run, so a failed call also gets a bad verdict.
    bool ok = false;
    port->qevGetPresentationPosition([&](V2_0::QevStatus s, uint64_t delay, uint64_t octets, const V2_0::QevTimeSpec& t) {
            ok = s == V2_0::QevStatus::SUCCESS && delay == kDelayNanos && octets == kOctets && t == timeSpec();
        }).isOk();
    log->add(std::string("caller qevGetPresentationPosition") + verdict(ok));
    // An empty track list and one of three tracks.
    port->qevUpdateMetadata(sourceMetadata(0)).isOk();
    port->qevUpdateMetadata(sourceMetadata(3)).isOk();
}

void playPort(const sp<V2_1::IQevBluetoothAudioPort>& port, CallLog* log) {
    // The conversion picks the 2.0 overload; passing port as it is would call this function again
    // without end.
    playPort(sp<V2_0::IQevBluetoothAudioPort>(port), log);
    bool ok = false;
    port->qevGetAudioConfiguration([&](V2_0::QevStatus s, const V2_1::QevAudioConfiguration& c) {
            ok = s == V2_0::QevStatus::SUCCESS && c == currentConfiguration();
        }).isOk();
    log->add(std::string("caller qevGetAudioConfiguration") + verdict(ok));
    // Last, so that the port's last line tells that every caller line is written.
    port->qevUpdateSinkMetadata(sinkMetadata(2)).isOk();
}

// Six lines for 2.0 and eight for 2.1; tests use these sizes to know how long to wait.
std::vector<std::string> portLines(bool v2_1) {
    std::vector<std::string> lines = {"port qevStartStream", "port qevSuspendStream", "port qevStopStream",
                                      "port qevGetPresentationPosition", "port qevUpdateMetadata 0 ok",
                                      "port qevUpdateMetadata 3 ok"};
    if (v2_1) lines.insert(lines.end(), {"port qevGetAudioConfiguration", "port qevUpdateSinkMetadata 2 ok"});
    return lines;
}

// One line for each method that returns data; the others give the caller nothing to judge.
std::vector<std::string> callerLines(bool v2_1) {
    std::vector<std::string> lines = {"caller qevGetPresentationPosition ok"};
    if (v2_1) lines.push_back("caller qevGetAudioConfiguration ok");
    return lines;
}

Return<void> RecordingPort21::qevUpdateSinkMetadata(const common::SinkMetadata& m) {
    // The sample is rebuilt from the received count: two tracks are compared with sinkMetadata(2),
    // which logs "2 ok".
    const size_t n = m.tracks.size();
    return note("port qevUpdateSinkMetadata " + std::to_string(n) + verdict(m == sinkMetadata(n)));
}

Return<void> RecordingPort21::qevGetAudioConfiguration(qevGetAudioConfiguration_cb cb) {
    note("port qevGetAudioConfiguration");
    cb(V2_0::QevStatus::SUCCESS, currentConfiguration());
    return Void();
}

PortPlayers::~PortPlayers() {
    // Players do not take this mutex, so joining under it cannot deadlock. Destroying a thread
    // that was not joined would terminate the process.
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::thread& t : threads_) t.join();
}

Return<void> RecordingProvider21::qevStartSession_2_1(const sp<V2_1::IQevBluetoothAudioPort>& port,
                                                      const V2_1::QevAudioConfiguration& config,
                                                      qevStartSession_2_1_cb cb) {
    // The variant is a readable name from which the expected configuration is rebuilt:
    // configuration21(2, true, 3) logs as "broadcast/3 ok". Logging comes before the player
    // starts, so the "caller" lines follow this one.
    const std::string variant = variantOf(config);
    log_->add(std::string("provider qevStartSession_2_1 ") + (port ? "port " : "null ") + variant +
              verdict(config == configurationOf(variant)));
    lastPort = port;
    if (port && playsPorts) players_.start(port, log_);
    cb(V2_0::QevStatus::SUCCESS, makeQueue());
    return Void();
}

Return<void> RecordingProvider21::qevUpdateAudioConfiguration(const V2_1::QevAudioConfiguration& config) {
    const std::string variant = variantOf(config);
    return note("provider qevUpdateAudioConfiguration " + variant + verdict(config == configurationOf(variant)));
}

Return<void> RecordingFactory21::qevOpenProvider_2_1(V2_0::QevSessionType type, qevOpenProvider_2_1_cb cb) {
    log_->add("factory qevOpenProvider_2_1 " + std::to_string(static_cast<int>(type)));
    // The other session types share one provider, so each open returns the same object.
    if (type == kEmptySession) cb(V2_0::QevStatus::FAILURE, nullptr);
    else cb(V2_0::QevStatus::SUCCESS, provider_);
    return Void();
}

Return<void> RecordingFactory21::qevGetProviderCapabilities_2_1(V2_0::QevSessionType type,
                                                                qevGetProviderCapabilities_2_1_cb cb) {
    log_->add("factory qevGetProviderCapabilities_2_1 " + std::to_string(static_cast<int>(type)));
    cb(capabilities21(type == kEmptySession ? 0 : 3));
    return Void();
}

}  // namespace bt_audio_test

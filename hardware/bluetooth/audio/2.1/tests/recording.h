// Recording implementations of the port, provider and providers factory of both versions.
// Each logs every call it receives with a verdict on its arguments and answers with the
// samples. The 2.1 classes extend the 2.0 ones, as the interfaces do.
//
// A provider whose session starts with a port plays the port's methods on it from a thread of
// its own, as a provider drives a stream, checking what the port answers.
#pragma once

#include <vendor/vorlane/hardware/bluetooth/audio/2.1/IQevBluetoothAudioPort.h>
#include <vendor/vorlane/hardware/bluetooth/audio/2.1/IQevBluetoothAudioProvider.h>
#include <vendor/vorlane/hardware/bluetooth/audio/2.1/IQevBluetoothAudioProvidersFactory.h>

#include <mutex>
#include <thread>

#include "call_log.h"
#include "samples.h"

namespace bt_audio_test {

using ::android::sp;
using ::android::hardware::Return;
using ::android::hardware::Void;

// Every 2.0 port method with the samples; the results it gets are logged by "caller" lines.
void playPort(const sp<V2_0::IQevBluetoothAudioPort>& port, CallLog* log);
// The 2.0 methods, then the 2.1 ones.
void playPort(const sp<V2_1::IQevBluetoothAudioPort>& port, CallLog* log);
// The lines a recording port logs for playPort (2.0 or 2.1).
std::vector<std::string> portLines(bool v2_1);
// The lines a caller logs for playPort (2.0 or 2.1): its verdicts on the results.
std::vector<std::string> callerLines(bool v2_1);

template <typename I>
class PortOf : public I {
public:
    explicit PortOf(CallLog* log) : log_(log) {}
    Return<void> qevStartStream() override { return note("port qevStartStream"); }
    Return<void> qevSuspendStream() override { return note("port qevSuspendStream"); }
    Return<void> qevStopStream() override { return note("port qevStopStream"); }
    Return<void> qevGetPresentationPosition(typename I::qevGetPresentationPosition_cb cb) override {
        note("port qevGetPresentationPosition");
        cb(V2_0::QevStatus::SUCCESS, kDelayNanos, kOctets, timeSpec());
        return Void();
    }
    Return<void> qevUpdateMetadata(const common::SourceMetadata& m) override {
        const size_t n = m.tracks.size();
        return note("port qevUpdateMetadata " + std::to_string(n) + verdict(m == sourceMetadata(n)));
    }

protected:
    Return<void> note(const std::string& line) {
        log_->add(line);
        return Void();
    }
    CallLog* log_;
};

using RecordingPort20 = PortOf<V2_0::IQevBluetoothAudioPort>;

class RecordingPort21 : public PortOf<V2_1::IQevBluetoothAudioPort> {
public:
    using PortOf::PortOf;
    Return<void> qevUpdateSinkMetadata(const common::SinkMetadata& m) override;
    Return<void> qevGetAudioConfiguration(qevGetAudioConfiguration_cb cb) override;
};

// Sessions' port players run on threads the provider joins when it goes.
class PortPlayers {
public:
    ~PortPlayers();
    template <typename Port>
    void start(const sp<Port>& port, CallLog* log) {
        std::lock_guard<std::mutex> lock(mutex_);
        threads_.emplace_back([port, log] { playPort(port, log); });
    }

private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

template <typename I>
class ProviderOf : public I {
public:
    explicit ProviderOf(CallLog* log) : log_(log) {}
    Return<void> qevStartSession(const sp<V2_0::IQevBluetoothAudioPort>& port,
                                 const V2_0::QevAudioConfiguration& config,
                                 typename I::qevStartSession_cb cb) override {
        const uint8_t member = static_cast<uint8_t>(config.getDiscriminator());
        log_->add(std::string("provider qevStartSession ") + (port ? "port " : "null ") + std::to_string(member) +
                  verdict(config == configuration20(member)));
        lastPort = port;
        if (port && playsPorts) players_.start(port, log_);
        cb(V2_0::QevStatus::SUCCESS, makeQueue());
        return Void();
    }
    Return<void> qevStreamStarted(V2_0::QevStatus s) override {
        return note("provider qevStreamStarted " + std::to_string(static_cast<int>(s)));
    }
    Return<void> qevStreamSuspended(V2_0::QevStatus s) override {
        return note("provider qevStreamSuspended " + std::to_string(static_cast<int>(s)));
    }
    Return<void> qevEndSession() override { return note("provider qevEndSession"); }

    // The port the last session started with, as the implementation received it.
    sp<::android::hidl::base::V1_0::IBase> lastPort;
    // Off where sessions start by the thousand (fuzzing): no port is played then.
    bool playsPorts = true;

protected:
    Return<void> note(const std::string& line) {
        log_->add(line);
        return Void();
    }
    CallLog* log_;
    PortPlayers players_;
};

using RecordingProvider20 = ProviderOf<V2_0::IQevBluetoothAudioProvider>;

class RecordingProvider21 : public ProviderOf<V2_1::IQevBluetoothAudioProvider> {
public:
    using ProviderOf::ProviderOf;
    Return<void> qevStartSession_2_1(const sp<V2_1::IQevBluetoothAudioPort>& port,
                                     const V2_1::QevAudioConfiguration& config, qevStartSession_2_1_cb cb) override;
    Return<void> qevUpdateAudioConfiguration(const V2_1::QevAudioConfiguration& config) override;
};

// Opens the given provider for every session type but kEmptySession, which gets a null one
// and no capabilities; the others get three.
template <typename I, typename Provider>
class FactoryOf : public I {
public:
    explicit FactoryOf(CallLog* log) : log_(log), provider_(new Provider(log)) {}
    Return<void> qevOpenProvider(V2_0::QevSessionType type, typename I::qevOpenProvider_cb cb) override {
        log_->add("factory qevOpenProvider " + std::to_string(static_cast<int>(type)));
        if (type == kEmptySession) cb(V2_0::QevStatus::FAILURE, nullptr);
        else cb(V2_0::QevStatus::SUCCESS, provider_);
        return Void();
    }
    Return<void> qevGetProviderCapabilities(V2_0::QevSessionType type,
                                            typename I::qevGetProviderCapabilities_cb cb) override {
        log_->add("factory qevGetProviderCapabilities " + std::to_string(static_cast<int>(type)));
        cb(capabilities20(type == kEmptySession ? 0 : 3));
        return Void();
    }

protected:
    CallLog* log_;
    sp<Provider> provider_;
};

using RecordingFactory20 = FactoryOf<V2_0::IQevBluetoothAudioProvidersFactory, RecordingProvider20>;

class RecordingFactory21 : public FactoryOf<V2_1::IQevBluetoothAudioProvidersFactory, RecordingProvider21> {
public:
    using FactoryOf::FactoryOf;
    Return<void> qevOpenProvider_2_1(V2_0::QevSessionType type, qevOpenProvider_2_1_cb cb) override;
    Return<void> qevGetProviderCapabilities_2_1(V2_0::QevSessionType type,
                                                qevGetProviderCapabilities_2_1_cb cb) override;
};

// Reports a descriptor no library registered: no stub and no pass-through wrapper can be made
// for it.
template <typename Base>
struct Foreign : public Base {
    using Base::Base;
    Return<void> interfaceDescriptor(::android::hidl::base::V1_0::IBase::interfaceDescriptor_cb cb) override {
        cb("vendor.vorlane.test@1.0::INothing");
        return Void();
    }
};

}  // namespace bt_audio_test

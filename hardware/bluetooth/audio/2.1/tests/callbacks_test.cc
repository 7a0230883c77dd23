// The result-callback rule: a server implementation that calls a method's callback twice, or
// not at all, ends its process with the method's text under its interface's log tag (the 2.0
// tag for inherited methods, which the 2.0 library serves).

#include <gtest/gtest.h>
#include <vendor/vorlane/hardware/bluetooth/audio/2.1/BpHwQevBluetoothAudioPort.h>
#include <vendor/vorlane/hardware/bluetooth/audio/2.1/BpHwQevBluetoothAudioProvider.h>
#include <vendor/vorlane/hardware/bluetooth/audio/2.1/BpHwQevBluetoothAudioProvidersFactory.h>

#include <cstring>
#include <functional>

#include "carriers.h"
#include "fatal_pattern.h"
#include "recording.h"

namespace bt_audio_test {
namespace {

// Each calls its callbacks `calls` times.
struct BreakingPort : public RecordingPort21 {
    BreakingPort(CallLog* log, int calls) : RecordingPort21(log), calls(calls) {}
    // With a count of 0 the loop body is skipped and the method still returns normally, so the
    // missing callback is the only thing out of order. With 2, the second pass is the one that
    // breaks the rule.
    Return<void> qevGetPresentationPosition(qevGetPresentationPosition_cb cb) override {
        for (int i = 0; i < calls; ++i) cb(V2_0::QevStatus::SUCCESS, 0, 0, {});
        return Void();
    }
    Return<void> qevGetAudioConfiguration(qevGetAudioConfiguration_cb cb) override {
        for (int i = 0; i < calls; ++i) cb(V2_0::QevStatus::SUCCESS, {});
        return Void();
    }
    // The test passes 0 or 2; a count of 1 would keep the rule.
    int calls;
};

// Breaks the rule in both forms of session start, the inherited one and the 2.1 one. Port and
// configuration are ignored, so the test can pass a null port and an empty configuration.
struct BreakingProvider : public RecordingProvider21 {
    BreakingProvider(CallLog* log, int calls) : RecordingProvider21(log), calls(calls) {}
    Return<void> qevStartSession(const sp<V2_0::IQevBluetoothAudioPort>&, const V2_0::QevAudioConfiguration&,
                                 qevStartSession_cb cb) override {
        // A default-built Queue is enough, since the test's callback ignores its arguments.
        for (int i = 0; i < calls; ++i) cb(V2_0::QevStatus::SUCCESS, Queue());
        return Void();
    }
    Return<void> qevStartSession_2_1(const sp<V2_1::IQevBluetoothAudioPort>&, const V2_1::QevAudioConfiguration&,
                                     qevStartSession_2_1_cb cb) override {
        for (int i = 0; i < calls; ++i) cb(V2_0::QevStatus::SUCCESS, Queue());
        return Void();
    }
    int calls;
};

// Covers the two inherited methods and their two 2.1 forms. The null provider reported with
// SUCCESS does not matter to the test, whose callbacks do nothing with it.
struct BreakingFactory : public RecordingFactory21 {
    BreakingFactory(CallLog* log, int calls) : RecordingFactory21(log), calls(calls) {}
    Return<void> qevOpenProvider(V2_0::QevSessionType, qevOpenProvider_cb cb) override {
        for (int i = 0; i < calls; ++i) cb(V2_0::QevStatus::SUCCESS, nullptr);
        return Void();
    }
    Return<void> qevGetProviderCapabilities(V2_0::QevSessionType, qevGetProviderCapabilities_cb cb) override {
        for (int i = 0; i < calls; ++i) cb({});
        return Void();
    }
    Return<void> qevOpenProvider_2_1(V2_0::QevSessionType, qevOpenProvider_2_1_cb cb) override {
        for (int i = 0; i < calls; ++i) cb(V2_0::QevStatus::SUCCESS, nullptr);
        return Void();
    }
    Return<void> qevGetProviderCapabilities_2_1(V2_0::QevSessionType, qevGetProviderCapabilities_2_1_cb cb) override {
        for (int i = 0; i < calls; ++i) cb({});
        return Void();
    }
    int calls;
};

// Builds a new implementation with the given count, puts it behind an in-process proxy and hands
// that proxy to `call`. The proxy is a temporary that lives until the statement ends, so `call`
// may use the reference but must not keep it.
void callPort(int calls, const std::function<void(V2_1::IQevBluetoothAudioPort&)>& call) {
    // Static, so that the address given to the implementation stays valid after this function
    // returns.
    static CallLog log;
    call(*inProcessProxy<V2_1::BpHwQevBluetoothAudioPort>(sp<V2_1::IQevBluetoothAudioPort>(new BreakingPort(&log, calls))));
}
// Does for the provider what callPort does for the port, including the limit on keeping the
// reference.
void callProvider(int calls, const std::function<void(V2_1::IQevBluetoothAudioProvider&)>& call) {
    static CallLog log;
    call(*inProcessProxy<V2_1::BpHwQevBluetoothAudioProvider>(
        sp<V2_1::IQevBluetoothAudioProvider>(new BreakingProvider(&log, calls))));
}
void callFactory(int calls, const std::function<void(V2_1::IQevBluetoothAudioProvidersFactory&)>& call) {
    static CallLog log;
    call(*inProcessProxy<V2_1::BpHwQevBluetoothAudioProvidersFactory>(
        sp<V2_1::IQevBluetoothAudioProvidersFactory>(new BreakingFactory(&log, calls))));
}

// Each row holds a method's name, the log tag expected for it and a function that makes the call
// with a given callback count. Eight methods with two counts each give sixteen death checks. A new
// method with a result callback needs a row here and an override in the matching Breaking type.
TEST(CallbackRuleDeathTest, EveryResultMethodCalledTwiceOrNotAtAll) {
    // The prefix selects the version whose tag is expected: qevStartSession goes with p20 and
    // qevStartSession_2_1 with p21, although both are called through the same 2.1 proxy.
    const std::string p20 = "vendor.vorlane.hardware.bluetooth.audio@2.0::", p21 = "vendor.vorlane.hardware.bluetooth.audio@2.1::";
    const struct {
        const char* method;
        std::string tag;
        std::function<void(int)> call;
    } methods[] = {
        {"qevGetPresentationPosition", p20 + "QevBluetoothAudioPort",
         [](int n) { callPort(n, [](auto& p) { (void)p.qevGetPresentationPosition([](auto, auto, auto, const auto&) {}); }); }},
        {"qevGetAudioConfiguration", p21 + "QevBluetoothAudioPort",
         [](int n) { callPort(n, [](auto& p) { (void)p.qevGetAudioConfiguration([](auto, const auto&) {}); }); }},
        {"qevStartSession", p20 + "QevBluetoothAudioProvider",
         [](int n) {
             // The empty braces become a default configuration of the version that the method
             // takes.
             callProvider(n, [](auto& p) { (void)p.qevStartSession(nullptr, {}, [](auto, const auto&) {}); });
         }},
        {"qevStartSession_2_1", p21 + "QevBluetoothAudioProvider",
         [](int n) {
             callProvider(n, [](auto& p) { (void)p.qevStartSession_2_1(nullptr, {}, [](auto, const auto&) {}); });
         }},
        {"qevOpenProvider", p20 + "QevBluetoothAudioProvidersFactory",
         [](int n) { callFactory(n, [](auto& f) { (void)f.qevOpenProvider(kSession, [](auto, const auto&) {}); }); }},
        {"qevGetProviderCapabilities", p20 + "QevBluetoothAudioProvidersFactory",
         [](int n) { callFactory(n, [](auto& f) { (void)f.qevGetProviderCapabilities(kSession, [](const auto&) {}); }); }},
        {"qevOpenProvider_2_1", p21 + "QevBluetoothAudioProvidersFactory",
         [](int n) { callFactory(n, [](auto& f) { (void)f.qevOpenProvider_2_1(kSession, [](auto, const auto&) {}); }); }},
        {"qevGetProviderCapabilities_2_1", p21 + "QevBluetoothAudioProvidersFactory",
         [](int n) {
             callFactory(n, [](auto& f) { (void)f.qevGetProviderCapabilities_2_1(kSession, [](const auto&) {}); });
         }},
    };
    for (const auto& m : methods) {
        // One call is the correct use and would not end the process, so only the counts on either
        // side of it are tried.
        for (int calls : {0, 2}) {
            // All checks share one EXPECT_DEATH line, so a failure needs the method and count to
            // show which row it came from.
            SCOPED_TRACE(std::string(m.method) + " " + std::to_string(calls));
            // For qevOpenProvider and a count of 0 this gives "qevOpenProvider: _hidl_cb not
            // called, but must be called once."
            const std::string text = std::string(m.method) + (calls == 0
                                                                  ? ": _hidl_cb not called, but must be called once."
                                                                  : ": _hidl_cb called a second time, but must be called once.");
            // The call runs in a child process, so its end leaves this loop free to go on to the
            // next check. The tag is part of the pattern, so the right text under the other
            // version's tag fails too.
            EXPECT_DEATH(m.call(calls), fatal(m.tag, text));
        }
    }
}

}  // namespace
}  // namespace bt_audio_test

// The NDK test services: the shared test package's ITest and ITestCallback (recording each
// call in the same words as the native runtime's test service, so both ends compare), and the
// NDK-only package's IShapes and IShapesCallback (echoing values back).
#pragma once

#include <aidl/vendor/host/aidltest/BnTest.h>
#include <aidl/vendor/host/aidltest/BnTestCallback.h>
#include <aidl/vendor/host/ndktest/BnShapes.h>
#include <aidl/vendor/host/ndktest/BnShapesCallback.h>

#include <mutex>
#include <string>
#include <vector>

namespace ndktest {

using ::ndk::ScopedAStatus;
namespace at = ::aidl::vendor::host::aidltest;
namespace nt = ::aidl::vendor::host::ndktest;

// Registered names: descriptor and instance.
inline const char* kTestName = "vendor.host.aidltest.ITest/default";
// The server's main registers under this string and the shapes tests look it up by the same one,
// while ServiceProcesses is given the descriptor and the instance as two strings; a change here
// has to be made there too.
inline const char* kShapesName = "vendor.host.ndktest.IShapes/default";

// Calls kept per object, as lines of text.
class Recorder {
public:
    // Returns a copy, so a test can index and compare it while later calls are still being
    // recorded.
    std::vector<std::string> calls() const;
    void record(std::string line);

private:
    // Mutable so that the const calls() can take the lock.
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

class TestCallback : public at::BnTestCallback, public Recorder {
public:
    ScopedAStatus onRequest() override;
    ScopedAStatus onValue(int32_t value) override;
    ScopedAStatus onPosition(double latitude, double longitude, double altitude) override;
};

class TestService : public at::BnTest, public Recorder {
public:
    ScopedAStatus setCallback(const std::shared_ptr<at::ITestCallback>& callback) override;
    ScopedAStatus sendText(const std::string& text, int32_t length) override;
    ScopedAStatus injectLocation(const at::Location& location) override;
    ScopedAStatus injectCause(int8_t cause) override;
    ScopedAStatus injectSwitches(bool motion, bool secondary, bool ads, bool support) override;
    ScopedAStatus injectSample(int8_t kind, int32_t value) override;
    ScopedAStatus injectScan(const std::vector<int64_t>& ids, const std::vector<int32_t>& levels,
                             const std::vector<int32_t>& channels, int32_t count) override;
    ScopedAStatus injectFlags(const at::Flags& flags) override;
    ScopedAStatus setRefLocation(const at::RefLocation& location) override;
    ScopedAStatus sendStream(const std::vector<uint8_t>& data, int32_t length) override;
    ScopedAStatus matchAll(const std::string& first, const std::string& second, const std::string& third,
                           bool* _aidl_return) override;
    ScopedAStatus getCallback(std::shared_ptr<at::ITestCallback>* _aidl_return) override;
    ScopedAStatus add(int32_t value, const std::string& label, int32_t* _aidl_return) override;
    ScopedAStatus ping() override;
    ScopedAStatus lateAddition(int32_t value) override;
    binder_status_t dump(int fd, const char** args, uint32_t numArgs) override;

private:
    std::mutex callbackMutex_;
    std::shared_ptr<at::ITestCallback> callback_;
};

class ShapesCallback : public nt::BnShapesCallback, public Recorder {
public:
    ScopedAStatus onValues(const std::vector<nt::Value>& values) override;
    ScopedAStatus onSamples(const std::vector<nt::Sample>& samples) override;
    std::vector<nt::Value> values;
};

class ShapesService : public nt::BnShapes, public Recorder {
public:
    ScopedAStatus echoScalars(const nt::Scalars& scalars, nt::Scalars* _aidl_return) override;
    // The values come back in reverse: int, float, bytes is answered as bytes, float, int, so a
    // reply that only mirrored the request would fail the test.
    ScopedAStatus echoValues(const std::vector<nt::Value>& values, std::vector<nt::Value>* _aidl_return) override;
    // The listener hears only the samples: an empty list with an event set still gives it one
    // onSamples call with nothing in it, and the event shows up in this object's own record.
    ScopedAStatus start(const std::vector<nt::Sample>& samples, const std::optional<nt::Sample>& event) override;
    ScopedAStatus modes(const std::vector<nt::Mode>& modes, std::vector<int32_t>* _aidl_return) override;
    ScopedAStatus profile(float weight, float height, int32_t age, nt::Kind kind) override;
    ScopedAStatus setListener(const std::shared_ptr<nt::IShapesCallback>& listener) override;
    // Answers null until a listener is set. In the listener's own process the result is the very
    // object passed to setListener(), not a proxy to it.
    ScopedAStatus getListener(std::shared_ptr<nt::IShapesCallback>* _aidl_return) override;
    ScopedAStatus configure(int32_t id, const std::vector<uint8_t>& data) override;
    ScopedAStatus describe(nt::Kind kind, nt::Capability* _aidl_return) override;
    ScopedAStatus announce(const nt::Capability& capability) override;
    // ScopedFileDescriptor owns its descriptor and cannot be copied, so the reply needs a
    // duplicate of fd, which stays the caller's.
    ScopedAStatus reopen(const ::ndk::ScopedFileDescriptor& fd, ::ndk::ScopedFileDescriptor* _aidl_return) override;
    // An empty list ends in service-specific error 3 with the message "no modes", and the caller's
    // result keeps its earlier value.
    ScopedAStatus strongest(const std::vector<nt::Mode>& modes, nt::Mode* _aidl_return) override;
    // For quantum 3 the envelope carries ints {3, -3} and flags 3 << 33, which is 25769803776 and
    // needs more than 32 bits to survive the trip.
    ScopedAStatus wrap(int32_t quantum, nt::Envelope<int8_t, nt::Kind>* _aidl_return) override;

    // The capability describe() answers, for the kind it is asked.
    static nt::Capability capability(nt::Kind kind);

private:
    std::mutex listenerMutex_;
    std::shared_ptr<nt::IShapesCallback> listener_;
};

}  // namespace ndktest

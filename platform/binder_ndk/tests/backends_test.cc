// The shared test package through both runtimes: every method shape from a native (cpp) or an
// NDK client to a native or an NDK server, in process (the in-process carrier) and across
// processes (a service process registered with the host service manager). Every combination
// must put the same bytes on the wire both ways as a native client talking to a native server,
// and give the same results.

#include <android/binder_libbinder.h>
#include <android/binder_process.h>
#include <binder/BpBinder.h>
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>
#include <gtest/gtest.h>
#include <hidl/testing/service_processes.h>
#include <hidl/testing/tap.h>
#include <vendor/host/aidltest/BpTest.h>

#include <functional>
#include <memory>

#include "../../binder/tests/test_service.h"
#include "ndk_test_service.h"

namespace ndktest {
namespace {

using ::android::IBinder;
using ::android::sp;
using ::android::String16;
using ::platform::hidl::testing::ServiceProcesses;
using ::platform::hidl::testing::Tap;
namespace cpp = ::vendor::host::aidltest;

// The backend on one end of a call. Cpp is the native libbinder code and Ndk is the code over
// AIBinder, and either may sit on either end.
enum class Side { Cpp, Ndk };
enum class Carrier { InProcess, CrossProcess };

// One test parameter. SetUp reads the server and carrier first to build the remote, then the
// client to choose the proxy put over it.
struct Combination {
    Side client;
    Side server;
    Carrier carrier;
};

// Gives the test its suffix, for example NdkClientCppServerInProcess. gtest accepts only letters,
// digits and underscores here and needs names that differ, so each part adds a distinct word.
std::string nameOf(const Combination& c) {
    return std::string(c.client == Side::Cpp ? "CppClient" : "NdkClient") +
           (c.server == Side::Cpp ? "CppServer" : "NdkServer") +
           (c.carrier == Carrier::InProcess ? "InProcess" : "CrossProcess");
}

// Must hold the same values as ndkLocation, since the requests of both are compared byte for byte.
// The fractions are exact in binary, so the server's text is predictable, and 1LL << 41 is
// 2199023255552, which would be lost if the stamp were cut to 32 bits.
cpp::Location cppLocation() {
    cpp::Location l;
    l.flags = 5;
    l.lat = 48.5;
    l.lon = -2.25;
    l.accuracy = 3.5f;
    l.stamp = 1LL << 41;
    return l;
}

// The NDK twin of cppLocation. A change here must be made there too, and in the injectLocation
// text in kShapes.
at::Location ndkLocation() {
    at::Location l;
    l.flags = 5;
    l.lat = 48.5;
    l.lon = -2.25;
    l.accuracy = 3.5f;
    l.stamp = 1LL << 41;
    return l;
}

// Fills either backend's type, because both name their fields alike. The cid is 2^35 + 1 =
// 34359738369, so both its high and its low 32-bit half carry something.
template <typename R>
R refLocation() {
    R r;
    r.type = 2;
    r.cellId.lead = -1;
    r.cellId.mcc = -310;
    r.cellId.mnc = 26;
    r.cellId.cid = (1LL << 35) + 1;
    r.cellId.tac = 9;
    return r;
}

// The field a is left at its default, and the expected text "7 01 -2 1" relies on that being
// false: the pair 01 is a followed by b.
template <typename F>
F flags() {
    F f;
    f.first = 7;
    f.b = true;
    f.second = -2;
    f.c = true;
    return f;
}

// One call of each shape the two backends share, made the same way through either client.
struct Shape {
    // A label for failure messages only. "injectScan empty" calls the same method as "injectScan".
    const char* method;
    // The transaction code the tap must see for this row, checked in runShapes.
    uint32_t code;
    // The two callables must pass equal arguments through their own types, for instance UTF-16
    // text here and UTF-8 text below. They return whether the call succeeded.
    std::function<bool(cpp::ITest&)> cppCall;
    std::function<bool(at::ITest&)> ndkCall;
    const char* arrived;  // what the server records
};

// The order is part of the check: runShapes pairs the nth user transaction with the nth row, so
// each callable must make exactly one call. A new row needs the code, both callables and the line
// the server's record method builds, with floating values at six decimals.
const Shape kShapes[] = {
    {"sendText", 2, [](cpp::ITest& t) { return t.sendText(String16(u"n\u00ef text"), 7).isOk(); },
     [](at::ITest& t) { return t.sendText("n\xc3\xaf text", 7).isOk(); }, "sendText n\xc3\xaf text 7"},
    {"injectLocation", 3, [](cpp::ITest& t) { return t.injectLocation(cppLocation()).isOk(); },
     [](at::ITest& t) { return t.injectLocation(ndkLocation()).isOk(); },
     "injectLocation 5 48.500000 -2.250000 3.500000 2199023255552"},
    {"injectCause", 4, [](cpp::ITest& t) { return t.injectCause(-128).isOk(); },
     [](at::ITest& t) { return t.injectCause(-128).isOk(); }, "injectCause -128"},
    {"injectSwitches", 5, [](cpp::ITest& t) { return t.injectSwitches(true, false, true, true).isOk(); },
     [](at::ITest& t) { return t.injectSwitches(true, false, true, true).isOk(); }, "injectSwitches 1011"},
    {"injectSample", 6, [](cpp::ITest& t) { return t.injectSample(4, -70000).isOk(); },
     [](at::ITest& t) { return t.injectSample(4, -70000).isOk(); }, "injectSample 4 -70000"},
    {"injectScan", 7, [](cpp::ITest& t) { return t.injectScan({1LL << 40, -1}, {-60, -70}, {6, 11}, 2).isOk(); },
     [](at::ITest& t) { return t.injectScan({1LL << 40, -1}, {-60, -70}, {6, 11}, 2).isOk(); },
     "injectScan [1099511627776,-1] [-60,-70] [6,11] 2"},
    {"injectScan empty", 7, [](cpp::ITest& t) { return t.injectScan({}, {}, {}, 0).isOk(); },
     [](at::ITest& t) { return t.injectScan({}, {}, {}, 0).isOk(); }, "injectScan [] [] [] 0"},
    {"injectFlags", 8, [](cpp::ITest& t) { return t.injectFlags(flags<cpp::Flags>()).isOk(); },
     [](at::ITest& t) { return t.injectFlags(flags<at::Flags>()).isOk(); }, "injectFlags 7 01 -2 1"},
    {"setRefLocation", 9, [](cpp::ITest& t) { return t.setRefLocation(refLocation<cpp::RefLocation>()).isOk(); },
     [](at::ITest& t) { return t.setRefLocation(refLocation<at::RefLocation>()).isOk(); },
     "setRefLocation 2 -1 -310 26 34359738369 9"},
    {"sendStream", 10, [](cpp::ITest& t) { return t.sendStream({0, 255, 3}, 3).isOk(); },
     [](at::ITest& t) { return t.sendStream({0, 255, 3}, 3).isOk(); }, "sendStream [0,255,3] 3"},
    {"lateAddition", 15, [](cpp::ITest& t) { return t.lateAddition(12).isOk(); },
     [](at::ITest& t) { return t.lateAddition(12).isOk(); }, "lateAddition 12"},
};

using Exchange = std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>>;

// A client of either backend over a tapped remote, with the results each method gives.
class Client {
public:
    // Backends deletes the client through a pointer to this base.
    virtual ~Client() = default;
    virtual bool call(const Shape& s) = 0;
    // Returns whether the call succeeded. The exception code is stored either way, while out is
    // written only by a successful call, which the exception test depends on.
    virtual bool matchAll(const char* a, const char* b, const char* c, bool* out, int32_t* exception) = 0;
    // Returns the sum, or -1 when the call fails, so a test should expect some other sum.
    virtual int32_t add(int32_t value, const char* label) = 0;
    // Registers a callback of the client's own backend, pings, and returns what it recorded.
    virtual std::vector<std::string> pingBack(bool* cameBackAsItself) = 0;
};

class CppClient : public Client {
public:
    // The binder is a BpBinder over a tap, so asInterface yields a proxy and calls are marshalled
    // even when the server is in this process.
    explicit CppClient(const sp<IBinder>& binder) : proxy_(cpp::ITest::asInterface(binder)) {}
    bool call(const Shape& s) override { return s.cppCall(*proxy_); }
    bool matchAll(const char* a, const char* b, const char* c, bool* out, int32_t* exception) override {
        auto st = proxy_->matchAll(String16(a), String16(b), String16(c), out);
        *exception = st.exceptionCode();
        return st.isOk();
    }
    int32_t add(int32_t value, const char* label) override {
        int32_t sum = -1;
        return proxy_->add(value, String16(label), &sum).isOk() ? sum : -1;
    }
    // An empty result means that registering or pinging failed, and itself is then left as the
    // caller set it.
    std::vector<std::string> pingBack(bool* itself) override {
        sp<aidltest::TestCallback> callback = new aidltest::TestCallback;
        if (!proxy_->setCallback(callback).isOk() || !proxy_->ping().isOk()) return {};
        // Identity is judged by address. The cast brings the callback to the interface type first,
        // so that both sides point at the same base subobject.
        sp<cpp::ITestCallback> back;
        *itself = proxy_->getCallback(&back).isOk() && back.get() == static_cast<cpp::ITestCallback*>(callback.get());
        return callback->calls();
    }

private:
    sp<cpp::ITest> proxy_;
};

class NdkClient : public Client {
public:
    // Wraps the platform binder as an AIBinder. SpAIBinder takes over the reference that
    // AIBinder_fromPlatformBinder returns, so nothing is released by hand.
    explicit NdkClient(const sp<IBinder>& binder)
        : proxy_(at::ITest::fromBinder(::ndk::SpAIBinder(AIBinder_fromPlatformBinder(binder)))) {}
    bool call(const Shape& s) override { return s.ndkCall(*proxy_); }
    bool matchAll(const char* a, const char* b, const char* c, bool* out, int32_t* exception) override {
        auto st = proxy_->matchAll(a, b, c, out);
        *exception = st.getExceptionCode();
        return st.isOk();
    }
    int32_t add(int32_t value, const char* label) override {
        int32_t sum = -1;
        return proxy_->add(value, label, &sum).isOk() ? sum : -1;
    }
    std::vector<std::string> pingBack(bool* itself) override {
        // NDK objects must be made with SharedRefBase::make, because making the binder needs the
        // shared ownership it sets up. The local pointer also keeps the callback alive for the
        // identity check and the final read.
        auto callback = ::ndk::SharedRefBase::make<TestCallback>();
        if (!proxy_->setCallback(callback).isOk() || !proxy_->ping().isOk()) return {};
        std::shared_ptr<at::ITestCallback> back;
        *itself = proxy_->getCallback(&back).isOk() && back == callback;
        return callback->calls();
    }

private:
    std::shared_ptr<at::ITest> proxy_;
};

// The registered service's transport remote, for a tap to wrap.
sp<::platform::ipc::Remote> registeredRemote() {
    // Blocks until the service is registered. The result is null when there is no binder or when
    // it is a local one with no remote behind it, and SetUp then fails the test.
    sp<IBinder> binder = ::android::defaultServiceManager()->waitForService(String16(kTestName));
    return binder && binder->remoteBinder() ? binder->remoteBinder()->remote() : nullptr;
}

// Builds one combination per test: a server, a tap on its remote, then a client whose calls go
// through that tap.
class Backends : public ::testing::TestWithParam<Combination> {
protected:
    // A failed ASSERT here is fatal, so gtest skips the test body and client is never used while
    // null.
    void SetUp() override {
        const Combination c = GetParam();
        sp<::platform::ipc::Remote> remote;
        if (c.carrier == Carrier::InProcess) {
            if (c.server == Side::Cpp) {
                cppService = new aidltest::TestService;
                remote = ::platform::ipc::localRemote(cppService);
            } else {
                ndkService = ::ndk::SharedRefBase::make<TestService>();
                // The local sp covers the conversion to a node, and ndkService holds the service
                // itself for the rest of the test.
                sp<IBinder> local = AIBinder_toPlatformBinder(ndkService->asBinder().get());
                remote = ::platform::ipc::localRemote(sp<::platform::ipc::Node>(local->localBinder()));
            }
        } else {
            const char* path = c.server == Side::Cpp ? AIDLTEST_SERVICE_PATH : NDKTEST_SERVICE_PATH;
            // The instances to wait for before the test goes on. The NDK executable also offers
            // IShapes, so that one is awaited as well.
            std::vector<::platform::hidl::testing::Instance> instances{{"vendor.host.aidltest.ITest", "default"}};
            if (c.server == Side::Ndk) instances.push_back({"vendor.host.ndktest.IShapes", "default"});
            processes = std::make_unique<ServiceProcesses>(path, instances);
            ASSERT_TRUE(processes->ok());
            // Callbacks from the service reach this process's objects on its pool.
            ABinderProcess_startThreadPool();
            remote = registeredRemote();
        }
        ASSERT_NE(remote, nullptr);
        // The tap must be in place before the client exists, since an NDK client may already
        // transact while its proxy is being made.
        tap = new Tap(remote);
        // A BpBinder hides that the in-process server is local. Handed the local binder itself, a
        // client would get the object back and nothing would be put on the wire.
        sp<IBinder> binder = ::android::BpBinder::create(tap);
        if (c.client == Side::Cpp) client = std::make_unique<CppClient>(binder);
        else client = std::make_unique<NdkClient>(binder);
    }

    // What the in-process server recorded last; empty when the server is elsewhere.
    std::string lastArrived() const {
        // At most one of the two services is set. With neither, the empty string tells runShapes
        // to skip the comparison of the arrived text.
        std::vector<std::string> calls;
        if (cppService) calls = cppService->calls();
        if (ndkService) calls = ndkService->calls();
        return calls.empty() ? std::string() : calls.back();
    }

    // Declared first and so destroyed last: the service process outlives the client and the tap
    // that talk to it.
    std::unique_ptr<ServiceProcesses> processes;
    sp<aidltest::TestService> cppService;
    std::shared_ptr<TestService> ndkService;
    sp<Tap> tap;
    std::unique_ptr<Client> client;
};

// Requests and replies of every shape: user transactions only (an NDK client first asks a
// fresh remote for its interface descriptor).
Exchange runShapes(Client& client, const Tap& tap, const std::function<std::string()>& arrived) {
    // All calls are made first and the tap's log is read afterwards. The tap must hold no earlier
    // user transaction, or the rows would no longer line up with the log.
    for (const Shape& s : kShapes) {
        EXPECT_TRUE(client.call(s)) << s.method;
        const std::string got = arrived();
        if (!got.empty()) {
            EXPECT_EQ(got, s.arrived) << s.method;
        }
    }
    Exchange exchanged;
    size_t shape = 0;
    for (const auto& t : tap.transactions()) {
        // Codes above this limit are binder's own queries, such as the one for the descriptor.
        // They differ between the backends, so they are dropped before comparing.
        if (t.code > IBinder::LAST_CALL_TRANSACTION) continue;
        EXPECT_EQ(t.flags, 0u);
        // Guards the index when more transactions than rows were made. The count check after the
        // loop reports that case, and the opposite one.
        if (shape < std::size(kShapes)) {
            EXPECT_EQ(t.code, kShapes[shape].code) << kShapes[shape].method;
        }
        ++shape;
        exchanged.emplace_back(t.request.data, t.reply);
    }
    EXPECT_EQ(shape, std::size(kShapes));
    return exchanged;
}

// Runs the same shapes twice, once through the combination under test and once through a native
// client and server in this process, then compares every request and reply as raw bytes.
TEST_P(Backends, EveryShapeMatchesTheNativePairByteForByte) {
    const Exchange exchanged = runShapes(*client, *tap, [this] { return lastArrived(); });
    sp<aidltest::TestService> reference = new aidltest::TestService;
    sp<Tap> referenceTap = new Tap(::platform::ipc::localRemote(reference));
    CppClient referenceClient(::android::BpBinder::create(referenceTap));
    EXPECT_EQ(exchanged, runShapes(referenceClient, *referenceTap, [&] { return reference->calls().back(); }));
}

TEST_P(Backends, ResultsExceptionsAndCallbacksCrossBack) {
    bool same = false;
    int32_t exception = 0;
    ASSERT_TRUE(client->matchAll("a", "a", "a", &same, &exception));
    EXPECT_TRUE(same);
    ASSERT_TRUE(client->matchAll("a", "b", "a", &same, &exception));
    EXPECT_FALSE(same);
    // An exception comes back unchanged and the result stays as it was.
    bool untouched = true;
    // The first argument "throw" makes the service raise the exception. The variable starts true
    // so that a stray write of false would show.
    EXPECT_FALSE(client->matchAll("throw", "", "", &untouched, &exception));
    EXPECT_EQ(exception, EX_ILLEGAL_ARGUMENT);
    EXPECT_TRUE(untouched);
    // The service adds the label's length in UTF-16 units, here 16, so 40 becomes 56.
    EXPECT_EQ(client->add(40, "0123456789abcdef"), 56);

    bool itself = false;
    EXPECT_EQ(client->pingBack(&itself),
              (std::vector<std::string>{"onRequest", "onValue 7", "onPosition 1.500000 -2.250000 100.000000"}));
    // The client's own callback object comes back as itself, not as a proxy.
    EXPECT_TRUE(itself);
}

// Of the eight possible combinations six remain. The two with a native client and a native server
// are left out, since that pair is the reference the others are held to.
std::vector<Combination> combinations() {
    std::vector<Combination> out;
    for (Side client : {Side::Cpp, Side::Ndk})
        for (Side server : {Side::Cpp, Side::Ndk})
            for (Carrier carrier : {Carrier::InProcess, Carrier::CrossProcess})
                if (client == Side::Ndk || server == Side::Ndk) out.push_back({client, server, carrier});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Pairs, Backends, ::testing::ValuesIn(combinations()),
                         [](const auto& info) { return nameOf(info.param); });

}  // namespace
}  // namespace ndktest

// The generated binder-native code of the test package over the runtime, in process (a proxy
// over the in-process carrier) and across processes (a service process registered with the
// host service manager): every method shape, the stub's dispatch rules, the proxy's caches
// and fallback, trace sections and death links. Transactions are counted on a tap.

#include <binder/BpBinder.h>
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>
#include <binder/Stability.h>
#include <binder/Trace.h>
#include <gtest/gtest.h>
#include <hidl/testing/client_process.h>
#include <hidl/testing/service_processes.h>
#include <hidl/testing/tap.h>
#include <platform/ipc/service_registry.h>
#include <platform/log_capture.h>
#include <vendor/host/aidltest/BpTest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "test_service.h"

namespace aidltest {
namespace {

using ::android::IBinder;
using ::android::Parcel;
using ::android::sp;
using ::android::String16;
using ::platform::hidl::testing::ServiceProcesses;
using ::platform::hidl::testing::Tap;

constexpr uint32_t kVersionCode = 0xFFFFFF;
constexpr uint32_t kHashCode = 0xFFFFFE;
const char* kHash = "5d2b7a0c9e41f36b8a17c04e92d5f3a6b1e07c48";

const std::vector<::platform::hidl::testing::Instance> kInstances{{"vendor.host.aidltest.ITest", "default"}};

// The registered service's transport remote, for a tap to wrap.
sp<::platform::ipc::Remote> registeredRemote() {
    sp<IBinder> binder = ::android::defaultServiceManager()->checkService(String16(kServiceName));
    return binder && binder->remoteBinder() ? binder->remoteBinder()->remote() : nullptr;
}

enum class Carrier { InProcess, CrossProcess };

// A proxy whose every transaction passes a tap: to a local stub over the in-process carrier,
// or to the registered service in its own process.
class Connection : public ::testing::TestWithParam<Carrier> {
protected:
    void SetUp() override {
        sp<::platform::ipc::Remote> remote;
        if (GetParam() == Carrier::InProcess) {
            service = new TestService;
            remote = ::platform::ipc::localRemote(service);
        } else {
            processes = std::make_unique<ServiceProcesses>(AIDLTEST_SERVICE_PATH, kInstances);
            ASSERT_TRUE(processes->ok());
            // Callbacks from the service reach this process's objects on its pool.
            ::android::ProcessState::self()->startThreadPool();
            remote = registeredRemote();
        }
        ASSERT_NE(remote, nullptr);
        tap = new Tap(remote);
        binder = ::android::BpBinder::create(tap);
        proxy = ITest::asInterface(binder);
        ASSERT_NE(proxy, nullptr);
    }

    // Sends a hand-made request and returns the transport status; `reply` gets the reply.
    ::android::status_t send(uint32_t code, const std::function<void(Parcel&)>& body, Parcel* reply) {
        Parcel data;
        body(data);
        return binder->transact(code, data, reply, 0);
    }
    static ::android::binder::Status statusOf(const Parcel& reply) {
        ::android::binder::Status s;
        reply.setDataPosition(0);
        s.readFromParcel(reply);
        return s;
    }

    std::unique_ptr<ServiceProcesses> processes;
    sp<TestService> service;  // in process only
    sp<Tap> tap;
    sp<IBinder> binder;
    sp<ITest> proxy;
};

struct Shape {
    const char* method;
    uint32_t code;
    std::function<Status(ITest&)> call;
    const char* arrived;  // what the service recorded
};

Location location() {
    Location l;
    l.flags = 5;
    l.lat = 48.5;
    l.lon = -2.25;
    l.accuracy = 3.5f;
    l.stamp = 1LL << 41;
    return l;
}

RefLocation refLocation() {
    RefLocation r;
    r.type = 2;
    r.cellId.lead = -1;
    r.cellId.mcc = -310;
    r.cellId.mnc = 26;
    r.cellId.cid = (1LL << 35) + 1;
    r.cellId.tac = 9;
    return r;
}

const Shape kShapes[] = {
    {"sendText", 2, [](ITest& t) { return t.sendText(String16(u"n\u00ef text"), 7); }, "sendText n\xc3\xaf text 7"},
    {"injectLocation", 3, [](ITest& t) { return t.injectLocation(location()); },
     "injectLocation 5 48.500000 -2.250000 3.500000 2199023255552"},
    {"injectCause", 4, [](ITest& t) { return t.injectCause(-128); }, "injectCause -128"},
    {"injectSwitches", 5, [](ITest& t) { return t.injectSwitches(true, false, true, true); }, "injectSwitches 1011"},
    {"injectSample", 6, [](ITest& t) { return t.injectSample(4, -70000); }, "injectSample 4 -70000"},
    {"injectScan", 7, [](ITest& t) { return t.injectScan({1LL << 40, -1}, {-60, -70}, {6, 11}, 2); },
     "injectScan [1099511627776,-1] [-60,-70] [6,11] 2"},
    {"injectScan empty", 7, [](ITest& t) { return t.injectScan({}, {}, {}, 0); }, "injectScan [] [] [] 0"},
    {"injectFlags", 8,
     [](ITest& t) {
         Flags f;
         f.first = 7;
         f.b = true;
         f.second = -2;
         f.c = true;
         return t.injectFlags(f);
     },
     "injectFlags 7 01 -2 1"},
    {"setRefLocation", 9, [](ITest& t) { return t.setRefLocation(refLocation()); },
     "setRefLocation 2 -1 -310 26 34359738369 9"},
    {"sendStream", 10, [](ITest& t) { return t.sendStream({0, 255, 3}, 3); }, "sendStream [0,255,3] 3"},
    {"lateAddition", 15, [](ITest& t) { return t.lateAddition(12); }, "lateAddition 12"},
};

using Exchange = std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>>;

// Runs every shape through `proxy` and returns the request and reply bytes seen on `tap`.
Exchange runShapes(ITest& proxy, const sp<Tap>& tap, const sp<TestService>& local) {
    for (const Shape& s : kShapes) {
        Status st = s.call(proxy);
        EXPECT_TRUE(st.isOk()) << s.method << ": " << st.toString8().c_str();
        if (local) {
            EXPECT_EQ(local->calls().back(), s.arrived) << s.method;
        }
    }
    Exchange exchanged;
    auto seen = tap->transactions();
    EXPECT_EQ(seen.size(), std::size(kShapes));
    for (size_t i = 0; i < seen.size() && i < std::size(kShapes); ++i) {
        EXPECT_EQ(seen[i].code, kShapes[i].code) << kShapes[i].method;
        EXPECT_EQ(seen[i].flags, 0u);
        exchanged.emplace_back(seen[i].request.data, seen[i].reply);
    }
    return exchanged;
}

TEST_P(Connection, EveryArgumentShapeArrivesUnchanged) {
    const Exchange exchanged = runShapes(*proxy, tap, service);
    // The same calls to a stub in this process, whose records show what arrived: the other
    // carrier must have carried the same bytes both ways.
    sp<TestService> reference = new TestService;
    sp<Tap> referenceTap = new Tap(::platform::ipc::localRemote(reference));
    sp<ITest> referenceProxy = ITest::asInterface(::android::BpBinder::create(referenceTap));
    EXPECT_EQ(exchanged, runShapes(*referenceProxy, referenceTap, reference));
}

TEST_P(Connection, ResultsAndCallbacksCrossBack) {
    bool same = false;
    ASSERT_TRUE(proxy->matchAll(String16("a"), String16("a"), String16("a"), &same).isOk());
    EXPECT_TRUE(same);
    ASSERT_TRUE(proxy->matchAll(String16("a"), String16("b"), String16("a"), &same).isOk());
    EXPECT_FALSE(same);
    // An exception comes back unchanged and the result stays as it was.
    bool untouched = true;
    Status thrown = proxy->matchAll(String16("throw"), String16(), String16(), &untouched);
    EXPECT_EQ(thrown.exceptionCode(), Status::EX_ILLEGAL_ARGUMENT);
    EXPECT_EQ(thrown.exceptionMessage(), ::android::String8("asked to throw"));
    EXPECT_TRUE(untouched);

    int32_t sum = 0;
    ASSERT_TRUE(proxy->add(40, String16(u"0123456789abcdef"), &sum).isOk());
    EXPECT_EQ(sum, 56);

    // No callback yet: the service answers null, which a result cannot be.
    sp<ITestCallback> none;
    EXPECT_EQ(proxy->getCallback(&none).transactionError(), ::android::UNEXPECTED_NULL);

    sp<TestCallback> callback = new TestCallback;
    ASSERT_TRUE(proxy->setCallback(callback).isOk());
    ASSERT_TRUE(proxy->ping().isOk());
    EXPECT_EQ(callback->calls(),
              (std::vector<std::string>{"onRequest", "onValue 7", "onPosition 1.500000 -2.250000 100.000000"}));
    // Our own object comes back as itself, not as a proxy.
    sp<ITestCallback> back;
    ASSERT_TRUE(proxy->getCallback(&back).isOk());
    EXPECT_EQ(back.get(), static_cast<ITestCallback*>(callback.get()));
}

TEST_P(Connection, StubDispatchRules) {
    const String16 token(u"vendor.host.aidltest.ITest");
    Parcel reply;
    // A wrong token is refused before anything else, with an empty reply...
    EXPECT_EQ(send(ITest::TRANSACTION_injectCause, [](Parcel& d) { d.writeInterfaceToken(String16("other")); d.writeByte(1); },
                   &reply),
              ::android::BAD_TYPE);
    EXPECT_EQ(reply.dataSize(), 0u);
    // ...while the version and hash queries answer whatever the token.
    ASSERT_EQ(send(kVersionCode, [](Parcel& d) { d.writeInterfaceToken(String16("other")); }, &reply), 0);
    EXPECT_TRUE(statusOf(reply).isOk());
    EXPECT_EQ(reply.readInt32(), 2);
    ASSERT_EQ(send(kHashCode, [](Parcel&) {}, &reply), 0);
    EXPECT_TRUE(statusOf(reply).isOk());
    std::string hash;
    ASSERT_EQ(reply.readUtf8FromUtf16(&hash), 0);
    EXPECT_EQ(hash, kHash);

    // Data after the arguments is refused, unless the method takes none.
    ASSERT_EQ(send(ITest::TRANSACTION_injectCause, [&](Parcel& d) { d.writeInterfaceToken(token); d.writeByte(1); d.writeInt32(9); },
                   &reply),
              0);
    EXPECT_EQ(statusOf(reply).exceptionCode(), Status::EX_BAD_PARCELABLE);
    ASSERT_EQ(send(ITest::TRANSACTION_getCallback, [&](Parcel& d) { d.writeInterfaceToken(token); d.writeInt32(9); }, &reply),
              0);
    EXPECT_TRUE(statusOf(reply).isOk());  // it reached the server, which had no callback to give
    // A null binder or an absent parcelable is a null-pointer exception.
    ASSERT_EQ(send(ITest::TRANSACTION_setCallback, [&](Parcel& d) { d.writeInterfaceToken(token); d.writeStrongBinder(nullptr); },
                   &reply),
              0);
    EXPECT_EQ(statusOf(reply).exceptionCode(), Status::EX_NULL_POINTER);
    ASSERT_EQ(send(ITest::TRANSACTION_injectLocation, [&](Parcel& d) { d.writeInterfaceToken(token); d.writeInt32(0); },
                   &reply),
              0);
    EXPECT_EQ(statusOf(reply).exceptionCode(), Status::EX_NULL_POINTER);
    // A short request fails as a transaction.
    EXPECT_EQ(send(ITest::TRANSACTION_injectSample, [&](Parcel& d) { d.writeInterfaceToken(token); d.writeByte(1); }, &reply),
              ::android::NOT_ENOUGH_DATA);
    // A code nobody defines is the platform's unknown transaction.
    EXPECT_EQ(send(0x123456, [&](Parcel& d) { d.writeInterfaceToken(token); }, &reply), ::android::UNKNOWN_TRANSACTION);
    if (service) {
        const std::vector<std::string> calls = service->calls();
        EXPECT_EQ(calls, std::vector<std::string>{"getCallback"});
    }
}

TEST_P(Connection, VersionAndHashAreAskedOnce) {
    EXPECT_EQ(proxy->getInterfaceVersion(), 2);
    EXPECT_EQ(proxy->getInterfaceVersion(), 2);
    EXPECT_EQ(proxy->getInterfaceHash(), kHash);
    EXPECT_EQ(proxy->getInterfaceHash(), kHash);
    EXPECT_EQ(tap->count(kVersionCode), 1u);
    EXPECT_EQ(tap->count(kHashCode), 1u);
    EXPECT_EQ(tap->count(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Carriers, Connection, ::testing::Values(Carrier::InProcess, Carrier::CrossProcess),
                         [](const auto& info) { return info.param == Carrier::InProcess ? "InProcess" : "CrossProcess"; });

// A node that fails every transaction until told to pass them to the stub behind it.
class Flaky : public ::android::BBinder {
public:
    explicit Flaky(const sp<IBinder>& real) : real_(real) {}
    bool up = false;

protected:
    ::android::status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        return up ? real_->transact(code, data, reply, flags) : ::android::DEAD_OBJECT;
    }

private:
    sp<IBinder> real_;
};

TEST(ProxyCaches, FailedQueriesKeepTheInitialValueAndAskAgain) {
    sp<Flaky> flaky = new Flaky(sp<IBinder>(new TestService));
    sp<Tap> tap = new Tap(::platform::ipc::localRemote(flaky));
    sp<ITest> proxy = ITest::asInterface(::android::BpBinder::create(tap));
    EXPECT_EQ(proxy->getInterfaceVersion(), -1);
    EXPECT_EQ(proxy->getInterfaceVersion(), -1);
    EXPECT_EQ(proxy->getInterfaceHash(), "-1");
    EXPECT_EQ(tap->count(kVersionCode), 2u);
    EXPECT_EQ(tap->count(kHashCode), 1u);
    flaky->up = true;
    EXPECT_EQ(proxy->getInterfaceVersion(), 2);
    EXPECT_EQ(proxy->getInterfaceHash(), kHash);
    EXPECT_EQ(proxy->getInterfaceHash(), kHash);
    EXPECT_EQ(tap->count(kVersionCode), 3u);
    EXPECT_EQ(tap->count(kHashCode), 2u);
}

TEST(ProxyCaches, RacingThreadsShareOneHashAnswer) {
    sp<Tap> tap = new Tap(::platform::ipc::localRemote(sp<TestService>(new TestService)));
    sp<ITest> proxy = ITest::asInterface(::android::BpBinder::create(tap));
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                if (proxy->getInterfaceHash() != kHash || proxy->getInterfaceVersion() != 2) ++wrong;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(tap->count(kHashCode), 1u);
    // The version is kept without a lock: racing first callers may each ask once.
    EXPECT_GE(tap->count(kVersionCode), 1u);
    EXPECT_LE(tap->count(kVersionCode), 8u);
}

TEST(AsInterface, NullLocalAndRemoteBinders) {
    EXPECT_EQ(ITest::asInterface(nullptr), nullptr);
    sp<TestService> service = new TestService;
    EXPECT_EQ(ITest::asInterface(service).get(), static_cast<ITest*>(service.get()));
    sp<IBinder> remote = ::android::BpBinder::create(::platform::ipc::localRemote(service));
    sp<ITest> proxy = ITest::asInterface(remote);
    ASSERT_NE(proxy, nullptr);
    EXPECT_NE(proxy.get(), static_cast<ITest*>(service.get()));
    EXPECT_EQ(::android::IInterface::asBinder(proxy), remote);
    // The stub is marked for use across the vendor interface before any call.
    EXPECT_EQ(::android::internal::Stability::getLevel(service.get()), ::android::internal::Stability::VINTF);
    EXPECT_EQ(service->queryLocalInterface(String16(u"vendor.host.aidltest.ITestCallback")), nullptr);
}

TEST(TraceSections, NamedPerMethodAndSideUnderTheAidlTag) {
    sp<TestService> service = new TestService;
    sp<ITest> proxy = ITest::asInterface(::android::BpBinder::create(::platform::ipc::localRemote(service)));
    ::platform::log::Capture capture;
    ::platform::log::set_enabled_trace_tags(::android::binder::kTraceTagAidl);
    ASSERT_TRUE(proxy->injectCause(1).isOk());
    ::platform::log::set_enabled_trace_tags(0);
    ASSERT_TRUE(proxy->injectCause(2).isOk());
    const auto traces = capture.traces();
    ASSERT_EQ(traces.size(), 4u);
    EXPECT_TRUE(traces[0].begin);
    EXPECT_EQ(traces[0].name, "AIDL::cpp::ITest::injectCause::cppClient");
    EXPECT_TRUE(traces[1].begin);
    EXPECT_EQ(traces[1].name, "AIDL::cpp::ITest::injectCause::cppServer");
    EXPECT_FALSE(traces[2].begin);
    EXPECT_FALSE(traces[3].begin);
}

TEST(ServiceManager, NamesSplitAtTheLastSlash) {
    sp<TestService> service = new TestService;
    ASSERT_EQ(::android::defaultServiceManager()->addService(String16("a.b/c.IFoo/inst"), service), 0);
    ::platform::ipc::BinderRef ref;
    ASSERT_EQ(::platform::ipc::registryGet("a.b/c.IFoo", "inst", &ref), 0);
    EXPECT_EQ(ref.node.get(), static_cast<::platform::ipc::Node*>(service.get()));
    EXPECT_EQ(::android::defaultServiceManager()->checkService(String16("a.b/c.IFoo/inst")).get(),
              static_cast<IBinder*>(service.get()));
    EXPECT_EQ(::android::defaultServiceManager()->checkService(String16("a.b/c.IFoo/other")), nullptr);
    EXPECT_EQ(::android::defaultServiceManager()->addService(String16("a.IBar/x"), nullptr), ::android::UNEXPECTED_NULL);
}

// The same names served by version 1, which lacks lateAddition.
class OlderService : public ::testing::Test {
protected:
    void SetUp() override {
        processes = std::make_unique<ServiceProcesses>(AIDLTEST_V1_SERVICE_PATH, kInstances);
        ASSERT_TRUE(processes->ok());
        tap = new Tap(registeredRemote());
        proxy = ITest::asInterface(::android::BpBinder::create(tap));
    }
    std::unique_ptr<ServiceProcesses> processes;
    sp<Tap> tap;
    sp<ITest> proxy;
};

TEST_F(OlderService, UnknownMethodFallsBackToTheDefaultImplementation) {
    EXPECT_EQ(proxy->getInterfaceVersion(), 1);
    // A newer writer's location reaches the older reader, which skips the member it lacks.
    EXPECT_TRUE(proxy->injectLocation(location()).isOk());

    EXPECT_EQ(proxy->lateAddition(5).transactionError(), ::android::UNKNOWN_TRANSACTION);
    sp<TestService> fallback = new TestService;
    EXPECT_FALSE(ITest::setDefaultImpl(nullptr));
    ASSERT_TRUE(ITest::setDefaultImpl(fallback));
    EXPECT_TRUE(proxy->lateAddition(6).isOk());
    // Null does not clear it.
    EXPECT_FALSE(ITest::setDefaultImpl(nullptr));
    EXPECT_TRUE(proxy->lateAddition(7).isOk());
    EXPECT_EQ(fallback->calls(), (std::vector<std::string>{"lateAddition 6", "lateAddition 7"}));
    EXPECT_EQ(ITest::getDefaultImpl(), fallback);
    // A second one replaces the first.
    sp<TestService> second = new TestService;
    ASSERT_TRUE(ITest::setDefaultImpl(second));
    EXPECT_TRUE(proxy->lateAddition(8).isOk());
    EXPECT_EQ(second->calls(), std::vector<std::string>{"lateAddition 8"});
    EXPECT_EQ(tap->count(ITest::TRANSACTION_lateAddition), 4u);
}

class Obituary : public IBinder::DeathRecipient {
public:
    void binderDied(const ::android::wp<IBinder>&) override {
        std::lock_guard<std::mutex> lock(mutex);
        died = true;
        cv.notify_all();
    }
    bool waitForDeath() {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(5), [this] { return died; });
    }
    std::mutex mutex;
    std::condition_variable cv;
    bool died = false;
};

TEST(DeathLink, FiresWhenTheServiceProcessIsKilled) {
    ServiceProcesses processes(AIDLTEST_SERVICE_PATH, kInstances);
    ASSERT_TRUE(processes.ok());
    sp<IBinder> binder = ::android::defaultServiceManager()->waitForService(String16(kServiceName));
    ASSERT_NE(binder, nullptr);
    EXPECT_EQ(binder->getInterfaceDescriptor(), String16(u"vendor.host.aidltest.ITest"));
    sp<Obituary> obituary = new Obituary;
    ASSERT_EQ(binder->linkToDeath(obituary), 0);
    EXPECT_TRUE(binder->isBinderAlive());
    processes.killService();
    EXPECT_TRUE(obituary->waitForDeath());
    EXPECT_FALSE(binder->isBinderAlive());
    int32_t sum;
    EXPECT_FALSE(ITest::asInterface(binder)->add(1, String16(), &sum).isOk());
}

// A service that calls back a client whose process never answers waits for it no longer than
// its deadline for outgoing calls (the call fails as with a dead peer), and serves others on
// its one thread meanwhile.
TEST(CallbackPeer, NeverAnsweringCallbackCostsThePingOnlyTheDeadline) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kDeadline = std::chrono::seconds(2);  // a serving thread's outgoing calls
    ::platform::hidl::testing::ClientProcess bad([&] {
        sp<ITest> test = ITest::asInterface(::android::defaultServiceManager()->waitForService(String16(kServiceName)));
        // No thread serves this process: the callback is never answered.
        if (!test || !test->setCallback(new TestCallback).isOk()) return 3;
        int bounded = 0;
        for (int i = 0; i < 3; ++i) {
            const auto start = Clock::now();
            const bool ok = test->ping().isOk();
            const auto took = Clock::now() - start;
            bounded += !ok && took >= kDeadline && took < std::chrono::seconds(60);
        }
        return bounded == 3 ? 0 : 1;
    });
    ServiceProcesses processes(AIDLTEST_SERVICE_PATH, kInstances);
    ASSERT_TRUE(processes.ok());
    sp<ITest> test = ITest::asInterface(::android::defaultServiceManager()->waitForService(String16(kServiceName)));
    ASSERT_NE(test, nullptr);
    auto call = [&] {
        int32_t sum = 0;
        const auto start = Clock::now();
        EXPECT_TRUE(test->add(1, String16(u"ab"), &sum).isOk());
        EXPECT_EQ(sum, 3);
        return Clock::now() - start;
    };
    EXPECT_LT(call(), std::chrono::seconds(1));
    ASSERT_TRUE(bad.start());
    const int during = bad.whileRunning([&](int n) { EXPECT_LT(call(), kDeadline + std::chrono::seconds(1)) << "call " << n; });
    EXPECT_EQ(bad.status(), 0) << "each ping fails after the deadline";
    EXPECT_GT(during, 1);
    for (int i = 0; i < 20; ++i) EXPECT_LT(call(), std::chrono::seconds(1)) << "after, call " << i;
}

}  // namespace
}  // namespace aidltest

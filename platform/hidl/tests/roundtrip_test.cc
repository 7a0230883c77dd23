// The test package served in-process (direct dispatch into the stub) and from a service
// process through the service manager: every method shape and the base operations.

#include <gtest/gtest.h>
#include <hidl/HidlAshmem.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/testing/service_processes.h>
#include <platform/ipc/node.h>
#include <vendor/host/hidltest/1.0/BpHwTest.h>
#include <vendor/host/hidltest/1.1/BpHwTest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "test_service.h"

namespace hidltest {
namespace {

using ::android::sp;
using ::android::hardware::hidl_array;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::IBinder;
using ::android::hardware::Parcel;
using ::platform::hidl::testing::ServiceProcesses;

// How a call reaches the service: through a proxy onto a stub in this process, or through the
// service manager to a separate one.
enum class Carrier { InProcess, CrossProcess };

// What the test service registers once it runs.
const std::vector<::platform::hidl::testing::Instance> kServiceInstances{{V1_0::ITest::descriptor}};

struct Callback : public ITestCallback {
    ::android::hardware::Return<int32_t> onEvent(uint32_t code, const hidl_string& text) override {
        // The sum depends on both arguments, so a lost code or a truncated text changes the
        // answer: code 7 with "hello" gives 12.
        return static_cast<int32_t>(code + text.size());
    }
};

// Every TEST_P below runs once per Carrier against the same expectations. Tests may look inside
// the implementation only when `service` is set, which is the in-process case.
class RoundTrip : public ::testing::TestWithParam<Carrier> {
protected:
    void SetUp() override {
        if (GetParam() == Carrier::InProcess) {
            service = new TestService;
            proxy = inProcessProxy(service);
            ASSERT_NE(proxy, nullptr);
        } else {
            processes = std::make_unique<ServiceProcesses>(HIDLTEST_SERVICE_PATH, kServiceInstances);
            ASSERT_TRUE(processes->ok());
            proxy = V1_0::ITest::getService("default");
            ASSERT_NE(proxy, nullptr);
            // Shows that the lookup gave a real proxy and not a local object. The tests that cast
            // proxy to BpHwTest rely on this.
            ASSERT_TRUE(proxy->isRemote());
        }
    }

    // Members are destroyed in reverse order, so the proxy is released before the service process
    // it talks to is killed.
    std::unique_ptr<ServiceProcesses> processes;
    sp<TestService> service;  // in-process only
    sp<V1_0::ITest> proxy;
};

TEST_P(RoundTrip, MethodWithoutResult) {
    ASSERT_TRUE(proxy->reset().isOk());
    // The counter lives in the service object, which this process cannot read when the service
    // runs elsewhere; there a successful status has to suffice.
    if (service) {
        EXPECT_EQ(service->resets, 1);
    }
}

TEST_P(RoundTrip, MethodWithOneScalarResult) {
    ::android::hardware::Return<int32_t> sum = proxy->add(2, 40);
    // The status is tested before the value is read, because converting a failed Return to its
    // value ends the process.
    ASSERT_TRUE(sum.isOk());
    EXPECT_EQ(static_cast<int32_t>(sum), 42);
    ::android::hardware::Return<V1_0::Mode> mode = proxy->getMode();
    ASSERT_TRUE(mode.isOk());
    EXPECT_EQ(static_cast<V1_0::Mode>(mode), V1_0::Mode::AUTO);
}

// Four threads share one proxy. Thread t expects t * 1000 + i with i below 50, so the ranges of
// two threads never overlap: thread 2 expects 2000 to 2049, and an answer meant for thread 1 would
// be counted as wrong.
TEST_P(RoundTrip, ConcurrentCallersEachGetTheirOwnAnswers) {
    std::vector<std::thread> callers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while earlier threads still run; the
        // other captures outlive the threads, which are joined below.
        callers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                ::android::hardware::Return<int32_t> sum = proxy->add(t * 1000, i);
                if (!sum.isOk() || static_cast<int32_t>(sum) != t * 1000 + i) ++wrong;
            }
        });
    }
    for (auto& c : callers) c.join();
    EXPECT_EQ(wrong, 0);
}

TEST_P(RoundTrip, CallbackWithStructsAndVectorsOfStrings) {
    V1_0::Record r;
    r.id = 0xA5A5;
    r.flag = true;
    r.mode = V1_0::Mode::ON;
    r.weight = 2.5;
    r.name = "record";
    // The empty string between two filled ones, and the default Pair further down, check that
    // empty strings and vectors keep their place among filled neighbours.
    r.tags = {"a", "", "ccc"};
    V1_0::Pair p1;
    p1.key = "k";
    p1.value = {1, 2, 3};
    r.pairs = {p1, V1_0::Pair()};
    r.raw = hidl_array<uint8_t, 4>{{9, 8, 7, 6}};
    int calls = 0;
    // The lambda may capture locals by reference because the result callback runs before
    // echoRecord returns. Counting the calls catches both a skipped and a repeated callback, which
    // the comparisons inside would not show.
    auto ret = proxy->echoRecord(r, [&](const V1_0::Record& out, const hidl_vec<hidl_string>& names) {
        ++calls;
        EXPECT_EQ(out, r);
        EXPECT_EQ(names, r.tags);
    });
    ASSERT_TRUE(ret.isOk());
    EXPECT_EQ(calls, 1);
}

TEST_P(RoundTrip, SafeUnionEachMember) {
    // Each setter also selects its member as the active one, so the four cases cover four
    // different discriminators. The comparison with c fails if either the selection or the value
    // changes on the way.
    std::vector<V1_0::Choice> cases(4);
    cases[0].number(7);
    cases[1].text("text");
    cases[2].list(hidl_vec<hidl_string>{"x", "yy"});
    cases[3].wide(-5);
    for (const auto& c : cases) {
        bool called = false;
        auto ret = proxy->echoChoice(c, [&](const V1_0::Choice& out) {
            called = true;
            EXPECT_EQ(out, c);
        });
        ASSERT_TRUE(ret.isOk());
        EXPECT_TRUE(called);
    }
}

TEST_P(RoundTrip, SharedMemoryAndHandlePassTheirDescriptors) {
    V1_0::Tagged t;
    t.choice.text("mem");
    t.blob = ::android::hardware::allocateAshmem(64);
    ASSERT_TRUE(t.blob.valid());
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Two descriptors and one integer: data holds the descriptors first, so the pipe ends take
    // slots 0 and 1 and the plain integer slot 2.
    native_handle_t* h = native_handle_create(2, 1);
    h->data[0] = fds[0];
    h->data[1] = fds[1];
    h->data[2] = 77;
    // The true hands ownership of h to t.fd, which closes both pipe ends and frees the handle, so
    // the test must not close them itself.
    t.fd.setTo(h, true);
    uint64_t size = 0;
    uint32_t count = 0;
    ASSERT_TRUE(proxy->echoTagged(t, [&](uint64_t s, uint32_t c) { size = s, count = c; }).isOk());
    EXPECT_EQ(size, 64u);
    // The service reports numFds, so the integer in slot 2 is not counted and the answer is 2, not
    // 3.
    EXPECT_EQ(count, 2u);
    ::android::hardware::MappedMemory map(t.blob);
    ASSERT_NE(map.data(), nullptr);
    // The service wrote these four bytes through its own mapping. Finding them through a mapping
    // made here shows that both sides hold the same region.
    EXPECT_EQ(std::memcmp(map.data(), "seen", 4), 0);
    // A size larger than the region is not mapped.
    ::android::hardware::hidl_memory oversized("ashmem", ::android::hardware::hidl_handle(t.blob.handle()), 4096);
    EXPECT_EQ(::android::hardware::MappedMemory(oversized).data(), nullptr);
}

TEST_P(RoundTrip, QueueDescriptorBringsGrantorsAndHandle) {
    bool called = false;
    ASSERT_TRUE(proxy->getQueue([&](const ::android::hardware::MQDescriptorSync<uint8_t>& q) {
        called = true;
        // An ASSERT inside the lambda leaves just the lambda, and the test goes on. The called
        // flag is checked afterwards so that a callback that never ran cannot pass unnoticed.
        ASSERT_EQ(q.grantors().size(), 2u);
        // The second grantor starts where the first, 8 bytes long from offset 0, ends.
        EXPECT_EQ(q.grantors()[1].offset, 8u);
        EXPECT_EQ(q.grantors()[1].extent, 64u);
        EXPECT_EQ(q.getQuantum(), 1u);
        ASSERT_NE(q.handle(), nullptr);
        EXPECT_EQ(q.handle()->numFds, 1);
        // The descriptor may have another number on arrival, so the test checks that it is valid
        // and not which number it is.
        EXPECT_GE(q.handle()->data[0], 0);
    }).isOk());
    EXPECT_TRUE(called);
}

// setCallback is a nested call: the service calls onEvent on the object it was handed before it
// answers, so this process has to serve a call while its own is still pending.
TEST_P(RoundTrip, InterfaceArgumentsTravelBothWays) {
    sp<ITestCallback> cb = new Callback;
    ::android::hardware::Return<int32_t> ack = proxy->setCallback(cb);
    ASSERT_TRUE(ack.isOk());
    EXPECT_EQ(static_cast<int32_t>(ack), 7 + 5);  // the service called back onEvent(7, "hello")
    sp<ITestCallback> back;
    ASSERT_TRUE(proxy->getCallback([&](const sp<ITestCallback>& c) { back = c; }).isOk());
    EXPECT_EQ(back, cb);  // our own object comes home as itself
    // Null is a legal argument and makes the service drop its stored reference to cb. The service
    // answers -1 for it, but the call itself succeeds.
    ASSERT_TRUE(proxy->setCallback(nullptr).isOk());
}

TEST_P(RoundTrip, BaseOperationsAnswerThroughTheBaseStub) {
    hidl_vec<hidl_string> chain;
    ASSERT_TRUE(proxy->interfaceChain([&](const hidl_vec<hidl_string>& c) { chain = c; }).isOk());
    // The proxy is typed as 1.0, yet the chain describes the object behind it, from the most
    // derived interface down to the base.
    EXPECT_EQ(chain, (hidl_vec<hidl_string>{"vendor.host.hidltest@1.1::ITest", "vendor.host.hidltest@1.0::ITest",
                                            "android.hidl.base@1.0::IBase"}));
    hidl_string descriptor;
    ASSERT_TRUE(proxy->interfaceDescriptor([&](const hidl_string& d) { descriptor = d; }).isOk());
    EXPECT_EQ(descriptor, "vendor.host.hidltest@1.1::ITest");
    hidl_vec<hidl_array<uint8_t, 32>> hashes;
    ASSERT_TRUE(proxy->getHashChain([&](const auto& h) { hashes = h; }).isOk());
    // The hashes follow the order of the interface chain, one for each of its three entries, so
    // the base interface's hash comes last.
    ASSERT_EQ(hashes.size(), 3u);
    EXPECT_EQ(hashes[0], (hidl_array<uint8_t, 32>{}));
    EXPECT_EQ(hashes[1][0], 0x01);
    EXPECT_EQ(hashes[2], ::android::hidl::base::V1_0::kIBaseHash);
    ASSERT_TRUE(proxy->ping().isOk());
    ::android::hidl::base::V1_0::DebugInfo info;
    ASSERT_TRUE(proxy->getDebugInfo([&](const auto& i) { info = i; }).isOk());
    EXPECT_GT(info.pid, 0);
    EXPECT_EQ(info.arch, ::android::hidl::base::V1_0::DebugInfo::Architecture::IS_32BIT);
}

TEST_P(RoundTrip, DerivedInterfaceKeepsParentCodes) {
    // The cast succeeds because the remote object's chain names 1.1, although the proxy was
    // obtained as 1.0.
    sp<V1_1::ITest> derived = V1_1::ITest::castFrom(proxy);
    ASSERT_NE(derived, nullptr);
    ::android::hardware::Return<uint32_t> minor = derived->version();
    ASSERT_TRUE(minor.isOk());
    EXPECT_EQ(static_cast<uint32_t>(minor), 1u);
    ::android::hardware::Return<int32_t> sum = derived->add(1, 2);  // code 2 of 1.0 through 1.1
    ASSERT_TRUE(sum.isOk());
    EXPECT_EQ(static_cast<int32_t>(sum), 3);
}

TEST_P(RoundTrip, CodesOutsideTheMethodsReachTheBaseStub) {
    // The static_cast down to BpHwTest is unchecked. It holds because both branches of SetUp leave
    // a proxy here and never the implementation itself.
    sp<IBinder> binder = ::android::hardware::IInterface::asBinder(
        static_cast<::android::hardware::IInterface*>(static_cast<V1_0::BpHwTest*>(proxy.get())));
    // Method codes run from 1 to 11, so 0 and 12 are the nearest values on either side of the
    // valid range.
    for (uint32_t code : {0u, 12u}) {  // 1.1 has 11 methods
        Parcel data, reply;
        data.writeInterfaceToken("vendor.host.hidltest@1.0::ITest");
        EXPECT_EQ(binder->transact(code, data, &reply), ::android::UNKNOWN_TRANSACTION) << code;
    }
}

TEST_P(RoundTrip, WrongTokenIsRefusedWithBadType) {
    sp<IBinder> binder = ::android::hardware::IInterface::asBinder(
        static_cast<::android::hardware::IInterface*>(static_cast<V1_0::BpHwTest*>(proxy.get())));
    Parcel data, reply;
    // The method code is valid and the token alone is wrong, so the refusal can come from nothing
    // but the token check.
    data.writeInterfaceToken("vendor.host.hidltest@1.0::INotTest");
    EXPECT_EQ(binder->transact(1 /* reset */, data, &reply), ::android::BAD_TYPE);
    if (service) {
        // The check comes before dispatch: had reset run in spite of the refusal, the counter
        // would be 1.
        EXPECT_EQ(service->resets, 0);
    }
    EXPECT_TRUE(proxy->ping().isOk());  // still serving
}

INSTANTIATE_TEST_SUITE_P(Carriers, RoundTrip, ::testing::Values(Carrier::InProcess, Carrier::CrossProcess),
                         [](const auto& info) {
                             // The names become the suffix of each test, so a failure tells which
                             // carrier it belongs to.
                             return info.param == Carrier::InProcess ? "InProcess" : "CrossProcess";
                         });

// Records death notices. serviceDied arrives on a thread other than the test's, so deaths and
// cookie are read and written under mutex, and changed wakes a waiting test.
struct Obituary : public ::android::hardware::hidl_death_recipient {
    void serviceDied(uint64_t c, const ::android::wp<::android::hidl::base::V1_0::IBase>&) override {
        std::lock_guard<std::mutex> lock(mutex);
        cookie = c;
        ++deaths;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    int deaths = 0;
    uint64_t cookie = 0;
};

// Tests here need a service they can kill, so it runs as a separate process whatever the carrier
// tests do.
class DeathLink : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(processes.ok());
        proxy = V1_0::ITest::getService("default");
        ASSERT_NE(proxy, nullptr);
    }
    // Kills the service and waits for the obituary; the cookie it carried.
    uint64_t killAndWait() {
        processes.killService();
        std::unique_lock<std::mutex> lock(obituary->mutex);
        // The predicate is checked before the first wait, so a notice that came before the lock
        // was taken is not missed.
        EXPECT_TRUE(obituary->changed.wait_for(lock, std::chrono::seconds(5), [&] { return obituary->deaths > 0; }));
        EXPECT_EQ(obituary->deaths, 1);
        return obituary->cookie;
    }
    // Built before SetUp runs and declared before proxy, so the proxy is destroyed first.
    ServiceProcesses processes{HIDLTEST_SERVICE_PATH, kServiceInstances};
    sp<V1_0::ITest> proxy;
    sp<Obituary> obituary = new Obituary;
};

TEST_F(DeathLink, FiresWhenTheServiceProcessIsKilled) {
    ASSERT_TRUE(static_cast<bool>(proxy->linkToDeath(obituary, 42)));
    EXPECT_EQ(killAndWait(), 42u);
    EXPECT_FALSE(proxy->ping().isOk());
    // The service manager forgets the dead process's registration too.
    bool forgotten = false;
    // The manager learns of the death on its own schedule, so the lookup is repeated for about two
    // seconds. tryGetService suits this because it returns null at once instead of waiting for a
    // service.
    for (int i = 0; i < 200 && !forgotten; ++i) {
        forgotten = V1_0::ITest::tryGetService("default") == nullptr;
        if (!forgotten) usleep(10 * 1000);
    }
    EXPECT_TRUE(forgotten);
}

// The same recipient is linked twice and unlinkToDeath takes no cookie, so the order of linking
// decides which link goes. Cookie 1 must survive, and killAndWait also checks that a single notice
// arrives.
TEST_F(DeathLink, UnlinkRemovesNewestLinkFirst) {
    ASSERT_TRUE(static_cast<bool>(proxy->linkToDeath(obituary, 1)));
    ASSERT_TRUE(static_cast<bool>(proxy->linkToDeath(obituary, 2)));
    EXPECT_TRUE(static_cast<bool>(proxy->unlinkToDeath(obituary)));
    EXPECT_EQ(killAndWait(), 1u);  // the older link remained
}

TEST_F(DeathLink, ServiceBreakingTheCallbackRuleEnds) {
    ASSERT_TRUE(static_cast<bool>(proxy->linkToDeath(obituary, 5)));
    V1_0::Pair p;
    p.key = kCallTwice;
    // The service process keeps breakRulesOnRequest at its default of true, so this key makes it
    // call the result callback twice. The outcome here is a race: the first answer may arrive, or
    // the death may be seen first.
    auto ret = proxy->echoPairs({p}, [](const auto&) {});
    // The first result reached us before the second call ended the service process.
    EXPECT_TRUE(ret.isOk() || ret.isDeadObject());
    // No kill is sent in this test, so a notice can come only from the service ending by itself.
    std::unique_lock<std::mutex> lock(obituary->mutex);
    EXPECT_TRUE(obituary->changed.wait_for(lock, std::chrono::seconds(5), [&] { return obituary->deaths > 0; }));
}

// A local object has no separate process that could die, so the answer depends just on whether a
// recipient was given.
TEST(LocalDeathLink, AnswersByRecipientOnly) {
    sp<V1_0::ITest> local = new TestService;
    EXPECT_FALSE(static_cast<bool>(local->linkToDeath(nullptr, 0)));
    EXPECT_TRUE(static_cast<bool>(local->linkToDeath(new Obituary, 0)));
    EXPECT_FALSE(static_cast<bool>(local->unlinkToDeath(nullptr)));
}

}  // namespace
}  // namespace hidltest

// The rules that end a server or refuse a call: the exactly-once result callback, unchecked
// and failed returns, the pass-through one-way limit, unexpected nulls; and registration,
// lookup, pass-through wrapping and trace sections in one process.

#include <cutils/trace.h>
#include <gtest/gtest.h>
#include <hidl/HidlPassthroughSupport.h>
#include <hidl/HidlTransportSupport.h>
#include <platform/ipc/node.h>
#include <platform/log_capture.h>
#include <vendor/host/hidltest/1.0/BpHwTest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "test_service.h"

namespace hidltest {
namespace {

using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::IBinder;
using ::android::hardware::Parcel;
using ::android::hardware::Return;
using ::android::hardware::Status;

// One pair is enough, since TestService::echoPairs looks for the rule-breaking keys in the first
// pair alone.
hidl_vec<V1_0::Pair> pairsKeyed(const char* key) {
    V1_0::Pair p;
    p.key = key;
    return {p};
}

class CallbackRule : public ::testing::Test {
protected:
    // The threadsafe style runs the test binary afresh for each death statement instead of only
    // forking, which matters because a fork copies just the calling thread and could leave locks
    // held.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Proxy and service share a process, so ending the server ends the child that EXPECT_DEATH
// started. Both are created inside the statement so that they exist in that child, while the test
// process itself goes on.
TEST_F(CallbackRule, CallbackNeverCalledEndsTheServer) {
    EXPECT_DEATH(
        {
            sp<V1_0::ITest> proxy = inProcessProxy(new TestService);
            proxy->echoPairs(pairsKeyed(kNeverCall), [](const auto&) {}).isOk();
        },
        "echoPairs: _hidl_cb not called, but must be called once\\.");
}

// The first callback is accepted, and the second ends the process before echoPairs can return.
TEST_F(CallbackRule, CallbackCalledTwiceEndsTheServer) {
    EXPECT_DEATH(
        {
            sp<V1_0::ITest> proxy = inProcessProxy(new TestService);
            proxy->echoPairs(pairsKeyed(kCallTwice), [](const auto&) {}).isOk();
        },
        "echoPairs: _hidl_cb called a second time, but must be called once\\.");
}

TEST_F(CallbackRule, FailedReturnNotCheckedEndsTheProcess) {
    // Nothing reads r, so its destructor at the closing brace is what ends the process.
    EXPECT_DEATH({ Return<void> r(Status::fromExceptionCode(Status::EX_ILLEGAL_ARGUMENT)); },
                 "Failed HIDL return status not checked");
    // Here the process ends earlier, at the conversion to int32_t: a failed Return has no value to
    // give.
    EXPECT_DEATH(
        {
            Return<int32_t> r(Status::fromStatusT(::android::DEAD_OBJECT));
            int32_t v = r;
            (void)v;
        },
        "Attempted to retrieve value from failed HIDL call");
}

// The first task occupies the worker, 3000 more fill the queue, and the next is refused. That
// makes 3001 accepted tasks out of 3002 calls, which is the count expected at the end.
TEST(Passthrough, OnewayQueueRefusesThe3001stPendingTask) {
    sp<TestService> impl = new TestService;
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, release = false;
    impl->onSysprops = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        // The first task alone blocks here; later ones find entered already true and pass straight
        // through. The wait gives up the mutex, so the test can take it to set release.
        if (!entered) {
            entered = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        }
    };
    sp<::android::hidl::base::V1_0::IBase> bs = ::android::hardware::details::wrapPassthrough(impl);
    ASSERT_NE(bs, nullptr);
    EXPECT_FALSE(bs->isRemote());
    ASSERT_TRUE(bs->notifySyspropsChanged().isOk());  // taken by the worker, which then waits
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The loop below must not start before the worker has taken the first task. While that
        // task was still queued it would use up one of the 3000 places, and the last call of the
        // loop would be refused.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return entered; }));
    }
    for (int i = 0; i < 3000; ++i) ASSERT_TRUE(bs->notifySyspropsChanged().isOk()) << i;
    Return<void> refused = bs->notifySyspropsChanged();
    ASSERT_FALSE(refused.isOk());
    EXPECT_EQ(refused.getStatus().exceptionCode(), -129);
    EXPECT_EQ(refused.getStatus().exceptionMessage(), "Passthrough oneway function queue exceeds maximum size.");
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        // Changing release under the mutex and then notifying ensures the worker either sees the
        // new value or is woken for it.
        changed.notify_all();
    }
    // The worker drains the queue on its own thread, so the test polls for up to about five
    // seconds. A count above 3001 would mean that the refused task ran after all.
    for (int i = 0; i < 500 && impl->syspropsChanged < 3001; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(impl->syspropsChanged, 3001);
}

TEST(Passthrough, ForwardsCallsAndResults) {
    sp<TestService> impl = new TestService;
    sp<V1_1::ITest> bs = V1_1::ITest::castFrom(::android::hardware::details::wrapPassthrough(impl));
    ASSERT_NE(bs, nullptr);
    // A different address shows that the calls below go through the wrapper and not straight to
    // impl.
    EXPECT_NE(bs.get(), impl.get());
    EXPECT_EQ(static_cast<int32_t>(bs->add(20, 22)), 42);
    EXPECT_EQ(static_cast<uint32_t>(bs->version()), 1u);
    hidl_string descriptor;
    ASSERT_TRUE(bs->interfaceDescriptor([&](const hidl_string& d) { descriptor = d; }).isOk());
    EXPECT_EQ(descriptor, "vendor.host.hidltest@1.1::ITest");
    // Local interface objects cross as pass-through wrappers, both ways.
    struct Callback : public ITestCallback {
        Return<int32_t> onEvent(uint32_t code, const hidl_string&) override { return static_cast<int32_t>(code); }
    };
    sp<ITestCallback> cb = new Callback;
    // This callback returns the code alone, so the answer is the 7 that TestService::setCallback
    // passes to onEvent.
    EXPECT_EQ(static_cast<int32_t>(bs->setCallback(cb)), 7);
    EXPECT_NE(impl->callback.get(), cb.get());
    sp<ITestCallback> back;
    ASSERT_TRUE(bs->getCallback([&](const sp<ITestCallback>& c) { back = c; }).isOk());
    ASSERT_NE(back, nullptr);
    // What comes back is judged by its behaviour and not compared with cb: a call through it must
    // still reach the original callback.
    EXPECT_EQ(static_cast<int32_t>(back->onEvent(3, "")), 3);
}

TEST(Tracing, SectionNamesOfEachSide) {
    sp<TestService> impl = new TestService;
    sp<V1_0::ITest> proxy = inProcessProxy(impl);
    sp<V1_0::ITest> bs = V1_0::ITest::castFrom(::android::hardware::details::wrapPassthrough(impl));
    platform::log::Capture capture;
    platform::log::set_enabled_trace_tags(ATRACE_TAG_HAL);
    // Client and server share this process, so one call through the proxy records both sections,
    // the client's first because it encloses the server's. The direct call through bs then adds a
    // single pass-through section.
    ASSERT_TRUE(proxy->reset().isOk());
    ASSERT_TRUE(bs->reset().isOk());
    platform::log::set_enabled_trace_tags(0);
    std::vector<std::string> begun;
    // Ends of sections are recorded too, so the list keeps beginnings only, in the order in which
    // they occurred.
    for (const auto& t : capture.traces())
        if (t.begin) begun.push_back(t.name);
    EXPECT_EQ(begun, (std::vector<std::string>{"HIDL::ITest::reset::client", "HIDL::ITest::reset::server",
                                               "HIDL::ITest::reset::passthrough"}));
}

TEST(Dispatch, UnexpectedNullArgumentAnswersNullPointerException) {
    sp<TestService> impl = new TestService;
    // The test writes the parcel by hand instead of using the generated proxy, which would send
    // the text buffer along.
    sp<IBinder> stub = ::android::hardware::getOrCreateCachedBinder(impl.get());
    // echoChoice with a text member whose text buffer is missing (null)
    V1_0::Choice c;
    c.text("abc");
    Parcel data, reply;
    data.writeInterfaceToken("vendor.host.hidltest@1.0::ITest");
    size_t handle, child;
    ASSERT_EQ(data.writeBuffer(&c, sizeof(c), &handle), ::android::OK);
    // The length 4 covers the three characters of "abc" and the terminator, and the buffer is
    // attached at offset 8 inside the parent just written.
    ASSERT_EQ(data.writeEmbeddedBuffer(nullptr, 4, &child, handle, 8), ::android::OK);
    sp<IBinder> remote = ::android::hardware::BpHwBinder::forRemote(platform::ipc::localRemote(stub->localBinder()));
    // The transaction as a whole succeeds. The refusal travels in the reply as a status, which has
    // to be read before the exception shows.
    ASSERT_EQ(remote->transact(5 /* echoChoice */, data, &reply), ::android::OK);
    Status status;
    ASSERT_EQ(readFromParcel(&status, reply), ::android::OK);
    EXPECT_EQ(status.exceptionCode(), Status::EX_NULL_POINTER);
}

// Joins the three arguments into one string so that a single comparison covers them. There is no
// lock: the test reads `seen` right after registering, and so counts on the notice having been
// delivered by then.
struct Notification : public ::android::hidl::manager::V1_0::IServiceNotification {
    Return<void> onRegistration(const hidl_string& fqName, const hidl_string& name, bool preexisting) override {
        seen = std::string(fqName) + "/" + std::string(name) + (preexisting ? " preexisting" : "");
        return ::android::hardware::Void();
    }
    std::string seen;
};

TEST(ServiceRegistry, RegisterLookUpAndNotifyInOneProcess) {
    sp<TestService> impl = new TestService;
    // Registration comes before the watch, which is why the notice below carries the preexisting
    // mark.
    ASSERT_EQ(impl->registerAsService("local"), ::android::OK);
    sp<V1_0::ITest> found = V1_0::ITest::getService("local");
    EXPECT_EQ(found.get(), static_cast<V1_0::ITest*>(impl.get()));  // a local service is itself
    sp<V1_0::ITest> stub = V1_0::ITest::getService("local", true /* getStub */);
    ASSERT_NE(stub, nullptr);
    EXPECT_NE(stub.get(), static_cast<V1_0::ITest*>(impl.get()));  // its pass-through wrapper
    EXPECT_EQ(V1_0::ITest::tryGetService("absent"), nullptr);
    sp<Notification> n = new Notification;
    ASSERT_TRUE(V1_0::ITest::registerForNotifications("local", n));
    EXPECT_EQ(n->seen, "vendor.host.hidltest@1.0::ITest/local preexisting");
}

}  // namespace
}  // namespace hidltest

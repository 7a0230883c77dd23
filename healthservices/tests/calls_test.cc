// Every method of both interfaces between an NDK client and the test server, in process and
// across processes: the client calls each IHealthServices method with the sample values (the
// server compares every argument and answers samples the client compares), registers its
// listener, and a flush makes the server deliver every callback method to it. Taps on both
// directions show the library's flags word on every transaction.

#include <android/binder_libbinder.h>
#include <android/binder_process.h>
#include <binder/Binder.h>
#include <binder/BpBinder.h>
#include <binder/IServiceManager.h>
#include <gtest/gtest.h>
#include <hidl/testing/service_processes.h>
#include <hidl/testing/tap.h>

#include <memory>

#include "health_test_service.h"

namespace healthtest {
namespace {

using ::android::IBinder;
using ::android::sp;
using ::platform::hidl::testing::ServiceProcesses;
using ::platform::hidl::testing::Tap;

constexpr uint32_t kFlags = 0x10000000;
constexpr char kHash[] = "2065265eb5aae57762d309a0da5c65d6bc96fe5c";

enum class Carrier { InProcess, CrossProcess };

// The server-to-client tap: it stands in front of the client's callback object in the
// client's own process, keeps the code and flags of each transaction and passes it on.
class CallbackTap : public ::android::BBinder {
public:
    explicit CallbackTap(const sp<IBinder>& real) : real_(real) {}
    const ::android::String16& getInterfaceDescriptor() const override { return real_->getInterfaceDescriptor(); }
    std::vector<std::pair<uint32_t, uint32_t>> seen() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

protected:
    ::android::status_t onTransact(uint32_t code, const ::android::Parcel& data, ::android::Parcel* reply,
                                   uint32_t flags) override {
        if (code == INTERFACE_TRANSACTION) return BBinder::onTransact(code, data, reply, flags);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.emplace_back(code, flags);
        }
        return real_->transact(code, data, reply, flags);
    }

private:
    sp<IBinder> real_;
    mutable std::mutex mutex_;
    std::vector<std::pair<uint32_t, uint32_t>> seen_;
};

class Calls : public ::testing::TestWithParam<Carrier> {
protected:
    void SetUp() override {
        sp<::platform::ipc::Remote> remote;
        if (GetParam() == Carrier::InProcess) {
            service = ::ndk::SharedRefBase::make<TestHealthServices>();
            sp<IBinder> local = AIBinder_toPlatformBinder(service->asBinder().get());
            remote = ::platform::ipc::localRemote(sp<::platform::ipc::Node>(local->localBinder()));
        } else {
            processes = std::make_unique<ServiceProcesses>(
                HEALTH_SERVICE_PATH, std::vector<::platform::hidl::testing::Instance>{{hs::IHealthServices::descriptor}});
            ASSERT_TRUE(processes->ok());
            // The server's callbacks reach this process's listener on its pool.
            ABinderProcess_startThreadPool();
            sp<IBinder> binder = ::android::defaultServiceManager()->waitForService(::android::String16(kServiceName));
            ASSERT_TRUE(binder && binder->remoteBinder());
            remote = binder->remoteBinder()->remote();
        }
        tap = new Tap(remote);
        proxy = hs::IHealthServices::fromBinder(
            ::ndk::SpAIBinder(AIBinder_fromPlatformBinder(::android::BpBinder::create(tap))));
        ASSERT_NE(proxy, nullptr);
        ASSERT_TRUE(proxy->isRemote());

        listener = ::ndk::SharedRefBase::make<healthcases::ExpectingHealthServicesCallback>();
        callbackTap = new CallbackTap(AIBinder_toPlatformBinder(listener->asBinder().get()));
        tappedListener = hs::IHealthServicesCallback::fromBinder(
            ::ndk::SpAIBinder(AIBinder_fromPlatformBinder(sp<IBinder>(callbackTap))));
        ASSERT_NE(tappedListener, nullptr);
    }

    // A flush with the arguments the server expects.
    ::ndk::ScopedAStatus flush() {
        using healthcases::argSeed;
        using healthcases::sample;
        constexpr uint32_t code = hs::IHealthServices::TRANSACTION_flush;
        return proxy->flush(sample<int32_t>(argSeed(code, 0)), sample<std::vector<hs::DataType>>(argSeed(code, 1)));
    }

    std::unique_ptr<ServiceProcesses> processes;
    std::shared_ptr<TestHealthServices> service;  // in process only
    sp<Tap> tap;
    std::shared_ptr<hs::IHealthServices> proxy;
    std::shared_ptr<healthcases::ExpectingHealthServicesCallback> listener;
    sp<CallbackTap> callbackTap;
    std::shared_ptr<hs::IHealthServicesCallback> tappedListener;
};

TEST_P(Calls, EveryMethodCarriesItsValuesBothWays) {
    const auto calls = healthcases::IHealthServicesCalls(proxy, {.IHealthServicesCallback = tappedListener});
    ASSERT_EQ(calls.size(), 28u);
    std::vector<std::string> names;
    for (const healthcases::Case& c : calls) {
        EXPECT_EQ(c.run(), "") << c.name;
        names.push_back(c.name);
    }
    // Each request went out once, under its own code, in declaration order.
    std::vector<uint32_t> codes;
    for (const auto& t : tap->transactions())
        if (t.code <= IBinder::LAST_CALL_TRANSACTION) codes.push_back(t.code);
    std::vector<uint32_t> want(28);
    for (uint32_t i = 0; i < 28; ++i) want[i] = i + 1;
    EXPECT_EQ(codes, want);
    if (service) {
        EXPECT_EQ(service->calls(), names);
    }
    // flush (code 12) came before setDataListener (17): nothing was delivered then. Once the
    // listener is set, a flush delivers every callback method.
    EXPECT_TRUE(listener->calls().empty());
    ASSERT_TRUE(flush().isOk());
    EXPECT_EQ(listener->calls(), (std::vector<std::string>{"onAvailabilityUpdate", "onDataUpdate", "onFlushCompleted",
                                                           "onGoalAchieved", "onNewAggregationStarted"}));
    // In one process the server is handed the client's own listener object, not a proxy.
    if (service) {
        ASSERT_TRUE(proxy->setDataListener(listener).isOk());
        EXPECT_EQ(service->received_callback(), listener);
    }
}

TEST_P(Calls, AnArgumentThatDiffersIsSeenByTheServer) {
    // The comparison is real: a changed value comes back as the server's complaint.
    using healthcases::argSeed;
    constexpr uint32_t code = hs::IHealthServices::TRANSACTION_updateTrackingConfig;
    hs::TrackingConfig config = healthcases::sample<hs::TrackingConfig>(argSeed(code, 0));
    config.int4 ^= 1;
    const ::ndk::ScopedAStatus st =
        proxy->updateTrackingConfig(config, healthcases::sample<std::vector<hs::DataType>>(argSeed(code, 1)));
    EXPECT_EQ(st.getExceptionCode(), EX_SERVICE_SPECIFIC);
    EXPECT_EQ(st.getServiceSpecificError(), 13);
    EXPECT_STREQ(st.getMessage(), "updateTrackingConfig: config differs");
}

TEST_P(Calls, EveryTransactionInBothDirectionsCarriesTheFlagsWord) {
    ASSERT_TRUE(proxy->setDataListener(tappedListener).isOk());
    ASSERT_TRUE(flush().isOk());
    int32_t version = 0;
    std::string hash;
    ASSERT_TRUE(proxy->getInterfaceVersion(&version).isOk());
    ASSERT_TRUE(proxy->getInterfaceHash(&hash).isOk());
    EXPECT_EQ(version, 2);
    EXPECT_EQ(hash, kHash);

    std::vector<uint32_t> codes;
    for (const auto& t : tap->transactions()) {
        if (t.code > IBinder::LAST_CALL_TRANSACTION) continue;  // the runtime's own descriptor query
        codes.push_back(t.code);
        EXPECT_EQ(t.flags, kFlags) << t.code;
    }
    EXPECT_EQ(codes, (std::vector<uint32_t>{17, 12, 0xFFFFFF, 0xFFFFFE}));
    codes.clear();
    for (const auto& [code, flags] : callbackTap->seen()) {
        codes.push_back(code);
        EXPECT_EQ(flags, kFlags) << code;
    }
    EXPECT_EQ(codes, (std::vector<uint32_t>{1, 2, 3, 4, 5, 0xFFFFFF, 0xFFFFFE}));
}

INSTANTIATE_TEST_SUITE_P(Carriers, Calls, ::testing::Values(Carrier::InProcess, Carrier::CrossProcess),
                         [](const auto& info) { return info.param == Carrier::InProcess ? "InProcess" : "CrossProcess"; });

}  // namespace
}  // namespace healthtest

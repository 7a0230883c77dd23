// The NDK-only test package (the shapes the binder-native backend does not carry: unions,
// nullable members and lists of nullable elements, extension holders, enum arrays, nested
// types, descriptors) between an NDK client and an NDK server, in process and across
// processes. Its library sends the flags word 0x10000000 on every transaction.

#include <android/binder_libbinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <binder/BpBinder.h>
#include <binder/IServiceManager.h>
#include <gtest/gtest.h>
#include <hidl/testing/client_process.h>
#include <hidl/testing/service_processes.h>
#include <hidl/testing/tap.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "ndk_test_service.h"

namespace ndktest {
namespace {

using ::android::IBinder;
using ::android::sp;
using ::platform::hidl::testing::ServiceProcesses;
using ::platform::hidl::testing::Tap;

constexpr uint32_t kFlags = 0x10000000;

enum class Carrier { InProcess, CrossProcess };

// The tapped remote of `service`'s binder over the in-process carrier.
sp<::platform::ipc::Remote> localRemoteOf(const std::shared_ptr<::ndk::ICInterface>& service) {
    sp<IBinder> local = AIBinder_toPlatformBinder(service->asBinder().get());
    return ::platform::ipc::localRemote(sp<::platform::ipc::Node>(local->localBinder()));
}

sp<::platform::ipc::Remote> registered(const char* name) {
    sp<IBinder> binder = ::android::defaultServiceManager()->waitForService(::android::String16(name));
    return binder && binder->remoteBinder() ? binder->remoteBinder()->remote() : nullptr;
}

template <typename I>
std::shared_ptr<I> proxyOver(const sp<Tap>& tap) {
    return I::fromBinder(::ndk::SpAIBinder(AIBinder_fromPlatformBinder(::android::BpBinder::create(tap))));
}

class Shapes : public ::testing::TestWithParam<Carrier> {
protected:
    void SetUp() override {
        sp<::platform::ipc::Remote> remote;
        if (GetParam() == Carrier::InProcess) {
            service = ::ndk::SharedRefBase::make<ShapesService>();
            remote = localRemoteOf(service);
        } else {
            processes = std::make_unique<ServiceProcesses>(
                NDKTEST_SERVICE_PATH, std::vector<::platform::hidl::testing::Instance>{
                                          {"vendor.host.aidltest.ITest", "default"},
                                          {"vendor.host.ndktest.IShapes", "default"}});
            ASSERT_TRUE(processes->ok());
            ABinderProcess_startThreadPool();
            remote = registered(kShapesName);
        }
        ASSERT_NE(remote, nullptr);
        tap = new Tap(remote);
        proxy = proxyOver<nt::IShapes>(tap);
        ASSERT_NE(proxy, nullptr);
    }

    std::unique_ptr<ServiceProcesses> processes;
    std::shared_ptr<ShapesService> service;  // in process only
    sp<Tap> tap;
    std::shared_ptr<nt::IShapes> proxy;
};

nt::Sample sample(int32_t n, bool aggregated) {
    nt::Sample s;
    s.int1 = n;
    s.long2 = -(1LL << 40);
    s.value.set<nt::Value::Tag::floatValue>(1.5f);
    s.byte4 = -7;
    if (aggregated) s.aggregation = nt::Aggregation{.byte1 = 2, .int2 = -9};
    return s;
}

TEST_P(Shapes, ValuesRoundTrip) {
    nt::Scalars in;
    in.byte1 = -128;
    in.char2 = u'\u20ac';
    in.flag3 = true;
    in.int4 = INT32_MIN;
    in.long5 = INT64_MAX;
    in.float6 = -0.25f;
    in.double7 = 1e300;
    in.bytes8 = {0, 0x80, 0xff};
    in.ints9 = {1, -1};
    in.text10 = "gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80";
    nt::Scalars out;
    ASSERT_TRUE(proxy->echoScalars(in, &out).isOk());
    EXPECT_EQ(out, in);

    std::vector<nt::Value> values(3), echoed;
    values[0].set<nt::Value::Tag::intValue>(-5);
    values[1].set<nt::Value::Tag::floatValue>(2.5f);
    values[2].set<nt::Value::Tag::bytesValue>(std::vector<uint8_t>{9, 8});
    ASSERT_TRUE(proxy->echoValues(values, &echoed).isOk());
    EXPECT_EQ(echoed, (std::vector<nt::Value>{values[2], values[1], values[0]}));

    std::vector<int32_t> modeWords;
    ASSERT_TRUE(proxy->modes({nt::Mode::BIG, nt::Mode::LOW_LATENCY}, &modeWords).isOk());
    EXPECT_EQ(modeWords, (std::vector<int32_t>{0x10000, 7}));
    nt::Mode strongest{};
    ASSERT_TRUE(proxy->strongest({nt::Mode::LOW_LATENCY, nt::Mode::BIG, nt::Mode::FREE}, &strongest).isOk());
    EXPECT_EQ(strongest, nt::Mode::BIG);
    // A service-specific error comes back as sent, the result untouched.
    ::ndk::ScopedAStatus failed = proxy->strongest({}, &strongest);
    EXPECT_EQ(failed.getExceptionCode(), EX_SERVICE_SPECIFIC);
    EXPECT_EQ(failed.getServiceSpecificError(), 3);
    EXPECT_STREQ(failed.getMessage(), "no modes");
    EXPECT_EQ(strongest, nt::Mode::BIG);

    // A generic parcelable, framed like any other.
    nt::Envelope<int8_t, nt::Kind> envelope;
    ASSERT_TRUE(proxy->wrap(3, &envelope).isOk());
    EXPECT_EQ(envelope.quantum, 3);
    EXPECT_EQ(envelope.ints, (std::vector<int32_t>{3, -3}));
    EXPECT_EQ(envelope.flags, int64_t{3} << 33);

    // Each arm of the nested union: a parcelable, a holder inside a nested parcelable, and a
    // nullable list with an absent element.
    for (nt::Kind kind : {nt::Kind::NONE, nt::Kind::SBC, nt::Kind::AAC}) {
        nt::Capability c;
        ASSERT_TRUE(proxy->describe(kind, &c).isOk());
        EXPECT_EQ(c, ShapesService::capability(kind)) << static_cast<int>(kind);
        ASSERT_TRUE(proxy->announce(c).isOk());
    }
    nt::Capability vendor;
    ASSERT_TRUE(proxy->describe(nt::Kind::SBC, &vendor).isOk());
    std::optional<nt::Aggregation> held;
    ASSERT_EQ(vendor.choice.get<nt::Capability::Choice::Tag::vendor>().extension.getParcelable(&held), STATUS_OK);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->int2, 1 << 20);
    std::optional<nt::Sample> other;
    ASSERT_EQ(vendor.choice.get<nt::Capability::Choice::Tag::vendor>().extension.getParcelable(&other), STATUS_OK);
    EXPECT_FALSE(other);  // it holds another type

    if (service) {
        const auto calls = service->calls();
        EXPECT_EQ(calls.at(calls.size() - 2), "announce 5 tag 3");
    }
}

TEST_P(Shapes, ArgumentsArriveInWireOrder) {
    ASSERT_TRUE(proxy->profile(72.5f, 1.75f, 40, nt::Kind::AAC).isOk());
    ASSERT_TRUE(proxy->configure(3, {1, 2, 3, 4, 5}).isOk());
    // The request: token, then float, float, int32 and the byte enum as one word.
    const auto requests = tap->transactions();
    const auto& profile = requests[requests.size() - 2].request.data;
    ASSERT_GE(profile.size(), 16u);
    const uint8_t* args = profile.data() + profile.size() - 16;
    float weight, height;
    int32_t age, kind;
    std::memcpy(&weight, args, 4);
    std::memcpy(&height, args + 4, 4);
    std::memcpy(&age, args + 8, 4);
    std::memcpy(&kind, args + 12, 4);
    EXPECT_EQ(weight, 72.5f);
    EXPECT_EQ(height, 1.75f);
    EXPECT_EQ(age, 40);
    EXPECT_EQ(kind, 5);
    if (service) {
        EXPECT_EQ(service->calls(), (std::vector<std::string>{"profile 72.500000 1.750000 40 5", "configure 3 [1,2,3,4,5]"}));
    }
}

TEST_P(Shapes, ListenerReceivesSamplesAndComesBackAsItself) {
    auto listener = ::ndk::SharedRefBase::make<ShapesCallback>();
    std::shared_ptr<nt::IShapesCallback> none;
    ASSERT_TRUE(proxy->getListener(&none).isOk());
    EXPECT_EQ(none, nullptr);  // an empty interface travels as a null binder
    ASSERT_TRUE(proxy->setListener(listener).isOk());
    ASSERT_TRUE(proxy->start({sample(1, true), sample(2, false)}, std::nullopt).isOk());
    ASSERT_TRUE(proxy->start({}, sample(3, true)).isOk());
    EXPECT_EQ(listener->calls(),
              (std::vector<std::string>{"onSamples 1/-1099511627776/f1.500000/-7/2:-9 2/-1099511627776/f1.500000/-7/-",
                                        "onSamples"}));
    std::shared_ptr<nt::IShapesCallback> back;
    ASSERT_TRUE(proxy->getListener(&back).isOk());
    EXPECT_EQ(back, listener);
    if (service) {
        EXPECT_EQ(service->calls().at(3), "start event 3/-1099511627776/f1.500000/-7/2:-9");
    }
}

TEST_P(Shapes, DescriptorsCrossAsNewDescriptorsOfTheSameFile) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::ndk::ScopedFileDescriptor readEnd(fds[0]), writeEnd(fds[1]), reopened;
    ASSERT_TRUE(proxy->reopen(writeEnd, &reopened).isOk());
    ASSERT_GE(reopened.get(), 0);
    EXPECT_NE(reopened.get(), writeEnd.get());
    ASSERT_EQ(::write(reopened.get(), "x", 1), 1);
    char c = 0;
    ASSERT_EQ(::read(readEnd.get(), &c, 1), 1);
    EXPECT_EQ(c, 'x');
}

TEST_P(Shapes, EveryTransactionCarriesTheLibraryFlags) {
    nt::Scalars out;
    ASSERT_TRUE(proxy->echoScalars(nt::Scalars{}, &out).isOk());
    int32_t version = 0;
    std::string hash;
    ASSERT_TRUE(proxy->getInterfaceVersion(&version).isOk());
    ASSERT_TRUE(proxy->getInterfaceHash(&hash).isOk());
    EXPECT_EQ(version, 2);
    EXPECT_EQ(hash, "0b1e4c7d92a35f6e8d10c2b74a69f3e5d8c0a217");
    size_t user = 0;
    for (const auto& t : tap->transactions()) {
        if (t.code > IBinder::LAST_CALL_TRANSACTION) continue;  // the runtime's own descriptor query
        ++user;
        EXPECT_EQ(t.flags, kFlags) << t.code;
    }
    EXPECT_EQ(user, 3u);
}

INSTANTIATE_TEST_SUITE_P(Carriers, Shapes, ::testing::Values(Carrier::InProcess, Carrier::CrossProcess),
                         [](const auto& info) { return info.param == Carrier::InProcess ? "InProcess" : "CrossProcess"; });

}  // namespace
}  // namespace ndktest

namespace ndktest {
namespace {

// An NDK service reads an interface argument by asking the binder's process for its
// descriptor: a listener whose process never answers costs each such call the service's
// deadline for outgoing calls (and is read as none), and the service serves others on its one
// thread meanwhile.
TEST(ShapesAcrossProcesses, ListenerThatNeverAnswersCostsTheServiceOnlyTheDeadline) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kDeadline = std::chrono::seconds(2);  // a serving thread's outgoing calls
    ::platform::hidl::testing::ClientProcess bad([&] {
        auto shapes = nt::IShapes::fromBinder(::ndk::SpAIBinder(AServiceManager_waitForService(kShapesName)));
        if (!shapes) return 3;
        // No thread serves this process: the service's question about the listener is never
        // answered, and the service reads the listener as none once its deadline passed.
        auto listener = ::ndk::SharedRefBase::make<ShapesCallback>();
        int bounded = 0;
        for (int i = 0; i < 3; ++i) {
            const auto start = Clock::now();
            [[maybe_unused]] auto status = shapes->setListener(listener);
            const auto took = Clock::now() - start;
            bounded += took >= kDeadline && took < std::chrono::seconds(60);
        }
        return bounded == 3 ? 0 : 1;
    });
    ServiceProcesses processes(NDKTEST_SERVICE_PATH, {{"vendor.host.aidltest.ITest", "default"},
                                                      {"vendor.host.ndktest.IShapes", "default"}});
    ASSERT_TRUE(processes.ok());
    auto shapes = nt::IShapes::fromBinder(::ndk::SpAIBinder(AServiceManager_waitForService(kShapesName)));
    ASSERT_NE(shapes, nullptr);
    auto call = [&] {
        std::shared_ptr<nt::IShapesCallback> listener;
        const auto start = Clock::now();
        EXPECT_TRUE(shapes->getListener(&listener).isOk());
        return Clock::now() - start;
    };
    EXPECT_LT(call(), std::chrono::seconds(1));
    ASSERT_TRUE(bad.start());
    const int during = bad.whileRunning([&](int n) { EXPECT_LT(call(), kDeadline + std::chrono::seconds(1)) << "call " << n; });
    EXPECT_EQ(bad.status(), 0) << "each setListener ends after the deadline";
    EXPECT_GT(during, 1);
    std::shared_ptr<nt::IShapesCallback> kept;
    ASSERT_TRUE(shapes->getListener(&kept).isOk());
    EXPECT_EQ(kept, nullptr);
    for (int i = 0; i < 20; ++i) EXPECT_LT(call(), std::chrono::seconds(1)) << "after, call " << i;
}

}  // namespace
}  // namespace ndktest

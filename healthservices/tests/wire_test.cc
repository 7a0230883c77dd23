// The health records and calls on the wire: every parcelable and union tag written and read
// back (the generated table), the package's edge cases against bytes written out here, and a
// version 2 client facing a version 1 server that lacks removeGoalById.

#include <android/binder_libbinder.h>
#include <android/binder_process.h>
#include <binder/BpBinder.h>
#include <binder/IServiceManager.h>
#include <gtest/gtest.h>
#include <hidl/testing/service_processes.h>
#include <hidl/testing/tap.h>

#include <cstring>
#include <functional>

#include "health_test_service.h"

namespace healthtest {
namespace {

using ::android::IBinder;
using ::android::sp;
using ::healthcases::argSeed;
using ::healthcases::sample;
using ::platform::hidl::testing::Tap;
using Words = std::vector<int32_t>;

// A literal of its own, not the library's constant, so the last edge case notices when the
// answered hash no longer matches this text.
constexpr char kHash[] = "2065265eb5aae57762d309a0da5c65d6bc96fe5c";

TEST(RoundTrip, EveryParcelableAndEveryUnionTag) {
    // Counted because a table that lost rows would otherwise still pass: 52 record cases and 22
    // tag cases make 74.
    size_t count = 0;
    for (const healthcases::Case& c : healthcases::roundTrips()) {
        EXPECT_EQ(c.run(), "") << c.name;
        ++count;
    }
    // 26 parcelables at two seeds, and the tags of the 8 unions: 6 + 3 + 1 + 2 + 2 + 2 + 3 + 3.
    EXPECT_EQ(count, 26u * 2 + 22u);
}

// Copies the bit pattern instead of converting the number: 1.5f becomes 0x3FC00000, not 1. The
// wanted words for floats are built this way.
int32_t bits(float f) {
    int32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// The int32 words of a byte stream (its length is a multiple of 4).
Words wordsOf(const std::vector<uint8_t>& bytes) {
    Words w(bytes.size() / 4);
    std::memcpy(w.data(), bytes.data(), w.size() * 4);
    return w;
}

// Serialises the value into a fresh parcel and reads the whole parcel back as int32 words. A
// refused write gives an empty list, which equals no wanted list in the edge-case table.
template <typename T>
Words written(const T& value) {
    ::ndk::ScopedAParcel p(AParcel_create());
    if (value.writeToParcel(p.get()) != STATUS_OK) return {};
    Words w(static_cast<size_t>(AParcel_getDataSize(p.get())) / 4);
    // Writing leaves the position at the end, so it goes back to 0 before the words are read.
    AParcel_setDataPosition(p.get(), 0);
    for (int32_t& x : w) AParcel_readInt32(p.get(), &x);
    return w;
}

// Feeds hand-written words to readFromParcel and hands back its status. The value belongs to the
// caller, so a case can check what a refused read did to it.
template <typename T>
binder_status_t readInto(const Words& words, T* value) {
    ::ndk::ScopedAParcel p(AParcel_create());
    for (int32_t w : words) AParcel_writeInt32(p.get(), w);
    AParcel_setDataPosition(p.get(), 0);
    return value->readFromParcel(p.get());
}

// The last n words, or all of them when there are fewer. Lets a case compare the end of a request
// without spelling out what precedes it.
Words tail(const Words& w, size_t n) { return w.size() < n ? w : Words(w.end() - static_cast<ptrdiff_t>(n), w.end()); }

// A server for the cases that look at one call: it keeps what arrived and answers what the
// case wants.
class Probe : public TestHealthServices {
public:
    ::ndk::ScopedAStatus getSupportedMetrics(std::vector<hs::DataType>* out) override {
        out->clear();
        return ::ndk::ScopedAStatus::ok();
    }
    ::ndk::ScopedAStatus startAutomaticExerciseDetection(const std::vector<hs::AutoStartConfig>&,
                                                         const std::optional<hs::AutoStartEvent>& event) override {
        eventPresent = event.has_value();
        return ::ndk::ScopedAStatus::ok();
    }
    ::ndk::ScopedAStatus setProfile(float, float, int32_t, hs::Gender) override { return ::ndk::ScopedAStatus::ok(); }
    // Empty until startAutomaticExerciseDetection arrives, so a call that never came can be told
    // from one that came without an event.
    std::optional<bool> eventPresent;
};

// A client and a server in one process with parcels between them. The proxy sits on a BpBinder
// whose remote is the Tap, and the Tap wraps a remote made from the server's local binder, so a
// call passes proxy, Tap and server in that order. Each case that needs a Link builds its own, so
// no recorded transaction carries over from another case.
struct Link {
    std::shared_ptr<Probe> server = ::ndk::SharedRefBase::make<Probe>();
    sp<Tap> tap;
    std::shared_ptr<hs::IHealthServices> proxy;
    Link() {
        sp<IBinder> local = AIBinder_toPlatformBinder(server->asBinder().get());
        tap = new Tap(::platform::ipc::localRemote(sp<::platform::ipc::Node>(local->localBinder())));
        proxy = hs::IHealthServices::fromBinder(
            ::ndk::SpAIBinder(AIBinder_fromPlatformBinder(::android::BpBinder::create(tap))));
    }
    // Needs at least one recorded transaction, as back() on an empty list is undefined; the cases
    // make their call first.
    Words lastRequest() const { return wordsOf(tap->transactions().back().request.data); }
    Words lastReply() const { return wordsOf(tap->transactions().back().reply); }
};

// One row: what the case observed, statuses and booleans included, is flattened to words and
// compared with want in one step.
struct EdgeCase {
    const char* name;
    std::function<Words()> run;  // what the case saw, as words
    Words want;
};

hs::DataTypeGoal goalWithout() {
    hs::DataTypeGoal g = sample<hs::DataTypeGoal>(1);
    g.aggregation.reset();
    return g;
}

const EdgeCase kEdgeCases[] = {
    {"a goal without aggregation ends with int32 0 and reads back without one",
     [] {
         const hs::DataTypeGoal sent = goalWithout();
         hs::DataTypeGoal got = sample<hs::DataTypeGoal>(1);  // holds one before the read
         const Words w = written(sent);
         // Braces evaluate left to right, so the read is done before got is compared and its
         // aggregation looked up.
         return Words{tail(w, 1)[0], readInto(w, &got), got == sent, got.aggregation.has_value()};
     },
     {0, STATUS_OK, 1, 0}},
    {"stats data with an aggregation carries int32 1 and the framed record",
     [] {
         hs::StatsData s = sample<hs::StatsData>(1);
         // The frame size counts its own word: 4 for the size, 4 for byte1 widened to a word and 4
         // for int2 make the 12 expected below.
         s.aggregation = hs::Aggregation{.byte1 = -3, .int2 = 70000};
         return tail(written(s), 4);
     },
     {1, 12, -3, 70000}},
    {"1.5 as MetricValue is tag 1",
     [] { return written(hs::MetricValue::make<hs::MetricValue::Tag::floatValue>(1.5f)); },
     {1, bits(1.5f)}},
    {"1.5 as GoalThreshold is tag 0",
     [] {
         return written(hs::DataTypeGoal::GoalThreshold::make<hs::DataTypeGoal::GoalThreshold::Tag::floatValue>(1.5f));
     },
     {0, bits(1.5f)}},
    {"an int follows the tag directly as well",
     [] { return written(hs::MetricValue::make<hs::MetricValue::Tag::intValue>(-9)); },
     {0, -9}},
    {"DataUpdate tags 6 and -1 are refused and leave the value as it was",
     [] {
         hs::DataUpdate u = sample<hs::DataUpdate>(1);
         const hs::DataUpdate before = u;
         // Both reads run before the comparison, so the last word covers the two refusals
         // together.
         return Words{readInto(Words{6, 1, 8, 0}, &u), readInto(Words{-1, 1, 8, 0}, &u), u == before};
     },
     {STATUS_BAD_VALUE, STATUS_BAD_VALUE, 1}},
    {"ExerciseEvent tag 1 is refused; tag 0 is its only member",
     [] {
         hs::ExerciseEvent e;
         // After the tag come 1 for a present record and its frame size: 4 for the size word, 8
         // for long1 and 4 for int2 make 16. The words 5 and 0 are the low and high halves of
         // long1.
         const binder_status_t bad = readInto(Words{1, 1, 16, 5, 0, 9}, &e);
         const binder_status_t good = readInto(Words{0, 1, 16, 5, 0, 9}, &e);
         const auto& shot = e.get<hs::ExerciseEvent::Tag::golfShotDetectionEvent>();
         return Words{bad, good, static_cast<int32_t>(shot.long1), shot.int2};
     },
     {STATUS_BAD_VALUE, STATUS_OK, 5, 9}},
    {"an AchievedGoal whose goal is announced absent is refused",
     [] {
         hs::AchievedGoal g;
         // 20 is the frame size of all five words, and the 0 after it says that the goal is
         // absent.
         return Words{readInto(Words{20, 0, 7, 0, 3}, &g)};
     },
     {STATUS_UNEXPECTED_NULL}},
    {"an empty AutoStartCapabilities is frame size 8 and count 0",
     [] { return written(hs::AutoStartCapabilities{}); },
     {8, 0}},
    {"an empty getSupportedMetrics answer is count 0",
     [] {
         Link link;
         // Starts with one entry, so the final 0 shows that the empty answer replaced the old
         // contents.
         std::vector<hs::DataType> got{hs::DataType::STEPS};
         const bool ok = link.proxy->getSupportedMetrics(&got).isOk();
         Words w = link.lastReply();
         w.push_back(ok);
         w.push_back(static_cast<int32_t>(got.size()));
         return w;
     },
     {0 /* status header: no exception */, 0 /* count */, 1, 0}},
    {"no AutoStartEvent sends int32 0 after the list and reaches the server as absent",
     [] {
         Link link;
         const bool ok = link.proxy->startAutomaticExerciseDetection({}, std::nullopt).isOk();
         Words w = tail(link.lastRequest(), 2);
         w.push_back(ok);
         // If the call never reached the server, value_or gives 1 and the case fails against the
         // wanted 0.
         w.push_back(link.server->eventPresent.value_or(true));
         return w;
     },
     {0 /* list count */, 0 /* no event */, 1, 0}},
    {"setProfile sends float, float, int32 and the gender byte as one word",
     [] {
         Link link;
         link.proxy->setProfile(72.5f, 1.75f, 40, hs::Gender::FEMALE);
         return tail(link.lastRequest(), 4);
     },
     {bits(72.5f), bits(1.75f), 40, 2}},
    {"version 2 and the hash come from the library's constants",
     [] {
         Link link;
         int32_t version = 0;
         std::string hash;
         link.proxy->getInterfaceVersion(&version);
         link.proxy->getInterfaceHash(&hash);
         return Words{version, hash == kHash};
     },
     {2, 1}},
};

TEST(Wire, EdgeCases) {
    for (const EdgeCase& c : kEdgeCases) EXPECT_EQ(c.run(), c.want) << c.name;
}

// The service of version 1 answers everything it has; what it lacks comes back as -74 and
// then as the stored fallback's answer.
TEST(Versions, MethodMissingFromVersion1GivesUnknownTransactionThenTheFallback) {
    ::platform::hidl::testing::ServiceProcesses processes(
        HEALTH_V1_SERVICE_PATH, std::vector<::platform::hidl::testing::Instance>{{hs::IHealthServices::descriptor}});
    ASSERT_TRUE(processes.ok());
    // Waits for the name to be registered, since the server runs in a process of its own.
    sp<IBinder> binder = ::android::defaultServiceManager()->waitForService(::android::String16(kServiceName));
    ASSERT_NE(binder, nullptr);
    auto proxy = hs::IHealthServices::fromBinder(::ndk::SpAIBinder(AIBinder_fromPlatformBinder(binder)));
    ASSERT_NE(proxy, nullptr);

    constexpr uint32_t setTestMode = hs::IHealthServices::TRANSACTION_setTestMode;
    // A method that version 1 has, called with its sample argument, shows that the connection
    // works before the missing one is tried.
    EXPECT_TRUE(proxy->setTestMode(sample<bool>(argSeed(setTestMode, 0))).isOk());
    int32_t version = 0;
    ASSERT_TRUE(proxy->getInterfaceVersion(&version).isOk());
    EXPECT_EQ(version, 1);

    const int32_t goalId = sample<int32_t>(argSeed(hs::IHealthServices::TRANSACTION_removeGoalById, 0));
    // Must run before setDefaultImpl: the fallback is stored for the interface, not for this
    // proxy, and once it is there it answers this call instead of the status.
    EXPECT_EQ(proxy->removeGoalById(goalId).getStatus(), STATUS_UNKNOWN_TRANSACTION);

    auto fallback = ::ndk::SharedRefBase::make<TestHealthServices>();
    ASSERT_TRUE(hs::IHealthServices::setDefaultImpl(fallback));
    EXPECT_TRUE(proxy->removeGoalById(goalId).isOk());
    // goalId + 1 is not the sample the fallback expects, so its argument check refuses the call,
    // and the message shows that the argument reached it. The refused call is logged as well,
    // hence the two entries below.
    const ::ndk::ScopedAStatus differs = proxy->removeGoalById(goalId + 1);
    EXPECT_STREQ(differs.getMessage(), "removeGoalById: goalId differs");
    EXPECT_EQ(fallback->calls(), (std::vector<std::string>{"removeGoalById", "removeGoalById"}));
    hs::IHealthServices::setDefaultImpl(::ndk::SharedRefBase::make<hs::IHealthServicesDefault>());
}

}  // namespace
}  // namespace healthtest

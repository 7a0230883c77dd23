// The generated NDK machinery, case by case in one table: the fallback on an unserved method,
// the proxy caches, frames, union tags, the extension holder, fromBinder, the flags word and
// the dump hook. Each case returns a value that is compared with what it must be.

#include <android/binder_libbinder.h>
#include <aidl/vendor/host/aidltest/BpTest.h>
#include <binder/Binder.h>
#include <binder/BpBinder.h>
#include <gtest/gtest.h>
#include <android/binder_manager.h>
#include <hidl/testing/service_processes.h>
#include <hidl/testing/tap.h>
#include <unistd.h>

#include <functional>

#include "ndk_test_service.h"

namespace ndktest {
namespace {

using ::android::IBinder;
using ::android::Parcel;
using ::android::sp;
using ::platform::hidl::testing::Tap;

// Both codes lie within the user range, 0xFFFFFF being its last value, so a filter on
// LAST_CALL_TRANSACTION keeps them. flagsSeen relies on this to check their flags too.
constexpr uint32_t kVersionCode = 0xFFFFFF;
constexpr uint32_t kHashCode = 0xFFFFFE;

// A stub of an older server: it does not serve `missing`, and fails everything while `down`.
class Older : public ::android::BBinder {
public:
    // A missing code of 0 withholds no method, since user codes start at 1. cacheFills passes 0
    // for that reason.
    Older(const sp<IBinder>& real, uint32_t missing) : real_(real), missing_(missing) {}
    // May be switched between calls, which lets one proxy see first a failing and then a working
    // server.
    bool down = false;
    // Takes the real service's descriptor, so that fromBinder accepts this stub as the interface.
    const ::android::String16& getInterfaceDescriptor() const override { return real_->getInterfaceDescriptor(); }

protected:
    ::android::status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        // Comes before both failure checks, so a proxy can identify the interface even while the
        // stub is down.
        if (code == INTERFACE_TRANSACTION) return BBinder::onTransact(code, data, reply, flags);
        if (down) return ::android::DEAD_OBJECT;
        // The status a server gives for a code it does not know. It is the one that sends a proxy
        // to its default implementation, unlike DEAD_OBJECT above.
        if (code == missing_) return ::android::UNKNOWN_TRANSACTION;
        // Everything else reaches the real service with its data, reply and flags unchanged, so
        // the stub adds nothing of its own to the bytes.
        return real_->transact(code, data, reply, flags);
    }

private:
    sp<IBinder> real_;
    uint32_t missing_;
};

// Several callers pass a service made as a temporary, so from then on the binder returned here is
// what holds that service.
sp<IBinder> platformOf(const std::shared_ptr<::ndk::ICInterface>& object) {
    return AIBinder_toPlatformBinder(object->asBinder().get());
}

// An NDK proxy of I whose transactions pass `tap` into `node` over the in-process carrier.
template <typename I>
std::shared_ptr<I> tappedProxy(const sp<IBinder>& node, sp<Tap>* tap) {
    *tap = new Tap(::platform::ipc::localRemote(sp<::platform::ipc::Node>(node->localBinder())));
    // The BpBinder makes the in-process node look remote, so a real proxy is built. Making it asks
    // for the descriptor once, and that query is in the tap's count as well.
    return I::fromBinder(::ndk::SpAIBinder(AIBinder_fromPlatformBinder(::android::BpBinder::create(*tap))));
}

// Reads T from `words` (int32 words) and returns the status and where the reader stopped.
template <typename T>
std::pair<binder_status_t, int32_t> readFrom(const std::vector<int32_t>& words, T* value) {
    ::ndk::ScopedAParcel p(AParcel_create());
    // The words are written bare, with no size or tag added, so a case can spell out malformed
    // input exactly.
    for (int32_t w : words) AParcel_writeInt32(p.get(), w);
    // Writing leaves the position at the end, so it has to go back to the start before reading.
    AParcel_setDataPosition(p.get(), 0);
    const binder_status_t status = value->readFromParcel(p.get());
    // The position is in bytes, four for each word consumed, and is reported even when the read
    // failed.
    return {status, AParcel_getDataPosition(p.get())};
}

// Copies the bits rather than converting the value, so 1.5f can be placed among the int32 words as
// it would be on the wire.
int32_t floatWord(float f) {
    int32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// Every outcome is folded into one integer so that all cases fit one table. Cases that check
// several things combine them arithmetically or return a negative number for a failed step.
struct Case {
    const char* name;
    std::function<int64_t()> run;
    int64_t want;
};

// With a fallback the result is its call count times 100, plus 1 for an OK status: one call and OK
// give 101. Without one it is the raw status.
int64_t unservedMethod(bool withFallback) {
    auto real = ::ndk::SharedRefBase::make<TestService>();
    sp<Older> older = new Older(platformOf(real), at::ITest::TRANSACTION_lateAddition);
    sp<Tap> tap;
    auto proxy = tappedProxy<at::ITest>(older, &tap);
    auto fallback = ::ndk::SharedRefBase::make<TestService>();
    // The default implementation belongs to the interface and not to this proxy, so it affects
    // every ITest proxy in the process until it is replaced.
    if (withFallback) at::ITest::setDefaultImpl(fallback);
    const ::ndk::ScopedAStatus status = proxy->lateAddition(4);
    const int64_t result = withFallback ? static_cast<int64_t>(fallback->calls().size()) * 100 + status.isOk()
                                        : status.getStatus();
    // A null default is refused, so the fallback is removed by installing the plain default, which
    // again answers that the method is unknown.
    if (withFallback) at::ITest::setDefaultImpl(::ndk::SharedRefBase::make<at::ITestDefault>());
    return result;
}

int64_t emptyDefaultRefused() {
    auto kept = ::ndk::SharedRefBase::make<TestService>();
    at::ITest::setDefaultImpl(kept);
    // Checked together with the getter below, since a refusal must also leave the earlier
    // implementation in place.
    const bool refused = !at::ITest::setDefaultImpl(nullptr);
    const bool stillThere = at::ITest::getDefaultImpl() == kept;
    at::ITest::setDefaultImpl(::ndk::SharedRefBase::make<at::ITestDefault>());
    return refused && stillThere;
}

// Transactions of `code` after asking twice, with the query failing at first when `flaky`.
int64_t cacheFills(uint32_t code, bool flaky) {
    auto real = ::ndk::SharedRefBase::make<TestService>();
    sp<Older> older = new Older(platformOf(real), 0);
    sp<Tap> tap;
    auto proxy = tappedProxy<at::ITest>(older, &tap);
    // Set after the proxy is made, so that only the version and hash queries meet the failing
    // server.
    older->down = flaky;
    int32_t version = 0;
    std::string hash;
    auto ask = [&] { return code == kVersionCode ? proxy->getInterfaceVersion(&version) : proxy->getInterfaceHash(&hash); };
    // Both asks must fail, and both must reach the server. That gives two transactions, and the
    // first good ask below makes three; without flaky the total is one.
    if (flaky && (ask().isOk() || ask().isOk())) return -1;  // a failed answer is not kept...
    older->down = false;
    if (!ask().isOk() || !ask().isOk()) return -2;
    // Only one of the two values is asked for, so the other keeps its initial 0 or empty string.
    // Either that or the right answer is accepted.
    if (version != 0 && version != 2) return -3;
    if (!hash.empty() && hash != at::ITest::hash) return -4;
    return static_cast<int64_t>(tap->count(code));  // ...and a good one is asked for once
}

int64_t flagsSeen(bool shapes) {
    sp<Tap> tap;
    int32_t version;
    std::string hash;
    if (shapes) {
        auto proxy = tappedProxy<nt::IShapes>(platformOf(::ndk::SharedRefBase::make<ShapesService>()), &tap);
        nt::Mode m;
        // The result is not used. The call is made only for the flags it leaves in the tap.
        proxy->strongest({nt::Mode::BIG}, &m);
        proxy->getInterfaceVersion(&version);
        proxy->getInterfaceHash(&hash);
    } else {
        auto proxy = tappedProxy<at::ITest>(platformOf(::ndk::SharedRefBase::make<TestService>()), &tap);
        proxy->injectCause(1);
        proxy->getInterfaceVersion(&version);
        proxy->getInterfaceHash(&hash);
    }
    // Held as 64 bits, so -1 cannot be mistaken for any 32-bit flags word.
    int64_t flags = -1;
    for (const auto& t : tap->transactions()) {
        if (t.code > IBinder::LAST_CALL_TRANSACTION) continue;
        if (flags != -1 && flags != t.flags) return -2;  // every call alike
        flags = t.flags;
    }
    // The total includes the descriptor query that the loop skipped. Any other count means a call
    // was missing or repeated, and then the flags prove nothing.
    return tap->count() == 4 ? flags : -3;  // descriptor query, method, version, hash
}

int64_t dumpWithoutObject() {
    auto service = ::ndk::SharedRefBase::make<TestService>();
    ::ndk::SpAIBinder binder = service->asBinder();
    // A binder of the interface's class made without an interface object behind it.
    ::ndk::SpAIBinder bare(AIBinder_new(AIBinder_getClass(binder.get()), nullptr));
    // The class's dump hook finds no object to pass the call to and must report that instead of
    // using a null pointer.
    return AIBinder_dump(bare.get(), 2, nullptr, 0);
}

std::string dumpText(const std::shared_ptr<::ndk::ICInterface>& target) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe";
    const char* args[] = {"-a", "b"};
    // The dump is written before anything is read, so the text has to fit the pipe's buffer. These
    // few bytes do.
    const binder_status_t status = target->dump(fds[1], args, 2);
    ::close(fds[1]);
    char buf[64] = {};
    // The write end is closed by now, so a dump that wrote nothing gives end of file instead of
    // blocking. One byte is left out of the size, and a single read is enough for texts this
    // short.
    const ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
    ::close(fds[0]);
    return status == STATUS_OK && n > 0 ? std::string(buf, static_cast<size_t>(n)) : "failed";
}

TEST(Machinery, Cases) {
    // Frame sizes are in bytes and count their own word, so 3 is too small to be one. Value has
    // tags 0 to 2, which makes 3 the first bad tag, and Choice ends at 3. In {20, 1, 0, 0, 0} the
    // words after the size are int1, the two halves of long2, and a zero announcing that the value
    // is absent.
    const Case cases[] = {
        {"unserved method without fallback is -74", [] { return unservedMethod(false); }, STATUS_UNKNOWN_TRANSACTION},
        {"unserved method with fallback: the fallback answers once, OK", [] { return unservedMethod(true); }, 101},
        {"empty setDefaultImpl refused, previous kept", emptyDefaultRefused, 1},
        {"version cache: one transaction", [] { return cacheFills(kVersionCode, false); }, 1},
        {"hash cache: one transaction", [] { return cacheFills(kHashCode, false); }, 1},
        {"version cache: failed answers not kept", [] { return cacheFills(kVersionCode, true); }, 3},
        {"hash cache: failed answers not kept", [] { return cacheFills(kHashCode, true); }, 3},
        {"frame size 3", [] { nt::Aggregation a; return int64_t{readFrom({3, 1, 2}, &a).first}; }, STATUS_BAD_VALUE},
        {"frame size overflowing the position",
         [] { nt::Aggregation a; return int64_t{readFrom({INT32_MAX, 1, 2}, &a).first}; }, 0},
        {"short frame: first member read, second kept",
         [] {
             // The 77 stands for a default that the short frame must not disturb.
             nt::Aggregation a{.byte1 = 0, .int2 = 77};
             // Eight bytes cover the size word and the 5, so the 9 lies outside the frame. Then
             // byte1 is 5, int2 stays 77 and the result is 5 * 1000 + 77 = 5077.
             auto [status, pos] = readFrom({8, 5, 9}, &a);
             return status == STATUS_OK && pos == 8 ? int64_t{a.byte1} * 1000 + a.int2 : -1;
         },
         5077},
        {"long frame: known members read, reader lands at its end",
         [] {
             nt::Aggregation a;
             // Twenty bytes are five words. The 5 and 9 are read, 111 and 222 are skipped as
             // unknown members, and 333 is left for the next reader: 20 * 1000 + 9 = 20009.
             auto [status, pos] = readFrom({20, 5, 9, 111, 222, 333}, &a);
             return status == STATUS_OK ? int64_t{pos} * 1000 + a.int2 : -1;
         },
         20009},
        {"union tag -1", [] { nt::Value v; return int64_t{readFrom({-1, 0}, &v).first}; }, STATUS_BAD_VALUE},
        {"union tag one past the end", [] { nt::Value v; return int64_t{readFrom({3, 0}, &v).first}; }, STATUS_BAD_VALUE},
        {"nested union tag one past the end",
         [] { nt::Capability::Choice c; return int64_t{readFrom({4, 0}, &c).first}; }, STATUS_BAD_VALUE},
        {"union read keeps its value on a failed member",
         [] {
             nt::Value v;
             // Gives the union a value before the bad read, so that losing it or half replacing it
             // would be noticed.
             v.set<nt::Value::Tag::intValue>(6);
             auto [status, pos] = readFrom({2, 100}, &v);  // 100 bytes announced, none there
             (void)pos;
             return status != STATUS_OK && v.getTag() == nt::Value::Tag::intValue && v.get<nt::Value::Tag::intValue>() == 6;
         },
         1},
        {"union scalar member follows the tag",
         [] {
             nt::Value v;
             // Four bytes of tag and four of float put the reader at 8, so no size or presence
             // word may lie between them.
             auto [status, pos] = readFrom({1, floatWord(1.5f)}, &v);
             return status == STATUS_OK && v.getTag() == nt::Value::Tag::floatValue &&
                            v.get<nt::Value::Tag::floatValue>() == 1.5f
                        ? pos
                        : -1;
         },
         8},
        {"required union member announced absent",
         [] { nt::Sample s; return int64_t{readFrom({20, 1, 0, 0, 0}, &s).first}; }, STATUS_UNEXPECTED_NULL},
        {"holder stability 0", [] { ::ndk::AParcelableHolder h{STABILITY_VINTF}; return int64_t{readFrom({0, 0}, &h).first}; },
         STATUS_BAD_VALUE},
        {"holder size negative",
         [] { ::ndk::AParcelableHolder h{STABILITY_VINTF}; return int64_t{readFrom({1, -4}, &h).first}; }, STATUS_BAD_VALUE},
        {"holder size past the data",
         [] { ::ndk::AParcelableHolder h{STABILITY_VINTF}; return int64_t{readFrom({1, 8, 7}, &h).first}; },
         STATUS_BAD_VALUE},
        {"holder bytes taken, reader past them",
         [] {
             ::ndk::AParcelableHolder h{STABILITY_VINTF};
             // One word of stability, one of size and the 8 announced bytes (7 and 9) end at 16,
             // leaving the 10 unread: 16 * 100 + 8 = 1608.
             auto [status, pos] = readFrom({1, 8, 7, 9, 10}, &h);
             return status == STATUS_OK ? int64_t{pos} * 100 + h.getDataSize() : -1;
         },
         1608},
        {"fromBinder of another interface's local binder is empty",
         [] {
             auto shapes = ::ndk::SharedRefBase::make<ShapesService>();
             return int64_t{at::ITest::fromBinder(shapes->asBinder()) == nullptr};
         },
         1},
        {"fromBinder of another interface's remote binder is empty",
         [] {
             sp<IBinder> local = platformOf(::ndk::SharedRefBase::make<ShapesService>());
             // The same kind of remote as in tappedProxy but without a tap. Its interface can only
             // be learned by asking it, unlike the local binder in the case before.
             sp<IBinder> remote = ::android::BpBinder::create(
                 ::platform::ipc::localRemote(sp<::platform::ipc::Node>(local->localBinder())));
             return int64_t{at::ITest::fromBinder(::ndk::SpAIBinder(AIBinder_fromPlatformBinder(remote))) == nullptr};
         },
         1},
        {"fromBinder of an empty binder is empty", [] { return int64_t{at::ITest::fromBinder({}) == nullptr}; }, 1},
        {"fromBinder of our own binder is the object",
         [] {
             auto service = ::ndk::SharedRefBase::make<TestService>();
             // For a local binder of the right class no proxy is made, so the very same object
             // must come back.
             return int64_t{at::ITest::fromBinder(service->asBinder()) == service};
         },
         1},
        {"flags word of the shared package", [] { return flagsSeen(false); }, 0},
        {"flags word of the NDK package", [] { return flagsSeen(true); }, 0x10000000},
        {"dump hook without an object", dumpWithoutObject, STATUS_DEAD_OBJECT},
        {"a stub keeps one binder while it lives",
         [] {
             auto service = ::ndk::SharedRefBase::make<TestService>();
             ::ndk::SpAIBinder first = service->asBinder();
             return int64_t{first == service->asBinder()};
         },
         1},
    };
    // The cases run in order in one process. Those that install a default implementation put the
    // plain one back, so that later cases do not meet it.
    for (const Case& c : cases) EXPECT_EQ(c.run(), c.want) << c.name;
}

// A native version 1 server in its own process lacks the method added in version 2.
TEST(Machinery, OlderServerProcessFallsBack) {
    ::platform::hidl::testing::ServiceProcesses processes(AIDLTEST_V1_SERVICE_PATH, {{"vendor.host.aidltest.ITest"}});
    ASSERT_TRUE(processes.ok());
    // Blocks until the service is registered. The returned reference passes to the SpAIBinder.
    auto proxy = at::ITest::fromBinder(::ndk::SpAIBinder(AServiceManager_waitForService(kTestName)));
    ASSERT_NE(proxy, nullptr);
    int32_t version = 0;
    ASSERT_TRUE(proxy->getInterfaceVersion(&version).isOk());
    EXPECT_EQ(version, 1);
    // Relies on no fallback being installed, so that the server's status reaches the caller.
    EXPECT_EQ(proxy->lateAddition(5).getStatus(), STATUS_UNKNOWN_TRANSACTION);
    auto fallback = ::ndk::SharedRefBase::make<TestService>();
    // Installed after the proxy was made and after one call had failed, yet the same proxy must
    // use it at the next call.
    ASSERT_TRUE(at::ITest::setDefaultImpl(fallback));
    EXPECT_TRUE(proxy->lateAddition(6).isOk());
    // Only the 6 is there: the call with 5 failed for good and is not repeated on the fallback.
    EXPECT_EQ(fallback->calls(), std::vector<std::string>{"lateAddition 6"});
    at::ITest::setDefaultImpl(::ndk::SharedRefBase::make<at::ITestDefault>());
}

TEST(Machinery, DumpReachesTheServerThroughAProxy) {
    auto service = ::ndk::SharedRefBase::make<TestService>();
    sp<Tap> tap;
    auto proxy = tappedProxy<at::ITest>(platformOf(service), &tap);
    // The proxy has to carry the descriptor and both arguments to the service, and the text must
    // equal that of the direct call on the next line.
    EXPECT_EQ(dumpText(proxy), "dump -a b\n");
    EXPECT_EQ(dumpText(service), "dump -a b\n");
    // Without an override a server dumps nothing and says OK.
    auto shapes = ::ndk::SharedRefBase::make<ShapesService>();
    EXPECT_EQ(shapes->dump(1, nullptr, 0), STATUS_OK);
}

TEST(Machinery, DefaultImplementationAnswersAsAnUnservingPeer) {
    auto d = ::ndk::SharedRefBase::make<nt::IShapesDefault>();
    nt::Scalars out;
    EXPECT_EQ(d->echoScalars({}, &out).getStatus(), STATUS_UNKNOWN_TRANSACTION);
    // Neither start value is what the default returns, so the checks for 0 and the empty string
    // prove that both were written.
    int32_t version = -1;
    std::string hash = "x";
    EXPECT_TRUE(d->getInterfaceVersion(&version).isOk());
    EXPECT_TRUE(d->getInterfaceHash(&hash).isOk());
    EXPECT_EQ(version, 0);
    EXPECT_EQ(hash, "");
    // A default implementation has no binder, so it can answer calls but is not an object a peer
    // could reach.
    EXPECT_EQ(d->asBinder().get(), nullptr);
    EXPECT_FALSE(d->isRemote());
}

}  // namespace
}  // namespace ndktest

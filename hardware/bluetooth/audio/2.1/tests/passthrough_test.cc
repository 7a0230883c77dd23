// Pass-through use (getService with getStub): local interface objects crossing a wrapper are
// wrapped in turn, of 2.0 and of 2.1 alike, remote ones pass unchanged, and an object that
// cannot be wrapped ends the call with -129 and its text. Also IBase as the interfaces' virtual
// base, and the trace sections of each side.

#include <cutils/trace.h>
#include <gtest/gtest.h>
#include <hidl/HidlPassthroughSupport.h>
#include <platform/log_capture.h>
#include <platform/properties.h>
#include <vendor/vorlane/hardware/bluetooth/audio/2.0/BpHwQevBluetoothAudioPort.h>
#include <vendor/vorlane/hardware/bluetooth/audio/2.1/BpHwQevBluetoothAudioPort.h>
#include <vendor/vorlane/hardware/bluetooth/audio/2.1/BpHwQevBluetoothAudioProvider.h>

#include <type_traits>

#include "carriers.h"
#include "recording.h"

namespace bt_audio_test {
namespace {

using ::android::hidl::base::V1_0::IBase;

// Opens a provider that no wrapper can be made for.
template <typename Factory, typename Provider>
struct UnwrappableFactoryOf : public Factory {
    // One log serves both the factory and its odd provider. The descriptor that Foreign reports
    // has no registered wrapper constructor, and that is what makes the wrapping fail.
    explicit UnwrappableFactoryOf(CallLog* log) : Factory(log), odd(new Foreign<Provider>(log)) {}
    // Answers BUSY whatever the session type. The recording factories answer with SUCCESS or
    // FAILURE, so a BUSY that reaches the client's callback must have come from here.
    Return<void> qevOpenProvider(V2_0::QevSessionType, typename Factory::qevOpenProvider_cb cb) override {
        cb(V2_0::QevStatus::BUSY, odd);
        return Void();
    }
    // Held as the recording type, so it converts to the provider type either callback takes; the
    // object itself is the Foreign subclass.
    sp<Provider> odd;
};

using UnwrappableProviderFactory20 = UnwrappableFactoryOf<RecordingFactory20, RecordingProvider20>;

// The 2.1 factory can be opened in two ways. The base already replaces the inherited 2.0 open;
// without the override here the 2.1 open would still hand out the ordinary, wrappable provider.
struct UnwrappableProviderFactory : public UnwrappableFactoryOf<RecordingFactory21, RecordingProvider21> {
    using UnwrappableFactoryOf::UnwrappableFactoryOf;
    Return<void> qevOpenProvider_2_1(V2_0::QevSessionType, qevOpenProvider_2_1_cb cb) override {
        cb(V2_0::QevStatus::BUSY, odd);
        return Void();
    }
};

// An exception code of the HIDL Status, compared with exceptionCode() and not with a status_t. It
// is spelled as a number, so the value a client sees is pinned as well.
constexpr int32_t kTransactionFailed = -129;

// True when a B pointer converts to a D pointer by static_cast, which no virtual base allows.
template <typename D, typename B>
concept StaticDowncast = requires(B* b) { static_cast<D*>(b); };

// IBase is a virtual base of the 2.0 interfaces, and so of the 2.1 ones, which derive plainly
// from their 2.0 parents; an IBase pointer reaches each interface of its object.
TEST(Interfaces, IBaseIsAVirtualBase) {
    // is_base_of_v holds for plain and virtual bases alike, so by itself it would not tell them
    // apart; the refused static_cast does. All of this is settled at compile time.
    static_assert(std::is_base_of_v<IBase, V2_0::IQevBluetoothAudioPort> &&
                  !StaticDowncast<V2_0::IQevBluetoothAudioPort, IBase> &&
                  !StaticDowncast<V2_0::IQevBluetoothAudioProvider, IBase> &&
                  !StaticDowncast<V2_0::IQevBluetoothAudioProvidersFactory, IBase> &&
                  !StaticDowncast<V2_1::IQevBluetoothAudioProvider, IBase>);
    // The plain derivation between the versions permits a static_cast downwards. The tests below
    // rely on the same property when they turn an interface pointer into a pointer to its
    // recording class.
    static_assert(StaticDowncast<V2_1::IQevBluetoothAudioPort, V2_0::IQevBluetoothAudioPort> &&
                  StaticDowncast<V2_1::IQevBluetoothAudioProvider, V2_0::IQevBluetoothAudioProvider> &&
                  StaticDowncast<V2_1::IQevBluetoothAudioProvidersFactory, V2_0::IQevBluetoothAudioProvidersFactory>);
    // The rest of the test runs on a real object: starting from IBase, where static_cast is ruled
    // out, castFrom has to find the way to each interface.
    CallLog log;
    sp<RecordingProvider21> impl = new RecordingProvider21(&log);
    sp<IBase> base = impl;
    // The pointers must be equal, not just non-null: casting a local object gives that object
    // itself back, neither a copy nor a wrapper.
    EXPECT_EQ(V2_1::IQevBluetoothAudioProvider::castFrom(base).withDefault(nullptr).get(),
              static_cast<V2_1::IQevBluetoothAudioProvider*>(impl.get()));
    EXPECT_EQ(V2_0::IQevBluetoothAudioProvider::castFrom(base).withDefault(nullptr).get(),
              static_cast<V2_0::IQevBluetoothAudioProvider*>(impl.get()));
    // The provider does not implement the port interface, so the cast yields null although both
    // interfaces share IBase.
    EXPECT_EQ(V2_0::IQevBluetoothAudioPort::castFrom(base).withDefault(nullptr), nullptr);
}

// Takes the common base of the Return types, so the result of each call fits. The text is checked
// along with the code because a transaction that fails for another reason carries the same -129.
void expectCannotWrap(const ::android::hardware::details::return_status& ret) {
    EXPECT_EQ(ret.getStatus().exceptionCode(), kTransactionFailed);
    EXPECT_EQ(ret.getStatus().exceptionMessage(), "Cannot wrap passthrough interface.");
}

// Two logs keep the sides apart: the factory and its provider write to log, the ports to portLog.
// The test keeps impl, the unwrapped factory, to compare what the wrappers hand out with the
// objects behind them.
TEST(Passthrough, GetStubWrapsTheServiceAndLocalPortsButNotRemoteOnes) {
    CallLog log, portLog;
    sp<RecordingFactory21> impl = new RecordingFactory21(&log);
    ASSERT_EQ(impl->registerAsService("passthrough"), ::android::OK);
    // The service is registered in this very process, so getStub = true is what puts a wrapper
    // between the client and impl.
    sp<V2_1::IQevBluetoothAudioProvidersFactory> factory =
        V2_1::IQevBluetoothAudioProvidersFactory::getService("passthrough", true /* getStub */);
    ASSERT_NE(factory, nullptr);
    // Both sides are compared as pointers to the same interface type. They must differ, as a
    // wrapper is an object of its own, and yet it is local: no transaction is involved.
    EXPECT_NE(factory.get(), static_cast<V2_1::IQevBluetoothAudioProvidersFactory*>(impl.get()));
    EXPECT_FALSE(factory->isRemote());

    // The provider comes back wrapped too.
    sp<V2_1::IQevBluetoothAudioProvider> provider;
    ASSERT_TRUE(factory->qevOpenProvider_2_1(kSession, [&](auto, const auto& p) { provider = p; }).isOk());
    ASSERT_NE(provider, nullptr);
    RecordingProvider21* behind = nullptr;
    // Asking impl directly gives the bare provider. The factory hands out the same provider_ at
    // each open, so this is also the object behind the wrapper. The static_cast is valid just
    // because no wrapper is in between; on `provider` it would be undefined. The raw pointer stays
    // good as long as impl holds its provider.
    ASSERT_TRUE(impl->qevOpenProvider_2_1(kSession, [&](auto, const auto& p) {
                        behind = static_cast<RecordingProvider21*>(p.get());
                    }).isOk());
    EXPECT_NE(provider.get(), static_cast<V2_1::IQevBluetoothAudioProvider*>(behind));
    // The inherited 2.0 open must wrap its result as well, although the object it returns is a 2.1
    // provider.
    sp<V2_0::IQevBluetoothAudioProvider> older;
    ASSERT_TRUE(factory->qevOpenProvider(kSession, [&](auto, const auto& p) { older = p; }).isOk());
    EXPECT_NE(older.get(), static_cast<V2_0::IQevBluetoothAudioProvider*>(behind));

    // Both ports lead to the same recording object: local is the object, remote a proxy for it.
    // Whichever one a session gets, the lines end up in portLog.
    sp<V2_1::IQevBluetoothAudioPort> local = new RecordingPort21(&portLog);
    sp<V2_1::IQevBluetoothAudioPort> remote = inProcessProxy<V2_1::BpHwQevBluetoothAudioPort>(local);
    ASSERT_TRUE(remote->isRemote());
    // A local port reaches the implementation as its wrapper, which still reaches the port.
    ASSERT_TRUE(provider->qevStartSession_2_1(local, configuration21(0), [](auto, const auto&) {}).isOk());
    // The provider stores the port before it answers, so lastPort can be read as soon as the start
    // returns. It is held as IBase, hence the casts to IBase in the comparisons.
    ASSERT_NE(behind->lastPort, nullptr);
    EXPECT_NE(behind->lastPort.get(), static_cast<IBase*>(local.get()));
    EXPECT_FALSE(behind->lastPort->isRemote());
    // The provider plays the port on a thread of its own, so the lines arrive after the start
    // returned. A 2.1 port gets eight: six from the 2.0 methods and two from the 2.1 ones. They
    // are compared here, before another session can mix its lines in.
    ASSERT_TRUE(portLog.waitFor(portLines(true).size()));
    EXPECT_EQ(portLog.lines(), portLines(true));
    // Remote and null ports pass unchanged, through the 2.1 and the inherited start alike.
    ASSERT_TRUE(provider->qevStartSession_2_1(remote, configuration21(0), [](auto, const auto&) {}).isOk());
    // Equal pointers this time: a port that is already a proxy is handed over as it is.
    EXPECT_EQ(behind->lastPort.get(), static_cast<IBase*>(remote.get()));
    // This start takes a 2.0 port, so the player is the 2.0 one and adds six lines, though the
    // object behind the proxy is a 2.1 port.
    ASSERT_TRUE(older->qevStartSession(remote, configuration20(0), [](auto, const auto&) {}).isOk());
    EXPECT_EQ(behind->lastPort.get(), static_cast<IBase*>(remote.get()));
    ASSERT_TRUE(provider->qevStartSession_2_1(nullptr, configuration21(0), [](auto, const auto&) {}).isOk());
    // The null replaces the port of the session before, which shows that the call reached the
    // implementation. No player starts for it.
    EXPECT_EQ(behind->lastPort, nullptr);
    // The fourth session with a port. With it the port lines come to 2 * 8 + 2 * 6 = 28, the
    // number waited for at the end.
    ASSERT_TRUE(older->qevStartSession(local, configuration20(0), [](auto, const auto&) {}).isOk());
    EXPECT_NE(behind->lastPort.get(), static_cast<IBase*>(local.get()));
    ASSERT_NE(behind->lastPort, nullptr);
    // The registry keeps the service past the test: its port players must be done before the
    // logs go. Four sessions had a port, two of 2.1 and two of 2.0; each player's last call
    // comes after its caller lines.
    EXPECT_TRUE(portLog.waitFor(2 * portLines(true).size() + 2 * portLines(false).size()));
}

// Covers the two directions in which an object crosses a wrapper: a provider as a result and a
// port as an argument. They differ in whether the implementation runs and whether the callback is
// called.
TEST(Passthrough, AnObjectThatCannotBeWrappedFailsTheCallWithItsText) {
    CallLog log;
    // The factory itself can be wrapped, as it keeps the descriptor of its interface; the provider
    // it opens is the one that cannot. Wrapping it directly keeps it out of the service registry.
    sp<V2_1::IQevBluetoothAudioProvidersFactory> factory = V2_1::IQevBluetoothAudioProvidersFactory::castFrom(
        ::android::hardware::details::wrapPassthrough(sp<IBase>(new UnwrappableProviderFactory(&log))));
    ASSERT_NE(factory, nullptr);
    // A provider result: the call fails, and the callback still runs with the status and null.
    for (bool v2_1 : {false, true}) {
        // Set anew for each version, so a callback from the 2.0 open cannot count for the 2.1
        // open.
        bool called = false;
        // The provider parameter is generic because the two opens pass different interface types;
        // one lambda serves both. BUSY shows that the implementation's status gets through
        // although its provider does not.
        auto take = [&](V2_0::QevStatus s, const auto& p) {
            called = true;
            EXPECT_EQ(s, V2_0::QevStatus::BUSY);
            EXPECT_EQ(p, nullptr);
        };
        if (v2_1) {
            expectCannotWrap(factory->qevOpenProvider_2_1(kSession, take));
        } else {
            expectCannotWrap(factory->qevOpenProvider(kSession, take));
        }
        EXPECT_TRUE(called) << v2_1;
    }
    // A port argument: the call fails before the implementation.
    sp<RecordingProvider21> impl = new RecordingProvider21(&log);
    // An ordinary provider, wrapped successfully, so that the failure below can come from the port
    // alone.
    sp<V2_1::IQevBluetoothAudioProvider> provider =
        V2_1::IQevBluetoothAudioProvider::castFrom(::android::hardware::details::wrapPassthrough(sp<IBase>(impl)));
    ASSERT_NE(provider, nullptr);
    // Start from an empty log, so that the emptiness check at the end speaks for the two session
    // starts.
    log.clear();
    // A local object and not a proxy: the wrapper may not pass it on unchanged and has to try to
    // wrap it.
    sp<V2_1::IQevBluetoothAudioPort> odd = new Foreign<RecordingPort21>(&log);
    bool called = false;
    // Here the callback must not run, unlike with the provider result: the implementation, which
    // would have supplied the status and the queue, is not reached.
    expectCannotWrap(provider->qevStartSession_2_1(odd, configuration21(0), [&](auto, const auto&) { called = true; }));
    expectCannotWrap(provider->qevStartSession(odd, configuration20(0), [&](auto, const auto&) { called = true; }));
    EXPECT_FALSE(called);
    // The provider logs each session start as its first step, so an empty log proves that neither
    // start got through. The odd port shares this log and was not called either.
    EXPECT_TRUE(log.lines().empty());
}

// Objects of the 2.0 interfaces alone pass through the 2.0 wrappers: the factory, the provider
// it opens and a local port are wrapped, a remote port passes unchanged, and what cannot be
// wrapped fails the call with -129.
TEST(Passthrough, TwoPointZeroObjectsGetTheTwoPointZeroWrappers) {
    // Same arrangement as for 2.1: log for the factory and its provider, portLog for the ports,
    // and impl kept for direct access.
    CallLog log, portLog;
    sp<RecordingFactory20> impl = new RecordingFactory20(&log);
    sp<V2_0::IQevBluetoothAudioProvidersFactory> factory = V2_0::IQevBluetoothAudioProvidersFactory::castFrom(
        ::android::hardware::details::wrapPassthrough(sp<IBase>(impl)));
    ASSERT_NE(factory, nullptr);
    EXPECT_NE(factory.get(), static_cast<V2_0::IQevBluetoothAudioProvidersFactory*>(impl.get()));
    EXPECT_FALSE(factory->isRemote());
    // The wrapper must not claim more than the object behind it: a 2.0 factory has no 2.1
    // interface in its chain, so this cast gives null.
    EXPECT_EQ(V2_1::IQevBluetoothAudioProvidersFactory::castFrom(factory).withDefault(nullptr), nullptr);

    sp<V2_0::IQevBluetoothAudioProvider> provider, direct;
    // The same provider_ is opened twice, through the wrapper and directly. The second gives the
    // bare object, which makes the static_cast for `behind` valid.
    ASSERT_TRUE(factory->qevOpenProvider(kSession, [&](auto, const auto& p) { provider = p; }).isOk());
    ASSERT_TRUE(impl->qevOpenProvider(kSession, [&](auto, const auto& p) { direct = p; }).isOk());
    ASSERT_NE(provider, nullptr);
    EXPECT_NE(provider, direct);
    auto* behind = static_cast<RecordingProvider20*>(direct.get());
    std::string descriptor;
    // The wrapper answers with the descriptor of the interface it wraps, so a client cannot tell
    // the two apart by name.
    ASSERT_TRUE(provider->interfaceDescriptor([&](const auto& d) { descriptor = d; }).isOk());
    EXPECT_EQ(descriptor, V2_0::IQevBluetoothAudioProvider::descriptor);

    sp<V2_0::IQevBluetoothAudioPort> local = new RecordingPort20(&portLog);
    sp<V2_0::IQevBluetoothAudioPort> remote = inProcessProxy<V2_0::BpHwQevBluetoothAudioPort>(local);
    ASSERT_TRUE(provider->qevStartSession(local, configuration20(0), [](auto, const auto&) {}).isOk());
    ASSERT_NE(behind->lastPort, nullptr);
    EXPECT_NE(behind->lastPort.get(), static_cast<IBase*>(local.get()));
    EXPECT_FALSE(behind->lastPort->isRemote());
    // Six lines for a 2.0 port. Waiting before the comparison is needed because the player runs on
    // its own thread.
    ASSERT_TRUE(portLog.waitFor(portLines(false).size()));
    EXPECT_EQ(portLog.lines(), portLines(false));
    ASSERT_TRUE(provider->qevStartSession(remote, configuration20(0), [](auto, const auto&) {}).isOk());
    EXPECT_EQ(behind->lastPort.get(), static_cast<IBase*>(remote.get()));
    // The proxied port was played as well: two sessions of six lines make twelve.
    EXPECT_TRUE(portLog.waitFor(2 * portLines(false).size()));

    // It shares portLog with the ports above, but no line is expected from it: the call fails
    // before a player could start.
    sp<V2_0::IQevBluetoothAudioPort> odd = new Foreign<RecordingPort20>(&portLog);
    expectCannotWrap(provider->qevStartSession(odd, configuration20(0), [](auto, const auto&) {}));
    sp<V2_0::IQevBluetoothAudioProvidersFactory> unwrappable = V2_0::IQevBluetoothAudioProvidersFactory::castFrom(
        ::android::hardware::details::wrapPassthrough(sp<IBase>(new UnwrappableProviderFactory20(&log))));
    ASSERT_NE(unwrappable, nullptr);
    bool called = false;
    // As with 2.1, the provider result fails the call and yet the callback runs, with the
    // implementation's status and a null provider.
    expectCannotWrap(unwrappable->qevOpenProvider(kSession, [&](V2_0::QevStatus s, const auto& p) {
        called = true;
        EXPECT_EQ(s, V2_0::QevStatus::BUSY);
        EXPECT_EQ(p, nullptr);
    }));
    EXPECT_TRUE(called);
}

// One implementation is reached in two ways, through a proxy and its stub and through a
// pass-through wrapper, so that the names of all three sides show up in a single list.
TEST(Tracing, SectionNamesOfEachSide) {
    CallLog log;
    sp<RecordingProvider21> impl = new RecordingProvider21(&log);
    sp<V2_1::IQevBluetoothAudioProvider> proxy = inProcessProxy<V2_1::BpHwQevBluetoothAudioProvider>(impl);
    sp<V2_1::IQevBluetoothAudioProvider> wrapper =
        V2_1::IQevBluetoothAudioProvider::castFrom(::android::hardware::details::wrapPassthrough(sp<IBase>(impl)));
    // Proxy and wrapper are made before the capture and the trace tag are on, so that what happens
    // while making them stays out of the list.
    platform::log::Capture capture;
    platform::log::set_enabled_trace_tags(ATRACE_TAG_HAL);
    // The null port matters: with a real one the provider would start a player thread, whose port
    // calls would add sections of their own at unpredictable places.
    ASSERT_TRUE(proxy->qevStartSession_2_1(nullptr, configuration21(0), [](auto, const auto&) {}).isOk());
    ASSERT_TRUE(proxy->qevEndSession().isOk());
    ASSERT_TRUE(wrapper->qevEndSession().isOk());
    platform::log::set_enabled_trace_tags(0);
    std::vector<std::string> begun;
    // Keeps the beginnings of sections, in the order they were opened; the entries for their ends
    // are skipped.
    for (const auto& t : capture.traces())
        if (t.begin) begun.push_back(t.name);
    // The server runs while the client waits for its reply, so its section opens second. The
    // wrapper makes no transaction and shows a single passthrough section. The names hold the
    // interface without its version.
    EXPECT_EQ(begun, (std::vector<std::string>{"HIDL::IQevBluetoothAudioProvider::qevStartSession_2_1::client",
                                               "HIDL::IQevBluetoothAudioProvider::qevStartSession_2_1::server",
                                               "HIDL::IQevBluetoothAudioProvider::qevEndSession::client",
                                               "HIDL::IQevBluetoothAudioProvider::qevEndSession::server",
                                               "HIDL::IQevBluetoothAudioProvider::qevEndSession::passthrough"}));
}

}  // namespace
}  // namespace bt_audio_test

namespace bt_audio_test {
namespace {

// Compares the debug info of an implementation asked directly with what its stub reports through a
// proxy, under both values of ro.debuggable.
TEST(DebugInfo, AStubShowsItsAddressOnlyInADebuggableProcess) {
    CallLog log;
    sp<RecordingProvider21> impl = new RecordingProvider21(&log);
    using Info = ::android::hidl::base::V1_0::DebugInfo;
    // Asked directly, no stub takes part: the interface's default answer comes back, with no
    // process id and no address.
    Info local;
    ASSERT_TRUE(impl->getDebugInfo([&](const Info& i) { local = i; }).isOk());
    EXPECT_EQ(local.pid, -1);
    EXPECT_EQ(local.ptr, 0u);
    EXPECT_EQ(local.arch, Info::Architecture::IS_32BIT);

    sp<V2_1::IQevBluetoothAudioProvider> proxy = inProcessProxy<V2_1::BpHwQevBluetoothAudioProvider>(impl);
    // Both values are tried in one process on the same stub, so the test passes just when the
    // answer follows the property as it changes.
    for (const char* debuggable : {"0", "1"}) {
        platform::properties::set("ro.debuggable", debuggable);
        Info remote;
        ASSERT_TRUE(proxy->getDebugInfo([&](const Info& i) { remote = i; }).isOk());
        // An address is expected for "1" and zero for "0". The address itself varies from run to
        // run, so the check stops at whether there is one.
        EXPECT_EQ(remote.ptr != 0, debuggable[0] == '1') << debuggable;
    }
    // The loop leaves ro.debuggable at "1"; reset it so that tests running later do not see that
    // value.
    platform::properties::reset();
}

}  // namespace
}  // namespace bt_audio_test

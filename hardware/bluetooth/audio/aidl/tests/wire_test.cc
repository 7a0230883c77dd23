// The package's values on the wire: every parcelable and union tag written and read back (the
// table generated from the definition files), and the edge cases with the bytes written out
// here, as int32 words, from the wire rules of the package.

#include <android/binder_libbinder.h>
#include <binder/Binder.h>
#include <binder/BpBinder.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <hidl/testing/tap.h>

#include <functional>

#include "recording_servers.h"
#include "samples.h"

namespace btaudio_testing {
namespace {

using ::android::IBinder;
using ::android::Parcel;
using ::android::sp;
using ::platform::hidl::testing::Tap;

// Each case's `run()` returns a text, and the empty one means success. Expectations rather than
// assertions are used, so one bad type does not hide the ones after it.
TEST(RoundTrip, EveryParcelableAndUnionTag) {
    const auto& cases = samples::roundTripCases();
    EXPECT_GT(cases.size(), 100u);  // every type of the package, each union tag, two variants
    for (const samples::RoundTripCase& c : cases) EXPECT_EQ(c.run(), "") << c.name;
}

// --- words in and out ---------------------------------------------------------------------

template <typename T>
std::vector<int32_t> wordsOf(const T& value) {
    ::ndk::ScopedAParcel p(AParcel_create());
    // `AParcel_writeData` puts a presence marker in front of a parcelable but writes an
    // enumeration as a bare int32. That is why the enumeration cases compare `wordsOf` directly
    // while the parcelable cases go through `bodyOf`.
    EXPECT_EQ(::ndk::AParcel_writeData(p.get(), value), STATUS_OK);
    const int32_t size = AParcel_getDataSize(p.get());
    std::vector<int32_t> words;
    AParcel_setDataPosition(p.get(), 0);
    // Parcel contents are padded to four bytes, so stepping by whole words covers the data
    // exactly: 8 bytes give two words.
    for (int32_t at = 0; at < size; at += 4) {
        int32_t w = 0;
        AParcel_readInt32(p.get(), &w);
        words.push_back(w);
    }
    return words;
}

// The words a value writes on its own, without the presence marker in front of it.
template <typename T>
std::vector<int32_t> bodyOf(const T& value) {
    // Meant for parcelables only. The first word is dropped without being looked at, so passing an
    // enumeration would lose its value and leave an empty list.
    std::vector<int32_t> words = wordsOf(value);
    words.erase(words.begin());
    return words;
}

// Joins two word lists. The left one is taken by value, so the named lists in `ReadWords` stay
// unchanged and can be used again in a chain of `+`.
std::vector<int32_t> operator+(std::vector<int32_t> a, const std::vector<int32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The outcome of one read. Some cases in `ReadWords` also overwrite `status` with -1000 when the
// read succeeded but gave the wrong value.
struct Read {
    binder_status_t status;
    int32_t end;  // where the reader stopped, in bytes
};

// Calls the value's own `readFromParcel`, which does not expect a presence marker, so `words` must
// begin with the frame size or the union tag. Writing leaves the position at the end, hence the
// rewind before the read.
template <typename T>
Read readFrom(const std::vector<int32_t>& words, T* value) {
    ::ndk::ScopedAParcel p(AParcel_create());
    for (int32_t w : words) AParcel_writeInt32(p.get(), w);
    AParcel_setDataPosition(p.get(), 0);
    const binder_status_t status = value->readFromParcel(p.get());
    return {status, AParcel_getDataPosition(p.get())};
}

using Capabilities = bt::QevCodecCapabilities::Capabilities;
using Broadcast = bt::QevBroadcastCapability::LeAudioCodecCapabilities;

// Compares the words written for each value with a list spelled out by hand. A round trip alone
// would miss a mistake made the same way in the writer and the reader.
TEST(Wire, WrittenWords) {
    struct Case {
        const char* name;
        std::function<std::vector<int32_t>()> write;
        std::vector<int32_t> want;
    };
    const std::vector<Case> cases = {
        {"Opus tag without a record: tag 8, then absent",
         [] { return bodyOf(Capabilities::make<Capabilities::Tag::opusCapabilities>(std::nullopt)); }, {8, 0}},
        {"broadcast list absent: tag, then -1",
         [] { return bodyOf(Broadcast::make<Broadcast::Tag::lc3Capabilities>(std::nullopt)); }, {0, -1}},
        {"broadcast list empty: tag, then count 0",
         [] {
             // An empty list and an absent one must stay apart on the wire: the count is 0 here
             // and -1 in the case above.
             return bodyOf(Broadcast::make<Broadcast::Tag::lc3Capabilities>(
                 std::vector<std::optional<bt::QevLc3Capabilities>>{}));
         },
         {0, 0}},
        {"broadcast list of one absent vendor record: tag, count 1, absent",
         [] {
             // Elements of the list are nullable, so each carries a marker of its own. The words
             // are tag 1, count 1, then 0 for the one absent element.
             return bodyOf(Broadcast::make<Broadcast::Tag::vendorCapabilities>(
                 std::vector<std::optional<bt::QevBroadcastCapability::VendorCapabilities>>{std::nullopt}));
         },
         {1, 1, 0}},
        {"SBC configuration: size 36, eight members one slot each",
         [] {
             // The size word counts itself: one size slot and eight members make nine words, 4 * 9
             // = 36 bytes. The byte members are widened with their sign, so -2 stays -2 in its
             // slot.
             return bodyOf(bt::QevSbcConfiguration{.int1 = 48000, .byte2 = 1, .byte3 = -2, .byte4 = 3, .byte5 = 4,
                                                   .byte6 = 5, .int7 = 2, .int8 = 53});
         },
         {36, 48000, 1, -2, 3, 4, 5, 2, 53}},
        {"vendor record: frame, holder present, stability 1, no bytes",
         [] { return bodyOf(bt::QevUnicastCapability::VendorCapabilities{}); }, {16, 1, 1, 0}},
        {"session type: one slot", [] { return wordsOf(bt::QevSessionType::LE_AUDIO_SOFTWARE_DECODING); }, {5}},
        {"latency mode: one slot", [] { return wordsOf(bt::QevLatencyMode::LOW_LATENCY); }, {1}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.write(), c.want) << c.name;
}

// Feeds hand-written words to the readers. Where a read must succeed, the end position is checked
// as well, since stopping in the wrong place would garble whatever follows in the same parcel.
TEST(Wire, ReadWords) {
    const std::vector<int32_t> unicast = bodyOf(samples::sample_QevUnicastCapability(1));
    const std::vector<int32_t> broadcast = bodyOf(samples::sample_QevBroadcastCapability(1));
    // Bytes in the setting's frame: the size word, then a marker and a body for the first member,
    // a lone marker for the absent second one, and a marker and a body for the third. With bodies
    // of 10 and 6 words this would be 4 * 20 = 80.
    const int32_t settingSize = static_cast<int32_t>(4 * (1 + 1 + unicast.size() + 1 + 1 + broadcast.size()));

    struct Case {
        const char* name;
        std::function<Read()> read;
        binder_status_t status;
        int32_t end;  // -1: not looked at
    };
    const std::vector<Case> cases = {
        {"Opus tag 8 with an absent record reads back absent",
         [] {
             Capabilities c;
             Read r = readFrom({8, 0}, &c);
             // Status and position cannot tell a wrong value from a right one, so the tag and the
             // empty optional are checked here. The -1000 matches no expected status and makes the
             // case fail.
             if (c.getTag() != Capabilities::Tag::opusCapabilities || c.get<Capabilities::Tag::opusCapabilities>())
                 r.status = -1000;
             return r;
         },
         STATUS_OK, 8},
        {"audio configuration tag 4 refused",
         [] { bt::QevAudioConfiguration c; return readFrom({4}, &c); }, STATUS_BAD_VALUE, -1},
        {"audio configuration tag -1 refused",
         [] { bt::QevAudioConfiguration c; return readFrom({-1}, &c); }, STATUS_BAD_VALUE, -1},
        {"setting with its second member absent refused",
         [&] {
             bt::QevLeAudioCodecCapabilitiesSetting s;
             // The frame size is right and the other two members are present, which leaves the 0
             // marker of the second member as the reason for the refusal.
             return readFrom(std::vector<int32_t>{settingSize, 1} + unicast + std::vector<int32_t>{0, 1} + broadcast, &s);
         },
         STATUS_UNEXPECTED_NULL, -1},
        {"newer peer's longer SBC frame read in full, position after it",
         [] {
             bt::QevSbcConfiguration c;
             // A size of 44 is 11 words: the size, the eight known members and two unknown ones,
             // 0x11 and 0x22. The reader must skip those two and stop at byte 44, in front of the
             // 77 that belongs to whatever comes next; stopping at 36 would mean the declared size
             // was ignored.
             Read r = readFrom({44, 48000, 1, -2, 3, 4, 5, 2, 53, 0x11, 0x22, 77}, &c);
             if (c != bt::QevSbcConfiguration{.int1 = 48000, .byte2 = 1, .byte3 = -2, .byte4 = 3, .byte5 = 4,
                                               .byte6 = 5, .int7 = 2, .int8 = 53})
                 r.status = -1000;
             return r;
         },
         STATUS_OK, 44},
        {"SBC frame of size 3 refused",
         [] { bt::QevSbcConfiguration c; return readFrom({3, 1, 1, 1}, &c); }, STATUS_BAD_VALUE, -1},
        {"holder with stability 0 refused",
         [] { bt::QevCodecCapabilities::VendorCapabilities v; return readFrom({16, 1, 0, 0}, &v); },
         STATUS_BAD_VALUE, -1},
        {"holder with a negative size refused",
         [] { bt::QevCodecConfiguration::VendorConfiguration v; return readFrom({24, 3, 65, 1, 1, -4}, &v); },
         STATUS_BAD_VALUE, -1},
        {"vendor configuration with its holder absent refused",
         [] { bt::QevLeAudioCodecConfiguration::VendorConfiguration v; return readFrom({8, 0}, &v); },
         STATUS_UNEXPECTED_NULL, -1},
    };
    // Refused inputs carry an `end` of -1, because only the status is promised once a read has
    // failed.
    for (const Case& c : cases) {
        const Read r = c.read();
        EXPECT_EQ(r.status, c.status) << c.name;
        if (c.end >= 0) {
            EXPECT_EQ(r.end, c.end) << c.name;
        }
    }
}

// --- through the stubs --------------------------------------------------------------------

sp<IBinder> platformOf(const std::shared_ptr<::ndk::ICInterface>& object) {
    // The temporary from `asBinder()` lives until the end of the full expression, so its raw
    // pointer is valid during the call. The returned `sp` then holds a reference of its own.
    return AIBinder_toPlatformBinder(object->asBinder().get());
}

// Builds a proxy for an object in this same process. Given the local binder itself, `fromBinder`
// would hand back the object and nothing would be marshalled; a `BpBinder` over the tap forces
// real request parcels. `node` must be a local binder, and `*tap` is set for the caller to
// inspect.
template <typename I>
std::shared_ptr<I> tappedProxy(const sp<IBinder>& node, sp<Tap>* tap) {
    *tap = new Tap(::platform::ipc::localRemote(sp<::platform::ipc::Node>(node->localBinder())));
    return I::fromBinder(::ndk::SpAIBinder(AIBinder_fromPlatformBinder(::android::BpBinder::create(*tap))));
}

// The argument bytes of the last request on `tap`, after those of a request without any.
std::vector<uint8_t> argumentBytes(const Tap& tap, size_t header) {
    // Needs at least one recorded transaction, and `header` must come from a request on the same
    // interface, because the part before the arguments includes the interface's name.
    const std::vector<uint8_t> data = tap.transactions().back().request.data;
    return std::vector<uint8_t>(data.begin() + static_cast<ptrdiff_t>(header), data.end());
}

// The bytes of one int32 in the host's order, which is how a parcel stores it. On a little-endian
// machine `slot(8)` is 08 00 00 00.
std::vector<uint8_t> slot(int32_t value) {
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

TEST(Wire, EnumerationsTakeOneSlotInRequests) {
    auto factory = ::ndk::SharedRefBase::make<RecordingFactory>();
    sp<Tap> factoryTap, providerTap;
    auto factoryProxy = tappedProxy<bt::IQevBluetoothAudioProviderFactory>(platformOf(factory), &factoryTap);
    auto providerProxy = tappedProxy<bt::IQevBluetoothAudioProvider>(platformOf(factory->provider), &providerTap);

    ASSERT_TRUE(providerProxy->qevEndSession().isOk());
    // `qevEndSession` takes no arguments, so the size of its whole request is the offset at which
    // arguments start in the provider's other requests.
    const size_t header = providerTap->transactions().back().request.data.size();
    ASSERT_TRUE(providerProxy->qevStreamStarted(bt::QevBluetoothAudioStatus::SUCCESS).isOk());
    EXPECT_EQ(argumentBytes(*providerTap, header), slot(1));
    ASSERT_TRUE(providerProxy->qevSetLowLatencyModeAllowed(true).isOk());
    // A bool fills a whole four-byte slot too, so `true` looks the same as the enumeration value 1
    // above.
    EXPECT_EQ(argumentBytes(*providerTap, header), slot(1));

    std::vector<bt::QevAudioCapabilities> capabilities;
    int32_t version = 0;
    // Both factory methods called here take an argument, so the version query supplies the header
    // length. The proxy keeps the version after the first answer, so only a first query is sure to
    // put a request on the tap.
    ASSERT_TRUE(factoryProxy->getInterfaceVersion(&version).isOk());  // a request without arguments
    const size_t factoryHeader = factoryTap->transactions().back().request.data.size();
    ASSERT_TRUE(factoryProxy->qevGetProviderCapabilities(bt::QevSessionType::HEARING_AID_SOFTWARE_ENCODING,
                                                         &capabilities).isOk());
    EXPECT_EQ(argumentBytes(*factoryTap, factoryHeader), slot(3));
    std::shared_ptr<bt::IQevBluetoothAudioProvider> provider;
    ASSERT_TRUE(factoryProxy->qevOpenProvider(bt::QevSessionType::LE_AUDIO_BROADCAST_SOFTWARE_ENCODING, &provider).isOk());
    EXPECT_EQ(argumentBytes(*factoryTap, factoryHeader), slot(8));
    for (const auto& t : factoryTap->transactions()) EXPECT_EQ(t.flags, 0u);
    for (const auto& t : providerTap->transactions()) EXPECT_EQ(t.flags, 0u);
}

// The request is put together by hand because the proxy takes the configuration by reference and
// cannot send it as absent. The writes must follow the order of the method's parameters: port,
// configuration, latency modes.
TEST(Wire, AbsentConfigurationRefusedBeforeTheServerRuns) {
    auto provider = ::ndk::SharedRefBase::make<RecordingProvider>();
    ::ndk::SpAIBinder binder = provider->asBinder();
    AParcel* in = nullptr;
    ASSERT_EQ(AIBinder_prepareTransaction(binder.get(), &in), STATUS_OK);
    auto port = ::ndk::SharedRefBase::make<RecordingPort>();
    ASSERT_EQ(AParcel_writeStrongBinder(in, port->asBinder().get()), STATUS_OK);
    ASSERT_EQ(AParcel_writeInt32(in, 0), STATUS_OK);  // the configuration, absent
    ASSERT_EQ(AParcel_writeInt32(in, 0), STATUS_OK);  // no latency modes
    AParcel* out = nullptr;
    // `AIBinder_transact` takes over the `in` parcel, so it is not freed here. The call itself
    // succeeds; the refusal travels inside the reply as an exception and is read from the status
    // header below.
    ASSERT_EQ(AIBinder_transact(binder.get(), bt::IQevBluetoothAudioProvider::TRANSACTION_qevStartSession, &in, &out, 0),
              STATUS_OK);
    ::ndk::ScopedAParcel reply(out);
    AStatus* status = nullptr;
    ASSERT_EQ(AParcel_readStatusHeader(reply.get(), &status), STATUS_OK);
    ::ndk::ScopedAStatus remote(status);
    EXPECT_EQ(remote.getExceptionCode(), EX_NULL_POINTER);
    // Neither the provider's method nor any port method ran, so the refusal came from the stub
    // while it was reading the arguments.
    EXPECT_TRUE(provider->calls().empty());
    EXPECT_TRUE(port->calls().empty());
}

// A binder of an older server that serves no method of the factory.
class ServesNothing : public ::android::BBinder {
public:
    // Must be the factory's own descriptor, since `fromBinder` compares it with the interface's
    // before it gives out a proxy.
    const ::android::String16& getInterfaceDescriptor() const override { return descriptor_; }

protected:
    ::android::status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        // The descriptor query still goes to the base class. If it were refused as well, the proxy
        // could not be made and the test would stop before its first call.
        if (code == INTERFACE_TRANSACTION) return BBinder::onTransact(code, data, reply, flags);
        return ::android::UNKNOWN_TRANSACTION;
    }

private:
    ::android::String16 descriptor_{bt::IQevBluetoothAudioProviderFactory::descriptor};
};

TEST(Wire, UnservedMethodIsUnknownTransactionUnlessAFallbackIsStored) {
    sp<IBinder> older = new ServesNothing;
    sp<Tap> tap;
    auto proxy = tappedProxy<bt::IQevBluetoothAudioProviderFactory>(older, &tap);
    ASSERT_NE(proxy, nullptr);
    // Filled with three entries beforehand, so that a failed call which cleared or overwrote the
    // result would be noticed.
    std::vector<bt::QevAudioCapabilities> capabilities = expectedCapabilities(bt::QevSessionType::A2DP_SOFTWARE_ENCODING);
    EXPECT_EQ(proxy->qevGetProviderCapabilities(bt::QevSessionType::UNKNOWN, &capabilities).getStatus(),
              STATUS_UNKNOWN_TRANSACTION);
    EXPECT_EQ(capabilities.size(), 3u);  // untouched

    auto fallback = ::ndk::SharedRefBase::make<RecordingFactory>();
    // The fallback is stored for the interface as a whole, not for one proxy, so the proxy made
    // earlier picks it up.
    ASSERT_TRUE(bt::IQevBluetoothAudioProviderFactory::setDefaultImpl(fallback));
    EXPECT_TRUE(proxy->qevGetProviderCapabilities(bt::QevSessionType::UNKNOWN, &capabilities).isOk());
    EXPECT_TRUE(capabilities.empty());
    EXPECT_EQ(fallback->calls(), std::vector<std::string>{"qevGetProviderCapabilities 0"});
    // Two requests reached the tap, one per call: with a fallback stored the server is still asked
    // first, and the fallback answers only after the unknown-transaction reply.
    EXPECT_EQ(tap->count(bt::IQevBluetoothAudioProviderFactory::TRANSACTION_qevGetProviderCapabilities), 2u);
    // The stored fallback would outlast this test and could answer for others in the process, so a
    // `Default` object is stored in its place.
    bt::IQevBluetoothAudioProviderFactory::setDefaultImpl(
        ::ndk::SharedRefBase::make<bt::IQevBluetoothAudioProviderFactoryDefault>());
}

// The count also includes ".", ".." and the descriptor `opendir` itself holds. This surplus is the
// same on each call, so only differences between two counts mean anything. It returns 0 if the
// folder cannot be opened.
size_t openDescriptors() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

// Client and server share this process, so a descriptor left open on either side shows up in the
// count.
TEST(Wire, QueueDescriptorsClosedOnceTheStubHasWrittenThem) {
    auto factory = ::ndk::SharedRefBase::make<RecordingFactory>();
    sp<Tap> tap;
    auto provider = tappedProxy<bt::IQevBluetoothAudioProvider>(platformOf(factory->provider), &tap);
    auto port = ::ndk::SharedRefBase::make<RecordingPort>();
    // Taken after the proxy and the port exist, so that descriptors opened while setting up are
    // not blamed on the session.
    const size_t before = openDescriptors();
    {
        Queue queue;
        ASSERT_TRUE(provider->qevStartSession(port, expectedSessionConfiguration(), expectedLatencyModes(), &queue).isOk());
        ASSERT_EQ(queue.handle.fds.size(), 1u);
        // Only the client's own copy is left open; the server's went with the stub's value.
        EXPECT_EQ(openDescriptors(), before + 1);
    }
    // The inner block has destroyed `queue`, which closes the client's copy, so the count must be
    // back where it started.
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace btaudio_testing

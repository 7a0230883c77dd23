// The package's edge cases as one table, each run against a fresh recording service reached
// through proxies over the in-process carrier: results and exceptions, missing objects and
// null binders, trailing data, lists the library does not compare, and parcelable frames
// (defaults, ranges, short, long and bad frames, the nested cell identity's own frame).

#include <binder/Parcel.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>

#include "peers.h"

namespace gnss_aidl {
namespace {

using ::android::Parcel;
using ::android::status_t;

// A recording service in this process with proxies in front of it, built anew for each entry that
// needs one so that its journals start empty. The journals must stay declared above the objects
// that take them. peers.configuration and peers.extraCallback are left null.
struct World {
    sp<Journal> serverJournal = new Journal;
    sp<Journal> clientJournal = new Journal;
    sp<RecordingGnss> server;
    sp<RecordingRilCallback> rilCallback = new RecordingRilCallback(clientJournal);
    Peers peers;

    // With empty set, the service has no extension objects to hand out, and its getters answer
    // with null.
    explicit World(bool empty = false) : server(new RecordingGnss(serverJournal, empty)) {
        // Shared by all four calls and overwritten each time: these tests judge by journals and
        // results, not by captured requests.
        sp<Tap> tap;
        peers.gnss = tapped<IQevGnss>(server, &tap);
        peers.ril = tapped<IQevAGnssRil>(server->ril, &tap);
        peers.extra = tapped<IQevGnssExtra>(server->extra, &tap);
        peers.rilCallback = tapped<IQevAGnssRilCallback>(rilCallback, &tap);
    }

    // A hand-made request to `object`'s stub; the reply's status is read into `status`.
    static status_t send(const sp<::android::IInterface>& object, uint32_t code, const char16_t* interface,
                         const std::function<void(Parcel&)>& body, Status* status) {
        // Bypasses the proxy, which could only write well-formed arguments. The body adds whatever
        // should follow the interface token.
        Parcel data, reply;
        data.writeInterfaceToken(
            String16((u"vendor.vorlane.hardware.gnss." + std::u16string(interface)).c_str()));
        body(data);
        const status_t result = ::android::IInterface::asBinder(object)->transact(code, data, &reply, 0);
        // Two results are kept apart: the return value tells whether the transaction was
        // delivered, and status holds the exception the stub put in the reply. When delivery
        // fails, status is left as it was.
        if (result == 0) status->readFromParcel(reply);
        return result;
    }
};

// A value whose every field differs from what the frames below carry.
QevNetworkLocation sentinel() {
    // Reads start from this value, so a field the reader should not touch still holds its negative
    // number afterwards. Zeroes would not do, as they could equally be freshly reset fields.
    QevNetworkLocation l;
    l.flags = -9;
    l.lat = -9.5;
    l.lon = -9.25;
    l.alt = -9.125;
    l.horAcc = -9.0f;
    l.altAcc = -8.0f;
    l.int64Value = -99;
    return l;
}

std::vector<int32_t> words(const Parcel& p) {
    // Views the parcel as 32-bit words in the machine's byte order. A double or int64 fills two
    // entries, and a byte or boolean fills one.
    std::vector<int32_t> out(p.dataSize() / 4);
    std::memcpy(out.data(), p.data(), out.size() * 4);
    return out;
}

// Writes the object directly, without a presence marker, so the first expected word is the frame's
// size in bytes.
template <typename P>
void expectDefaultIsZeroAndRoundTrips(const std::vector<int32_t>& expected) {
    Parcel p;
    ASSERT_EQ(P().writeToParcel(&p), 0);
    EXPECT_EQ(words(p), expected);
    p.setDataPosition(0);
    P back;
    ASSERT_EQ(back.readFromParcel(&p), 0);
    EXPECT_EQ(back, P());
    // Reading has to end exactly where writing did; otherwise whatever followed in a real request
    // would be misread.
    EXPECT_EQ(p.dataPosition(), p.dataSize());
}

// A binder that is neither a local stub nor a proxy: no parcel can carry it.
struct StrayBinder : public ::android::IBinder {
    const String16& getInterfaceDescriptor() const override { return descriptor; }
    bool isBinderAlive() const override { return true; }
    status_t pingBinder() override { return 0; }
    status_t transact(uint32_t, const Parcel&, Parcel*, uint32_t) override { return ::android::INVALID_OPERATION; }
    status_t linkToDeath(const sp<DeathRecipient>&, void*, uint32_t) override { return ::android::INVALID_OPERATION; }
    status_t unlinkToDeath(const ::android::wp<DeathRecipient>&, void*, uint32_t,
                           ::android::wp<DeathRecipient>*) override {
        return ::android::INVALID_OPERATION;
    }
    // The getter returns a reference, so the string has to live as long as the binder.
    String16 descriptor;
};

// A callback that hands out the stray binder as its own.
struct StrayRilCallback : public RecordingRilCallback {
    using RecordingRilCallback::RecordingRilCallback;
    ::android::IBinder* onAsBinder() override { return stray.get(); }
    // Owns the binder: onAsBinder hands out a bare pointer, which stays valid only while this
    // callback exists.
    sp<StrayBinder> stray = new StrayBinder;
};

// A transport on which no method is served: every transaction answers -74.
struct Unserved : public ::platform::ipc::Remote {
    status_t transact(uint32_t, const ::platform::ipc::Message&, ::platform::ipc::Message*, uint32_t) override {
        // This particular result is what makes a proxy turn to its default implementation; without
        // one, the caller gets the result itself.
        return ::android::UNKNOWN_TRANSACTION;
    }
    status_t linkToDeath(const sp<::platform::ipc::DeathObserver>&) override { return ::android::INVALID_OPERATION; }
    status_t unlinkToDeath(const sp<::platform::ipc::DeathObserver>&) override {
        return ::android::INVALID_OPERATION;
    }
};

// A title for failure messages and the code to run. Each check sets up what it needs, so entries
// share no objects.
struct Edge {
    const char* what;
    std::function<void()> check;
};

const Edge kEdges[] = {
    {"civic addresses: the result carries the server's answer on ok, stays unchanged on an exception",
     [] {
         World w;
         // The first string steers the recording service: "yes" answers true, "no" answers false
         // and "throw" raises an exception. The other ten strings are empty.
         auto civic = [&](const char* country, bool* answer) {
             const String16 e;
             return w.peers.ril->injectCivicAddresses(String16(country), e, e, e, e, e, e, e, e, e, e,
                                                      answer);
         };
         // Each expected answer differs from the value already held: false becomes true, then true
         // becomes false. A result that was never written would fail one of the two.
         bool answer = false;
         EXPECT_TRUE(civic("yes", &answer).isOk());
         EXPECT_TRUE(answer);
         EXPECT_TRUE(civic("no", &answer).isOk());
         EXPECT_FALSE(answer);
         // Both starting values are needed: if a failed call reset the answer to false, the run
         // that starts with false would not notice.
         for (bool before : {false, true}) {
             answer = before;
             Status s = civic("throw", &answer);
             EXPECT_EQ(s.exceptionCode(), Status::EX_ILLEGAL_ARGUMENT);
             EXPECT_EQ(s.exceptionMessage(), ::android::String8("asked to throw"));
             EXPECT_EQ(answer, before);
         }
     }},
    {"getExtension without an object fails at the caller",
     [] {
         World w(/*empty=*/true);
         sp<IQevAGnssRil> ril;
         sp<IQevGnssConfiguration> configuration;
         sp<IQevGnssExtra> extra;
         // The server's call succeeds but yields no object. The caller therefore sees a
         // transaction error, not an exception, and its own pointer stays null.
         EXPECT_EQ(w.peers.gnss->getExtensionAGnssRil(&ril).transactionError(), ::android::UNEXPECTED_NULL);
         EXPECT_EQ(w.peers.gnss->getExtensionGnssConfiguration(&configuration).transactionError(),
                   ::android::UNEXPECTED_NULL);
         EXPECT_EQ(w.peers.gnss->getExtensionExtra(&extra).transactionError(), ::android::UNEXPECTED_NULL);
         EXPECT_TRUE(ril == nullptr && configuration == nullptr && extra == nullptr);
         EXPECT_EQ(w.serverJournal->lines().size(), 3u);  // each reached the server
     }},
    {"setCallback with a null binder never reaches the server",
     [] {
         World w;
         EXPECT_EQ(w.peers.ril->setCallback(nullptr).exceptionCode(), Status::EX_NULL_POINTER);
         EXPECT_EQ(w.peers.extra->setCallback(nullptr).exceptionCode(), Status::EX_NULL_POINTER);
         EXPECT_TRUE(w.serverJournal->lines().empty());
     }},
    {"a proxy whose argument cannot be written sends nothing and fails with the write's result",
     [] {
         World w;
         // Not null, so it gets past the null check and fails only when its binder is written into
         // the request.
         sp<StrayRilCallback> callback = new StrayRilCallback(w.clientJournal);
         EXPECT_EQ(w.peers.ril->setCallback(callback).transactionError(), ::android::BAD_TYPE);
         EXPECT_TRUE(w.serverJournal->lines().empty());
     }},
    {"a method not served falls back to the default implementation, whose result the caller gets",
     [] {
         sp<IQevAGnssRil> unserved = IQevAGnssRil::asInterface(::android::BpBinder::create(new Unserved));
         const String16 e;
         bool answer = false;
         auto civic = [&](const char* country) {
             return unserved->injectCivicAddresses(String16(country), e, e, e, e, e, e, e, e, e, e, &answer);
         };
         // The default implementation belongs to the interface, not to one proxy, and nothing here
         // removes it once it is set. The bare transport error can therefore be seen only before
         // the setDefaultImpl call below.
         if (IQevAGnssRil::getDefaultImpl() == nullptr) {
             EXPECT_EQ(civic("yes").transactionError(), ::android::UNKNOWN_TRANSACTION);
         }
         sp<Journal> journal = new Journal;
         ASSERT_TRUE(IQevAGnssRil::setDefaultImpl(new RecordingAGnssRil(journal)));
         EXPECT_TRUE(civic("yes").isOk());
         EXPECT_TRUE(answer);
         EXPECT_TRUE(civic("no").isOk());
         EXPECT_FALSE(answer);
         EXPECT_EQ(civic("throw").exceptionCode(), Status::EX_ILLEGAL_ARGUMENT);
         // Three calls, the one that threw included, all reached the default implementation's
         // journal.
         EXPECT_EQ(journal->lines().size(), 3u);
     }},
    {"trailing data: accepted without arguments, refused after an int",
     [] {
         World w;
         Status s;
         // The int follows a method that takes no arguments; the stub ignores it and still calls
         // the method.
         ASSERT_EQ(World::send(
                       w.peers.rilCallback, IQevAGnssRilCallback::TRANSACTION_requestUbpCapabilityCb,
                       u"IQevAGnssRilCallback", [](Parcel& d) { d.writeInt32(9); }, &s),
                   0);
         EXPECT_TRUE(s.isOk());
         ASSERT_EQ(World::send(
                       w.peers.rilCallback, IQevAGnssRilCallback::TRANSACTION_requestUbpInfoCb,
                       u"IQevAGnssRilCallback",
                       [](Parcel& d) {
                           // 4 is the argument and 9 is one word too many. The transaction still
                           // returns 0, because the refusal comes back as an exception in the
                           // reply.
                           d.writeInt32(4);
                           d.writeInt32(9);
                       },
                       &s),
                   0);
         EXPECT_EQ(s.exceptionCode(), Status::EX_BAD_PARCELABLE);
         // One line only: the refused request never got as far as the callback method.
         EXPECT_EQ(w.clientJournal->lines(),
                   std::vector<std::string>{"IQevAGnssRilCallback::requestUbpCapabilityCb"});
     }},
    {"injectWlanInfo: empty lists, and a count the lists do not match, carried unchanged",
     [] {
         World w;
         EXPECT_TRUE(w.peers.ril->injectWlanInfo({}, {}, {}, 0).isOk());
         // Lengths 1, 0 and 2 with a count of -4. None of these disagreements is rejected or
         // corrected; the service logs exactly what was sent.
         EXPECT_TRUE(w.peers.ril->injectWlanInfo({7}, {}, {1, 2}, -4).isOk());
         EXPECT_EQ(w.serverJournal->lines(),
                   (std::vector<std::string>{"IQevAGnssRil::injectWlanInfo [] [] [] 0",
                                             "IQevAGnssRil::injectWlanInfo [7] [] [1,2] -4"}));
     }},
    {"a missing parcelable or nested frame is a null-pointer exception, the server not called",
     [] {
         World w;
         Status s;
         ASSERT_EQ(World::send(
                       w.peers.ril, IQevAGnssRil::TRANSACTION_injectNlpInfo, u"IQevAGnssRil",
                       [](Parcel& d) { d.writeInt32(0); }, &s),
                   0);
         EXPECT_EQ(s.exceptionCode(), Status::EX_NULL_POINTER);
         // The reference location present, its cell identity marked absent.
         ASSERT_EQ(World::send(
                       w.peers.ril, IQevAGnssRil::TRANSACTION_setRefLocation, u"IQevAGnssRil",
                       [](Parcel& d) {
                           // The outer value is marked present, so the failure can come only from
                           // the nested marker further on.
                           d.writeInt32(1);
                           d.writeInt32(16);
                           d.writeByte(2);
                           d.writeInt32(0);
                       },
                       &s),
                   0);
         EXPECT_EQ(s.exceptionCode(), Status::EX_NULL_POINTER);
         EXPECT_TRUE(w.serverJournal->lines().empty());
     }},
    {"defaults write zero for every field, the nested cell identity included, and read back equal",
     [] {
         // 48 bytes are 12 words: the size, flags, two for each of the three doubles, one for each
         // float and two for the int64.
         expectDefaultIsZeroAndRoundTrips<QevNetworkLocation>({48, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
         expectDefaultIsZeroAndRoundTrips<QevWlanCapability>({32, 0, 0, 0, 0, 0, 0, 0});
         // 11 words for ten fields and the size, because the bytes and booleans are not packed.
         expectDefaultIsZeroAndRoundTrips<QevCommonIesCapability>({44, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
         expectDefaultIsZeroAndRoundTrips<QevAGnssRefLocationCellId>({40, 0, 0, 0, 0, 0, 0, 0, 0, 0});
         // Outer size, type, presence marker, then the inner frame.
         expectDefaultIsZeroAndRoundTrips<QevAGnssRefLocation>({52, 0, 1, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0});
     }},
    {"reference location keeps a cid above 2^32 and negative mcc and mnc",
     [] {
         QevAGnssRefLocation r = sampleRefLocation();
         // 2^32 + 1 would come back as 1 if only the low half were kept.
         r.cellId.cid = (1LL << 32) + 1;
         r.cellId.mcc = INT32_MIN;
         r.cellId.mnc = -1;
         Parcel p;
         // Unlike the entries that call readFromParcel directly, this pair also writes and reads
         // the presence marker.
         ASSERT_EQ(p.writeParcelable(r), 0);
         p.setDataPosition(0);
         QevAGnssRefLocation back;
         ASSERT_EQ(p.readParcelable(&back), 0);
         EXPECT_EQ(back, r);
     }},
    {"network location: short frame, long frame, bad sizes",
     [] {
         // The expected outcome of the short frame: the two fields it contains are replaced and
         // the remaining five keep their sentinel values.
         QevNetworkLocation firstTwo = sentinel();
         firstTwo.flags = 3;
         firstTwo.lat = 1.5;
         const QevNetworkLocation full = sampleLocation();
         // Writes the 44 bytes of fields without a size, so each frame below can put its own size
         // in front.
         auto fields = [](Parcel& p) {
             const QevNetworkLocation l = sampleLocation();
             p.writeInt32(l.flags);
             p.writeDouble(l.lat);
             p.writeDouble(l.lon);
             p.writeDouble(l.alt);
             p.writeFloat(l.horAcc);
             p.writeFloat(l.altAcc);
             p.writeInt64(l.int64Value);
         };
         struct Frame {
             const char* what;
             size_t start;  // bytes in front of the frame
             std::function<void(Parcel&)> body;
             status_t expected;
             QevNetworkLocation want;
             long end;  // where the reader lands, from the frame start (-1: not checked)
         };
         // The last three sizes must be refused before any field changes. 3 is less than the size
         // word's own 4 bytes, -48 is negative, and INT32_MAX - 4 added to a start of 8 gives
         // 2147483651, beyond the largest int32.
         const Frame frames[] = {
             {"flags and lat only", 0,
              [](Parcel& p) {
                  // 16 covers the size, flags and lat: 4 + 4 + 8. The 77 lies outside the frame
                  // and would end up in lon if the reader ran on.
                  p.writeInt32(16);
                  p.writeInt32(3);
                  p.writeDouble(1.5);
                  p.writeInt32(77);
              },
              0, firstTwo, 16},
             {"extra trailing bytes", 0,
              [&](Parcel& p) {
                  // 48 for the known fields plus 8 for a value this reader does not know. It has
                  // to skip those bytes and land at 56, not at 48.
                  p.writeInt32(56);
                  fields(p);
                  p.writeInt64(-1);
              },
              0, full, 56},
             {"after other data", 12,
              [&](Parcel& p) {
                  // The size is relative to the frame's own start. With 12 bytes in front, the
                  // reader must end at 60.
                  p.writeInt32(48);
                  fields(p);
              },
              0, full, 48},
             {"size 3", 0, [](Parcel& p) { p.writeInt32(3); }, ::android::BAD_VALUE, sentinel(), -1},
             {"negative size", 0, [](Parcel& p) { p.writeInt32(-48); }, ::android::BAD_VALUE, sentinel(), -1},
             {"start plus size past 2^31 - 1", 8, [](Parcel& p) { p.writeInt32(INT32_MAX - 4); },
              ::android::BAD_VALUE, sentinel(), -1},
         };
         for (const Frame& f : frames) {
             SCOPED_TRACE(f.what);
             Parcel p;
             // Filler goes in as whole words, so start has to be a multiple of 4; 12 gives three
             // of them.
             for (size_t i = 0; i < f.start; i += 4) p.writeInt32(0x5a5a5a5a);
             f.body(p);
             // Back to the frame, not to the start of the parcel, which may hold filler.
             p.setDataPosition(f.start);
             QevNetworkLocation got = sentinel();
             EXPECT_EQ(got.readFromParcel(&p), f.expected);
             // Checked for failing frames too: a refused size must leave the whole value as it
             // was.
             EXPECT_EQ(got, f.want);
             if (f.end >= 0) {
                 EXPECT_EQ(p.dataPosition(), f.start + static_cast<size_t>(f.end));
             }
         }
     }},
    {"common IEs: byte, three booleans, byte, five booleans",
     [] {
         Parcel p;
         // Written as plain words, so the reader is tested without the matching writer. 44 is the
         // size, -7 and 9 are the two bytes, and each 0 or 1 is one boolean.
         for (int32_t w : {44, -7, 1, 0, 1, 9, 0, 1, 1, 0, 1}) p.writeInt32(w);
         p.setDataPosition(0);
         QevCommonIesCapability got;
         ASSERT_EQ(got.readFromParcel(&p), 0);
         EXPECT_EQ(got, sampleCommonIes());
     }},
    {"cell identity: the inner frame is read on its own",
     [] {
         QevAGnssRefLocation before = sampleRefLocation();
         // Outer frame: type, the inner frame holding only leadingByte and mcc, then a word a
         // newer writer added to the outer frame, which is skipped.
         Parcel p;
         // The outer size 28 covers all seven words. The inner size 12 covers itself, 4 and -208,
         // so the inner read ends before mnc and the outer read then skips 99.
         for (int32_t w : {28, 5, 1, 12, 4, -208, 99}) p.writeInt32(w);
         p.writeInt32(1234);  // past the outer frame: not read
         p.setDataPosition(0);
         QevAGnssRefLocation got = before;
         ASSERT_EQ(got.readFromParcel(&p), 0);
         // Starts from the earlier value because fields the inner frame does not reach, such as
         // mnc at -26, must survive.
         QevAGnssRefLocation want = before;
         want.type = 5;
         want.cellId.leadingByte = 4;
         want.cellId.mcc = -208;
         EXPECT_EQ(got, want);
         EXPECT_EQ(p.dataPosition(), 28u);
         // An outer frame that ends after type leaves the cell identity alone.
         Parcel q;
         // Size 8 covers only itself and type. Read by mistake, the 1 and 3 after it would pass
         // for a presence marker and a bad inner size, and the read would fail.
         for (int32_t w : {8, 6, 1, 3}) q.writeInt32(w);
         q.setDataPosition(0);
         got = before;
         ASSERT_EQ(got.readFromParcel(&q), 0);
         want = before;
         want.type = 6;
         EXPECT_EQ(got, want);
         EXPECT_EQ(q.dataPosition(), 8u);
         // A bad inner size is the outer read's failure.
         Parcel r;
         // The outer size 20 matches its five words, so only the inner size is wrong: 2 is less
         // than the 4 bytes of the size word itself.
         for (int32_t w : {20, 6, 1, 2, 0}) r.writeInt32(w);
         r.setDataPosition(0);
         EXPECT_EQ(got.readFromParcel(&r), ::android::BAD_VALUE);
     }},
};

// Runs the whole table as one test. A failed ASSERT leaves only that entry's function, so the
// remaining entries still run, and the trace names the entry that failed.
TEST(GnssEdgeCases, Table) {
    for (const Edge& e : kEdges) {
        SCOPED_TRACE(e.what);
        e.check();
    }
}

}  // namespace
}  // namespace gnss_aidl

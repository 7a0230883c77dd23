// Every method of the package through its proxy and stub, in process and across processes:
// the client fetches the three extension objects, registers both callbacks and sends every
// request; the server calls every callback back. What arrives must equal what was sent, and
// each request must equal a parcel written here field by field, independently of the
// generator.

#include <binder/Parcel.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "peers.h"

namespace gnss_aidl {
namespace {

using ::android::Parcel;

// Where the server lives: InProcess puts it behind a local remote in this process, CrossProcess
// starts service processes and finds it by name. Both run the same tests.
enum class Carrier { InProcess, CrossProcess };

// Starts a request with the interface's full name: the package prefix, then the short name passed
// in. It is written as an ordinary string, so the expected bytes do not come from the token helper
// that the edge tests use.
void token(Parcel& p, const char16_t* interface) {
    p.writeString16(String16((u"vendor.vorlane.hardware.gnss." + std::u16string(interface)).c_str()));
}

// A parcelable behind its presence marker: the frame's size, then the fields.
template <typename Fields>
void framed(Parcel& p, Fields fields) {
    // 1 marks the parcelable as present; a 0 here would mean that it is absent and that no frame
    // follows.
    p.writeInt32(1);
    // The size is counted from this position, so it includes the size word itself but not the
    // marker before it. For the sample location that is 4 for the size, 4 for flags, 24 for three
    // doubles, 8 for two floats and 8 for the int64: 48.
    const size_t start = p.dataPosition();
    // Holds the place of the size, which is known only after the fields are written.
    p.writeInt32(0);
    fields(p);
    const size_t end = p.dataPosition();
    // Goes back to fill in the size. The position must then return to the end, or the next write
    // would land on top of the fields.
    p.setDataPosition(start);
    p.writeInt32(static_cast<int32_t>(end - start));
    p.setDataPosition(end);
}

using Writer = std::function<void(Parcel&, const Peers&)>;

// The requests of the call table's rows as the wire layout gives them, keyed by
// "Interface::method".
const std::map<std::string, Writer>& expectedRequests() {
    // Writers receive the peers because the two setCallback requests contain a binder, which must
    // be the very object the call sent. The other writers use constants only. A new table row
    // needs an entry here under the same key, since the test looks it up with at().
    static const auto* table = new std::map<std::string, Writer>{
        {"IQevGnss::getExtensionAGnssRil", [](Parcel& p, const Peers&) { token(p, u"IQevGnss"); }},
        {"IQevGnss::getExtensionGnssConfiguration", [](Parcel& p, const Peers&) { token(p, u"IQevGnss"); }},
        {"IQevGnss::getExtensionExtra", [](Parcel& p, const Peers&) { token(p, u"IQevGnss"); }},
        {"IQevAGnssRil::setCallback",
         [](Parcel& p, const Peers& s) {
             token(p, u"IQevAGnssRil");
             // The same peers.rilCallback that the table's row passes. The test never replaces it
             // after SetUp, so the binder written here still matches the one sent earlier.
             p.writeStrongBinder(::android::IInterface::asBinder(s.rilCallback));
         }},
        {"IQevAGnssRil::sendSuplNiMessage",
         [](Parcel& p, const Peers&) {
             token(p, u"IQevAGnssRil");
             p.writeString16(String16(u"SUPL \u00e9t\u00e9 \U0001F6F0"));
             p.writeInt32(-5);
         }},
        {"IQevAGnssRil::injectNlpInfo",
         [](Parcel& p, const Peers&) {
             token(p, u"IQevAGnssRil");
             framed(p, [](Parcel& f) {
                 f.writeInt32(0x1f);
                 f.writeDouble(48.858370);
                 f.writeDouble(-2.294481);
                 f.writeDouble(35.25);
                 f.writeFloat(12.5f);
                 f.writeFloat(-0.75f);
                 f.writeInt64((1LL << 40) + 7);
             });
         }},
        {"IQevAGnssRil::injectNlpError",
         [](Parcel& p, const Peers&) {
             token(p, u"IQevAGnssRil");
             // -128 is the lowest value of a signed byte, so a sign lost on the way would show.
             p.writeByte(-128);
         }},
        {"IQevAGnssRil::injectUbpCapability",
         [](Parcel& p, const Peers&) {
             token(p, u"IQevAGnssRil");
             // Each boolean is a separate write, in argument order; they are not packed together
             // into one word.
             p.writeBool(true);
             p.writeBool(false);
             p.writeBool(false);
             p.writeBool(true);
         }},
        {"IQevAGnssRil::injectUbpInfo",
         [](Parcel& p, const Peers&) {
             token(p, u"IQevAGnssRil");
             p.writeByte(127);
             p.writeInt32(-70000);
         }},
        {"IQevAGnssRil::injectUbpError",
         [](Parcel& p, const Peers&) {
             token(p, u"IQevAGnssRil");
             p.writeByte(5);
         }},
        {"IQevAGnssRil::injectWlanCapability",
         [](Parcel& p, const Peers&) {
             token(p, u"IQevAGnssRil");
             // The frame's size comes to 32: the size word, five 32-bit fields and one 64-bit
             // field, 4 + 20 + 8.
             framed(p, [](Parcel& f) {
                 f.writeInt32(1);
                 f.writeInt32(-2);
                 f.writeInt64(-(1LL << 36));
                 f.writeInt32(3);
                 f.writeInt32(4);
                 f.writeInt32(0x7fffffff);
             });
         }},
        {"IQevAGnssRil::injectWlanInfo",
         [](Parcel& p, const Peers&) {
             token(p, u"IQevAGnssRil");
             // Each list carries its own length ahead of its elements, apart from the count
             // written last.
             p.writeInt64Vector(std::vector<int64_t>{0x0000a4b1c2d3e4f5LL, -1});
             p.writeInt32Vector(std::vector<int32_t>{-60, -92});
             p.writeInt32Vector(std::vector<int32_t>{6, 149});
             p.writeInt32(3);
         }},
        {"IQevAGnssRil::injectWlanError",
         [](Parcel& p, const Peers&) {
             token(p, u"IQevAGnssRil");
             p.writeByte(-1);
         }},
        {"IQevAGnssRil::injectLppeCommonIesCapability",
         [](Parcel& p, const Peers&) {
             token(p, u"IQevAGnssRil");
             framed(p, [](Parcel& f) {
                 // A byte and a boolean each take a whole 32-bit word in the parcel. The ten
                 // fields therefore need 40 bytes, and the frame's size is 44.
                 f.writeByte(-7);
                 f.writeBool(true);
                 f.writeBool(false);
                 f.writeBool(true);
                 f.writeByte(9);
                 f.writeBool(false);
                 f.writeBool(true);
                 f.writeBool(true);
                 f.writeBool(false);
                 f.writeBool(true);
             });
         }},
        {"IQevAGnssRil::setRefLocation",
         [](Parcel& p, const Peers&) {
             token(p, u"IQevAGnssRil");
             framed(p, [](Parcel& f) {
                 f.writeByte(2);
                 // The cell identity has its own marker and size inside the outer frame. Its frame
                 // is 40 bytes: the size word, seven 32-bit words and the 64-bit cid. The outer
                 // size is then 4 + 4 for type + 4 for the marker + 40 = 52.
                 framed(f, [](Parcel& c) {
                     c.writeByte(-1);
                     c.writeInt32(-310);
                     c.writeInt32(-26);
                     c.writeInt32(4660);
                     c.writeInt64((1LL << 35) + 3);
                     c.writeInt32(77);
                     c.writeInt32(503);
                     c.writeInt32(66486);
                 });
             });
         }},
        {"IQevAGnssRil::enableQevAGnssRilCallback",
         [](Parcel& p, const Peers&) {
             token(p, u"IQevAGnssRil");
             p.writeBool(false);
         }},
        {"IQevAGnssRil::sendSuplNiStream",
         [](Parcel& p, const Peers&) {
             token(p, u"IQevAGnssRil");
             p.writeByteVector(std::vector<uint8_t>{0, 0x80, 0xff, 1, 2});
             p.writeInt32(5);
         }},
        {"IQevAGnssRil::injectCivicAddresses",
         [](Parcel& p, const Peers&) {
             token(p, u"IQevAGnssRil");
             // The eleven strings in argument order. The boolean answer is absent because it
             // travels in the reply, not in the request.
             for (const char* s : {"c1", "s2", "co3", "ci4", "d5", "st6", "n7", "b8", "f9", "r10", "p11"})
                 p.writeString16(String16(s));
         }},
        {"IQevGnssConfiguration::setExtensionConfiguration",
         [](Parcel& p, const Peers&) {
             token(p, u"IQevGnssConfiguration");
             p.writeString16(String16("LPP_PROFILE=2\nNMEA=1"));
         }},
        {"IQevGnssExtra::setCallback",
         [](Parcel& p, const Peers& s) {
             token(p, u"IQevGnssExtra");
             p.writeStrongBinder(::android::IInterface::asBinder(s.extraCallback));
         }},
        {"IQevAGnssRilCallback::requestLppeCommonIesCapabilityCb",
         [](Parcel& p, const Peers&) { token(p, u"IQevAGnssRilCallback"); }},
        {"IQevAGnssRilCallback::requestNetworkLocationCb",
         [](Parcel& p, const Peers&) {
             token(p, u"IQevAGnssRilCallback");
             p.writeInt32(-3);
         }},
        {"IQevAGnssRilCallback::requestUbpCapabilityCb",
         [](Parcel& p, const Peers&) { token(p, u"IQevAGnssRilCallback"); }},
        {"IQevAGnssRilCallback::requestUbpInfoCb",
         [](Parcel& p, const Peers&) {
             token(p, u"IQevAGnssRilCallback");
             p.writeInt32(0x7fffffff);
         }},
        {"IQevAGnssRilCallback::requestWifiCapabilityCb",
         [](Parcel& p, const Peers&) { token(p, u"IQevAGnssRilCallback"); }},
        {"IQevAGnssRilCallback::requestWifiScanCb",
         [](Parcel& p, const Peers&) {
             token(p, u"IQevAGnssRilCallback");
             p.writeInt32(1);
         }},
        {"IQevAGnssRilCallback::requestRefLocationCb",
         [](Parcel& p, const Peers&) { token(p, u"IQevAGnssRilCallback"); }},
        {"IQevAGnssRilCallback::getAddressCb",
         [](Parcel& p, const Peers&) {
             token(p, u"IQevAGnssRilCallback");
             p.writeDouble(-33.8688);
             p.writeDouble(151.2093);
             p.writeDouble(-0.5);
         }},
        {"IQevGnssExtraCallback::serviceAssertMessageCb",
         [](Parcel& p, const Peers&) {
             token(p, u"IQevGnssExtraCallback");
             p.writeString16(String16("assert: baseband watchdog"));
         }},
    };
    return *table;
}

// One set of journals, callbacks and peers per test, connected by SetUp for the carrier under
// test. The tests then work on peers alone, and use server or processes, of which just one is set,
// to tell the carriers apart.
class CallTable : public ::testing::TestWithParam<Carrier> {
protected:
    void SetUp() override {
        sp<Tap> gnssTap;
        if (GetParam() == Carrier::InProcess) {
            server = new RecordingGnss(serverJournal);
            // The tap sits between a proxy and the stub, so asInterface yields a proxy and calls
            // are marshalled although the server is in this process. Passing the server itself
            // would skip the parcels this test compares.
            gnssTap = new Tap(::platform::ipc::localRemote(server));
            peers.gnss = IQevGnss::asInterface(::android::BpBinder::create(gnssTap));
            // The server's callback calls pass taps too, so that they are marshalled here.
            peers.rilCallback = tapped<IQevAGnssRilCallback>(rilCallback, &taps["IQevAGnssRilCallback"]);
            peers.extraCallback =
                tapped<IQevGnssExtraCallback>(extraCallback, &taps["IQevGnssExtraCallback"]);
        } else {
            processes =
                std::make_unique<::platform::hidl::testing::ServiceProcesses>(GNSS_SERVICE_PATH, kInstances);
            ASSERT_TRUE(processes->ok());
            // The server's callbacks reach this process's objects on its pool.
            ::android::ProcessState::self()->startThreadPool();
            peers.gnss = tappedService<IQevGnss>(kServiceName, &gnssTap);
            // The objects go out without taps here, because the service's calls to them start in
            // the other process. The taps map therefore gets no entry for the callback interfaces.
            peers.rilCallback = rilCallback;
            peers.extraCallback = extraCallback;
        }
        ASSERT_NE(peers.gnss, nullptr);
        // Keyed by the short interface name, the same text as Call::interface, which is how the
        // comparison finds the tap for a row.
        taps["IQevGnss"] = gnssTap;
    }

    sp<Journal> serverJournal = new Journal;  // in process only
    // Must stay above the two callbacks, whose initialisers take it; members are initialised in
    // declaration order.
    sp<Journal> clientJournal = new Journal;
    sp<RecordingRilCallback> rilCallback = new RecordingRilCallback(clientJournal);
    sp<RecordingExtraCallback> extraCallback = new RecordingExtraCallback(clientJournal);
    sp<RecordingGnss> server;
    // Set only across processes. Declared before peers and taps, so those proxies are released
    // before the service processes are shut down.
    std::unique_ptr<::platform::hidl::testing::ServiceProcesses> processes;
    // ril, configuration and extra stay null until the first three table rows have run.
    Peers peers;
    std::map<std::string, sp<Tap>> taps;
};

TEST_P(CallTable, EveryMethodArrivesWithEqualArgumentsAndItsOwnRequest) {
    const std::vector<Call>& table = calls();
    // 20 requests and 9 callbacks. A row dropped from the table would otherwise just go untested.
    ASSERT_EQ(table.size(), 29u);
    std::vector<std::string> sent;
    for (const Call& c : table) {
        // Callback rows are not called from here; the server makes those calls once it is asked to
        // below.
        if (c.callback) continue;
        Status s = c.call(peers);
        // Stops at the first failure, because later rows depend on the objects and callbacks that
        // earlier rows set up.
        ASSERT_TRUE(s.isOk()) << c.method << ": " << s.toString8().c_str();
        sent.push_back(c.arrived);
        // Code 3 alone is not enough: injectNlpInfo is also code 3, on another interface.
        if (c.code == 3 && std::string(c.interface) == "IQevGnss") {
            // The three extension objects, fetched: every later request passes a tap as well.
            ASSERT_TRUE(peers.ril && peers.configuration && peers.extra);
            peers.ril = tapped(peers.ril, &taps["IQevAGnssRil"]);
            peers.configuration = tapped(peers.configuration, &taps["IQevGnssConfiguration"]);
            peers.extra = tapped(peers.extra, &taps["IQevGnssExtra"]);
        }
    }
    // The server calls every callback back, then tells what reached it.
    ASSERT_TRUE(peers.ril->enableQevAGnssRilCallback(true).isOk());
    // Recorded by hand because the table's own row sends false. This makes 21 lines, and the
    // server's dump is expected to include this last one.
    sent.push_back("IQevAGnssRil::enableQevAGnssRilCallback 1");
    std::vector<std::string> expected;
    for (const Call& c : table) {
        if (c.callback) expected.push_back(c.arrived);
    }
    std::string dump;
    for (const std::string& line : sent) dump += line + "\n";
    // After the table's nine callbacks comes a tenth, carrying the server's journal with a newline
    // after each line. Across processes this is the only view of what reached the server, since
    // serverJournal is filled in process only.
    expected.push_back("IQevGnssExtraCallback::serviceAssertMessageCb " + dump);
    EXPECT_EQ(clientJournal->lines(), expected);
    if (server) {
        EXPECT_EQ(serverJournal->lines(), sent);
    }

    // Each request on its interface's tap, in table order: code, flags 0, and the bytes
    // written here.
    std::map<std::string, size_t> next;
    for (const Call& c : table) {
        const sp<Tap>& tap = taps[c.interface];
        if (tap == nullptr) continue;  // callbacks across processes: their requests start in the service
        const auto seen = tap->transactions();
        const size_t i = next[c.interface]++;
        // Must stop here when a transaction is missing, since the next lines index with i.
        ASSERT_LT(i, seen.size()) << c.interface << "::" << c.method;
        EXPECT_EQ(seen[i].code, c.code) << c.method;
        EXPECT_EQ(seen[i].flags, 0u) << c.method;
        Parcel want;
        // Runs after the calls, so that the writers see the same callback objects the requests
        // carried.
        expectedRequests().at(std::string(c.interface) + "::" + c.method)(want, peers);
        EXPECT_EQ(seen[i].request.data, std::vector<uint8_t>(want.data(), want.data() + want.dataSize()))
            << c.interface << "::" << c.method;
    }
}

// A template, so that the proxy's own typed methods are called for each interface; the table of
// six below stores them behind one function type.
template <typename I>
std::pair<int32_t, std::string> versionAndHash(const sp<I>& i) {
    return {i->getInterfaceVersion(), i->getInterfaceHash()};
}

TEST_P(CallTable, EveryInterfaceAnswersVersionThreeAndTheFrozenHash) {
    const std::vector<Call>& table = calls();
    // The first three rows are the getters, which fill the peers used below.
    for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(table[i].call(peers).isOk());
    // Receives a tap from each call and is overwritten by the next; this test does not look at
    // transactions.
    sp<Tap> unused;
    // Proxies throughout, even where the carrier handed back a local object.
    sp<IQevAGnssRil> ril = tapped(peers.ril, &unused);
    sp<IQevGnssConfiguration> configuration = tapped(peers.configuration, &unused);
    sp<IQevGnssExtra> extra = tapped(peers.extra, &unused);
    sp<IQevAGnssRilCallback> rilCb = peers.rilCallback;
    sp<IQevGnssExtraCallback> extraCb = peers.extraCallback;
    // Here peers holds this process's own callback objects, which would answer locally. Objects
    // living in the service are looked up instead.
    if (processes) {
        // The service process's own callback objects, reached through the service manager.
        rilCb = tappedService<IQevAGnssRilCallback>(kRilCallbackName, &unused);
        extraCb = tappedService<IQevGnssExtraCallback>(kExtraCallbackName, &unused);
    }
    // Keeps the object as a plain interface for the null and remote checks, and the typed question
    // beside it as a function.
    struct Asked {
        const char* name;
        sp<::android::IInterface> object;
        std::function<std::pair<int32_t, std::string>()> ask;
    };
    // The lambdas refer to the locals above, so they are valid only inside this test.
    const Asked six[] = {
        {"IQevGnss", peers.gnss, [&] { return versionAndHash(peers.gnss); }},
        {"IQevAGnssRil", ril, [&] { return versionAndHash(ril); }},
        {"IQevGnssConfiguration", configuration, [&] { return versionAndHash(configuration); }},
        {"IQevGnssExtra", extra, [&] { return versionAndHash(extra); }},
        {"IQevAGnssRilCallback", rilCb, [&] { return versionAndHash(rilCb); }},
        {"IQevGnssExtraCallback", extraCb, [&] { return versionAndHash(extraCb); }},
    };
    for (const Asked& a : six) {
        ASSERT_NE(a.object, nullptr) << a.name;
        // Asked of the remote, not answered by a local object.
        EXPECT_NE(::android::IInterface::asBinder(a.object)->remoteBinder(), nullptr) << a.name;
        EXPECT_EQ(a.ask(), std::make_pair(3, std::string(kHash))) << a.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Carriers, CallTable, ::testing::Values(Carrier::InProcess, Carrier::CrossProcess),
                         [](const auto& info) {
                             // Gives the instances readable names in place of the default index.
                             return info.param == Carrier::InProcess ? "InProcess" : "CrossProcess";
                         });

}  // namespace
}  // namespace gnss_aidl

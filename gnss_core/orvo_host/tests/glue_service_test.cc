// The glue layer as the platform's GNSS service meets it: the library loaded with dlopen, the
// extension objects fetched by name, recording callback objects, and the simulated GNSS
// daemon at the other end of the HAL connection. Each scenario runs in a child process of
// its own, since the HAL opens once per process.
#include <dlfcn.h>
#include <string.h>
#include <time.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <vendor/vorlane/hardware/gnss/2.0/IQevGnssConfiguration.h>
#include <vendor/vorlane/hardware/gnss/2.0/IQevGnssExtra.h>
#include <vendor/vorlane/hardware/gnss/2.1/IQevGnss.h>

#include "glue/gl_target.h"
#include "lal/lal_state.h"
#include "tests/lal_test_support.h"

namespace {

using namespace gnss_test;
using namespace vendor::vorlane::hardware::gnss;
using ::android::sp;
using ::android::hardware::hidl_array;
using ::android::hardware::hidl_handle;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;
using ::android::hardware::Void;

// Callback methods append to g_calls while the test body polls it, so reads, writes and clears all
// go through this mutex.
std::mutex g_calls_mutex;
std::vector<std::string> g_calls;

void record(const std::string& call) {
    std::lock_guard<std::mutex> lock(g_calls_mutex);
    g_calls.push_back(call);
}

// Hands out a copy made under the lock, so a caller can compare or index the list while further
// callbacks are still being recorded.
std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(g_calls_mutex);
    return g_calls;
}

// Tests call this just before a stimulus so that the next check sees that stimulus alone. Calls
// still on their way from an earlier one would land in the new list, hence the short sleeps before
// it.
void clear_calls() {
    std::lock_guard<std::mutex> lock(g_calls_mutex);
    g_calls.clear();
}

// The six location-request methods, recorded with the object's version.
template <typename Base>
struct RilCallback : Base {
    // The version string prefixes each recorded call and so tells which registered object was
    // reached: a network location request with 5 on the "2.1" object is recorded as "2.1:nlp5".
    explicit RilCallback(std::string v) : version(std::move(v)) {}
    Return<void> requestLppeCommonIesCapabilityCb() override { return note("commonIes"); }
    // std::to_string promotes the uint8_t to int, so the argument is recorded as a decimal number
    // and not as a character.
    Return<void> requestNetworkLocationCb(uint8_t t) override { return note("nlp" + std::to_string(t)); }
    Return<void> requestUbpCapabilityCb() override { return note("ubpCap"); }
    Return<void> requestUbpInfoCb(uint8_t t) override { return note("ubpInfo" + std::to_string(t)); }
    Return<void> requestWifiCapabilityCb() override { return note("wlanCap"); }
    Return<void> requestWifiScanCb(uint8_t t) override { return note("wlanScan" + std::to_string(t)); }
    Return<void> note(const std::string& what) {
        record(version + ":" + what);
        return Void();
    }
    std::string version;
};

// Adds the reference location request to the six shared methods; its override exists only on the
// 2.1 object, which the 10/106 checks rely on.
struct RilCallback21 : RilCallback<V2_1::IQevAGnssRilCallback> {
    RilCallback21() : RilCallback("2.1") {}
    Return<void> requestRefLocationCb() override { return note("refLocation"); }
};

// Records both kinds of text under different prefixes, "assert:" and "debug:", so a test can tell
// which method delivered a text as well as what it said.
struct ExtraCallback : V2_0::IQevGnssExtraCallback {
    Return<void> serviceAssertMessageCb(const hidl_string& text) override {
        record("assert:" + std::string(text));
        return Void();
    }
    // Records the number of options and the first one, so {"hello"} becomes "debug:1:hello". An
    // empty vector gives "debug:0:" without indexing into it. The handle is ignored.
    Return<void> debug(const hidl_handle&, const hidl_vec<hidl_string>& options) override {
        record("debug:" + std::to_string(options.size()) + ":" + (options.size() ? std::string(options[0]) : ""));
        return Void();
    }
};

// The platform's GNSS service: loads the library and fetches the entry object by name.
struct Service {
    Service() {
        // dladdr turns the address of a glue function into the path of the library that holds it.
        // Opening that path yields the library already in the process and not a second copy, so
        // the targetInfo the tests read directly is the one the service drives.
        Dl_info info{};
        dladdr(reinterpret_cast<void*>(&GlLalShouldMsgDiscarded), &info);
        lib = dlopen(info.dli_fname, RTLD_NOW);
        // dlsym finds the functions by plain, unmangled name and knows nothing of their types. The
        // casts must therefore match the exported signatures exactly, because neither compiler nor
        // linker checks them.
        fetch_gnss = reinterpret_cast<V2_1::IQevGnss* (*)(const char*)>(dlsym(lib, "HIDL_FETCH_IQevGnss"));
        fetch_ril = reinterpret_cast<V2_1::IQevAGnssRil* (*)(const char*)>(dlsym(lib, "HIDL_FETCH_IQevAGnssRil"));
        gnss = fetch_gnss("default");
    }
    // HIDL returns the object through a callback that runs before the getter returns, so capturing
    // the local by reference works and it is filled by the time it is returned. It stays null if
    // the callback is handed a null object.
    sp<V2_1::IQevAGnssRil> ril() {
        sp<V2_1::IQevAGnssRil> out;
        gnss->getExtensionAGnssRil_2_1([&](const sp<V2_1::IQevAGnssRil>& r) { out = r; });
        return out;
    }
    sp<V2_0::IQevAGnssRil> ril_2_0() {
        sp<V2_0::IQevAGnssRil> out;
        gnss->getExtensionAGnssRil([&](const sp<V2_0::IQevAGnssRil>& r) { out = r; });
        return out;
    }
    sp<V2_0::IQevGnssConfiguration> configuration() {
        sp<V2_0::IQevGnssConfiguration> out;
        gnss->getExtensionGnssConfiguration([&](const sp<V2_0::IQevGnssConfiguration>& c) { out = c; });
        return out;
    }
    sp<V2_0::IQevGnssExtra> extra() {
        sp<V2_0::IQevGnssExtra> out;
        gnss->getExtensionExtra([&](const sp<V2_0::IQevGnssExtra>& e) { out = e; });
        return out;
    }
    // The fetch pointers and the code behind the fetched objects live in this library, so it must
    // stay loaded for as long as any of them is in use.
    void* lib = nullptr;
    V2_1::IQevGnss* (*fetch_gnss)(const char*) = nullptr;
    V2_1::IQevAGnssRil* (*fetch_ril)(const char*) = nullptr;
    sp<V2_1::IQevGnss> gnss;
};

// The target number under which the tests look up the glue's frames, and the one used in most
// "send" commands. A frame sent to another target would look like no frame at all.
constexpr unsigned kTgt = 3;

// Takes a snapshot without waiting. Message ids carry the category in the low byte and the number
// in the high byte: 10/106 is 0x6A0A and 26/1 is 0x011A.
std::vector<std::string> fields_of(const SimDaemon& d, int msgid) {
    std::vector<std::string> out;
    for (const DaemonFrame& f : d.frames_of(kTgt, msgid)) out.push_back(f.fields);
    return out;
}

// Waits for the n-th frame of a message and returns the fields of all of them.
std::vector<std::string> wait_fields(const SimDaemon& d, int msgid, size_t n) {
    // The result of the wait is ignored on purpose of the return value: after a timeout the caller
    // gets whatever did arrive, and its comparison fails showing those frames. Callers that index
    // the result must assert its size first.
    eventually([&] { return d.frames_of(kTgt, msgid).size() >= n; });
    return fields_of(d, msgid);
}

// A scenario with the daemon up and the glue's HAL opened by the service.
void with_service(const std::string& config, const std::function<void(SimDaemon&, Service&)>& body) {
    const ChildResult r = run_lal_scenario([&] {
        VendorRoot root;
        // The order matters: the configuration is on disk and the state reset before anything
        // opens the HAL, and the daemon exists before the service gives the glue a reason to
        // connect. Destruction runs in reverse, so the service goes before the daemon.
        root.write("/vendor/etc/gnss/gps.cfg", config);
        reset_gnss_state();
        SimDaemon daemon;
        Service service;
        // A failed ASSERT returns only from the enclosing lambda, so here it skips the body, and
        // inside a body it ends that body alone.
        ASSERT_NE(service.gnss, nullptr);
        service.extra();  // the first extension request opens the HAL
        body(daemon, service);
    });
    // gtest failures recorded in the child do not exist in this process, so the parent judges the
    // scenario only by a normal exit with status 0.
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
}

TEST(GlueService, OneHalOpenAndOneAGnssRilForBothGetters) {
    with_service("", [](SimDaemon& daemon, Service& service) {
        sp<V2_0::IQevAGnssRil> first = service.ril_2_0();
        sp<V2_1::IQevAGnssRil> second = service.ril();
        ASSERT_NE(first, nullptr);
        // The getters return the same object through different interface types, so the 2.1 pointer
        // is converted to its 2.0 base before the addresses are compared.
        EXPECT_EQ(static_cast<V2_0::IQevAGnssRil*>(second.get()), first.get());
        // A second entry object shares the opened HAL and the singletons.
        sp<V2_1::IQevGnss> other = service.fetch_gnss("default");
        sp<V2_1::IQevAGnssRil> third;
        other->getExtensionAGnssRil_2_1([&](const sp<V2_1::IQevAGnssRil>& r) { third = r; });
        EXPECT_EQ(third.get(), second.get());
        EXPECT_NE(service.configuration(), nullptr);
        EXPECT_NE(service.extra(), nullptr);
        ASSERT_TRUE(daemon.wait_count("connected", 1));
        // Waiting for the first connection proves only that there is at least one. The pause gives
        // a second open time to show up before the count is required to be exactly 1.
        usleep(200 * 1000);
        EXPECT_EQ(daemon.count("connected"), 1);
        // The drop table test passes this same 7 as its second argument; under it 0x0114, 0x011A,
        // 0x6A0A and 0x7D0A, which the other tests inject, are let through.
        EXPECT_EQ(targetInfo.ifType, 7);
        // A fetched AGnssRil is its own object, not the singleton.
        sp<V2_1::IQevAGnssRil> fetched = service.fetch_ril("default");
        EXPECT_NE(fetched.get(), second.get());
        // Empty callbacks are ignored: nothing stored, nothing sent.
        second->setCallback_2_0(nullptr);
        second->setCallback_2_1(nullptr);
        service.extra()->setCallback(nullptr);
        usleep(200 * 1000);
        EXPECT_TRUE(daemon.frames_of(kTgt, 0x6B03).empty());
        EXPECT_EQ(targetInfo.agnssRilCb_2_0, nullptr);
        EXPECT_EQ(targetInfo.extraCb, nullptr);
    });
}

TEST(GlueService, SendersReachTheDaemonAsTheirFieldTablesSay) {
    with_service("", [](SimDaemon& daemon, Service& service) {
        sp<V2_1::IQevAGnssRil> ril = service.ril();
        // The link must be up before the first sender runs, so that a missing frame points at the
        // sender and not at a connection still being made.
        ASSERT_TRUE(daemon.wait_count("connected", 1));

        // NI: 1535 whole, 1536 cut to 1535, a length above the string's size copies the string only.
        ril->sendSuplNiMessage(hidl_string(std::string(1535, 'a')), 1535);
        ril->sendSuplNiMessage(hidl_string(std::string(1536, 'b')), 1536);
        ril->sendSuplNiMessage(hidl_string("xyz"), 6);
        auto ni = wait_fields(daemon, 0x6703, 3);
        ASSERT_EQ(ni.size(), 3u);
        std::string a_hex;
        for (int i = 0; i < 1535; i++) a_hex += "61";
        EXPECT_EQ(ni[0], "ni_message:1535," + a_hex);
        EXPECT_EQ(ni[1].substr(0, 16), "ni_message:1535,");
        // The prefix is 16 characters and each byte takes two hex digits, so 1535 bytes give 16 +
        // 3070 = 3086 characters. The 1536th byte would add two more.
        EXPECT_EQ(ni[1].size(), 16u + 1535 * 2);
        // The length field keeps the caller's 6, while the payload is the three characters 78 79
        // 7a followed by zeros, not by bytes from beyond the string.
        EXPECT_EQ(ni[2], "ni_message:6,78797a000000");

        // Configuration text: 3000 bytes go as their first 2047 and a zero.
        service.configuration()->setExtensionConfiguration(hidl_string(std::string(3000, 'c')));
        service.configuration()->setExtensionConfiguration(hidl_string(""));  // nothing sent
        // The first number counts the characters and the second adds the closing zero. Comparing
        // the whole list also shows that the empty text added no frame ahead of the ones seen
        // here.
        EXPECT_EQ(wait_fields(daemon, 0x6C04, 1), std::vector<std::string>{"ext_config:2047,2048"});

        // WLAN sizes 0, 3 and 70 (capped at 64); errors zero every field but the status.
        hidl_array<int64_t, 64> ids;
        hidl_array<int16_t, 64> rssi, channels;
        for (int i = 0; i < 64; i++) {
            // Each id packs two 32-bit values, and the frame lists the high half first: entry 0 is
            // 0x10 and 0x20 and reads "16,32,-40,1". All values differ per entry, so a swapped or
            // shifted field shows.
            ids[i] = (int64_t{0x10 + i} << 32) | (0x20 + i);
            rssi[i] = static_cast<int16_t>(-40 - i);
            channels[i] = static_cast<int16_t>(i + 1);
        }
        ril->injectWlanInfo(ids, rssi, channels, 0);
        ril->injectWlanInfo(ids, rssi, channels, 3);
        ril->injectWlanInfo(ids, rssi, channels, 70);
        ril->injectWlanError(9);
        auto wlan = wait_fields(daemon, 0x0614, 4);
        ASSERT_EQ(wlan.size(), 4u);
        // Builds the expected text: the count, always 64 groups of four numbers, then the status.
        // For a count of 3, groups 3 to 63 are zeros, because the frame has a fixed size whatever
        // the count.
        auto entries = [&](int count, int status) {
            std::string s = "wlan_info:" + std::to_string(count);
            for (int i = 0; i < 64; i++) {
                if (i < count)
                    s += "," + std::to_string(0x10 + i) + "," + std::to_string(0x20 + i) + "," +
                         std::to_string(-40 - i) + "," + std::to_string(i + 1);
                else
                    s += ",0,0,0,0";
            }
            return s + "," + std::to_string(status);
        };
        EXPECT_EQ(wlan[0], entries(0, 0xFF00));
        EXPECT_EQ(wlan[1], entries(3, 0xFF00));
        // The cap applies to the reported count as well as to the entries, so 70 arrives as 64.
        // The info calls carry status 0xFF00, printed as 65280 below, while the error calls carry
        // the code they were given.
        EXPECT_EQ(wlan[2], entries(64, 0xFF00));
        EXPECT_EQ(wlan[3], entries(0, 9));

        ril->injectUbpInfo(0x5, 123456);
        ril->injectUbpError(0x21);
        EXPECT_EQ(wait_fields(daemon, 0x0414, 2), (std::vector<std::string>{"ubp_info:5,123456,65280", "ubp_info:0,0,33"}));
        V2_0::QevNetworkLocation nlp{};
        nlp.flags = 3;
        // The coordinates and accuracies are exactly representable in binary, so comparing their
        // printed text does not depend on rounding.
        nlp.lat = 1.5;
        nlp.lon = -2.25;
        nlp.alt = 10;
        nlp.horAcc = 4;
        nlp.altAcc = 8;
        nlp.int64Value = 0x1122334455667788ull;
        ril->injectNlpInfo(nlp);
        ril->injectNlpError(7);
        EXPECT_EQ(wait_fields(daemon, 0x0214, 2),
                  (std::vector<std::string>{"nlp_info:3,1.5,-2.25,10.0,4.0,8.0,1234605616436508552,65280",
                                            "nlp_info:0,0.0,0.0,0.0,0.0,0.0,0,7"}));
        // The time is one little-endian uint64 after the packed flags, three doubles and two
        // floats (payload offset 34, past the 8-byte frame header).
        const std::string hex = daemon.frames_of(kTgt, 0x0214)[0].hex;
        // Guards the substr below, which throws if the start lies past the end. The flags take 2
        // bytes, the doubles 24 and the floats 8, which makes 34; with the header the time starts
        // at byte 42, or hex digit 84.
        ASSERT_GE(hex.size(), 2u * (8 + 34 + 8));
        EXPECT_EQ(hex.substr(2 * (8 + 34), 16), "8877665544332211");

        V2_1::IQevAGnssRil::QevAGnssRefLocation ref{};
        ref.type = 2;
        // The 64-bit member is split like the WLAN ids, high half first, so 0x0000000A0000000B
        // arrives as 10 and 11, and 0x1234 prints as 4660.
        ref.cellId = {262, 1, 0x1234, 0x0000000A0000000Bull, 77, 301, 6300};
        ril->setRefLocation(ref);
        EXPECT_EQ(wait_fields(daemon, 0x6A03, 1),
                  std::vector<std::string>{"ref_location:2,262,1,4660,10,11,77,301,6300"});

        // The third member also holds two 32-bit values, 3 and 4, which is why six members give
        // seven fields.
        V2_0::QevWlanCapability cap{1, 2, 0x0000000300000004ll, 5, 6, 7};
        ril->injectWlanCapability(cap);
        EXPECT_EQ(wait_fields(daemon, 0x0514, 1), std::vector<std::string>{"wlan_capability:1,2,3,4,5,6,7"});
        ril->injectUbpCapability(true, false, true, true);
        EXPECT_EQ(wait_fields(daemon, 0x0314, 1), std::vector<std::string>{"ubp_capability:1,0,1,1"});
        V2_0::QevCommonIesCapability ies{9, true, false, true, 4, false, true, false, true, true};
        ril->injectLppeCommonIesCapability(ies);
        EXPECT_EQ(wait_fields(daemon, 0x0714, 1), std::vector<std::string>{"comm_capability:9,1,0,1,4,0,1,0,1,1"});
    });
}

// With the configuration interface disabled, only the platform service's own texts pass.
TEST(GlueService, DisabledConfigurationInterfacePassesOnlyTheServiceTexts) {
    with_service("GlueLayer_EnableGnssCfgInterface=0\n", [](SimDaemon& daemon, Service& service) {
        ASSERT_TRUE(daemon.wait_count("connected", 1));
        // The third text is the first one cut short, so a near match must not pass. An accepted
        // text may continue after the marker and is sent whole: 21 characters, a newline and "A=1"
        // make 25.
        struct Case {
            std::string text;
            bool sent;
        } cases[] = {
            {"#VRLGPS Configuration\nA=1", true},
            {"windows_logging=1", true},
            {"#VRLGPS Config", false},
            {"A=1", false},
        };
        size_t expected = 0;
        for (const Case& c : cases) {
            service.configuration()->setExtensionConfiguration(hidl_string(c.text));
            expected += c.sent;
        }
        auto got = wait_fields(daemon, 0x6C04, expected);
        // The wait ends as soon as the expected two frames are there. The pause and second read
        // are what would reveal a rejected text that was sent after all.
        usleep(200 * 1000);
        got = fields_of(daemon, 0x6C04);
        // The text goes up to its zero: 25 and 17 characters.
        EXPECT_EQ(got, (std::vector<std::string>{"ext_config:25,26", "ext_config:17,18"}));
    });
}

// The callback enable goes out when the service registers, and again after the daemon drops
// and restores the link; a repeated "enabled" within one second sends nothing.
TEST(GlueService, CallbackEnableIsRepeatedAfterAReconnect) {
    with_service("", [](SimDaemon& daemon, Service& service) {
        sp<V2_1::IQevAGnssRil> ril = service.ril();
        ASSERT_TRUE(daemon.wait_count("connected", 1));
        ril->setCallback_2_0(new RilCallback<V2_0::IQevAGnssRilCallback>("2.0"));
        EXPECT_EQ(wait_fields(daemon, 0x6B03, 1), std::vector<std::string>{"cb_enable:1"});
        // Registering has already sent one enable, and the daemon's first report of being enabled
        // must not add another. The pause leaves time for such an extra frame before the count is
        // checked.
        usleep(300 * 1000);
        ASSERT_EQ(fields_of(daemon, 0x6B03).size(), 1u) << "the first enabled sends nothing";

        daemon.command("close");
        // The connection count is cumulative, so 2 means the link was made anew after the close.
        // The callback is not registered again, so the second enable comes from the glue itself.
        ASSERT_TRUE(daemon.wait_count("connected", 2));
        EXPECT_EQ(wait_fields(daemon, 0x6B03, 2), (std::vector<std::string>{"cb_enable:1", "cb_enable:1"}));

        // Two reports within one second: at most the first acts.
        tBETP_COMMON_OPSTATE_tag on{};
        on.enabled = 1;
        for (;;) {
            // The baseline is read again on every attempt, so frames caused by a discarded attempt
            // do not count against the next one.
            const size_t before = fields_of(daemon, 0x6B03).size();
            const time_t t0 = time(nullptr);
            V2_0::implementation::GlLalOpState(&on);
            V2_0::implementation::GlLalOpState(&on);
            if (time(nullptr) != t0) continue;  // crossed a second: try again
            usleep(300 * 1000);
            // This is an upper bound because the first report may itself fall within a second of
            // an earlier one and send nothing. Both 0 and 1 new frames are correct; 2 would mean
            // the repeat was not suppressed.
            EXPECT_LE(fields_of(daemon, 0x6B03).size(), before + 1);
            break;
        }
    });
}

TEST(GlueService, LocationRequestCallsTheSixMethodsInFlagOrder) {
    with_service("", [](SimDaemon& daemon, Service& service) {
        sp<V2_1::IQevAGnssRil> ril = service.ril();
        ASSERT_TRUE(daemon.wait_count("connected", 1));
        // The payload 3f050607 below starts with 0x3F, whose six low bits are all set, one per
        // method. The bytes 5, 6 and 7 are the arguments of the network location, UBP info and
        // WLAN scan requests.
        const std::vector<std::string> order = {"nlp5", "commonIes", "ubpCap", "ubpInfo6", "wlanCap", "wlanScan7"};
        // Each round registers one object and expects calls on that one only, so the latest
        // registration wins. Running 2.0 last also leaves the 2.0 object current, which the
        // dropped request after the loop depends on.
        for (const std::string version : {"2.1", "2.0"}) {
            if (version == "2.1")
                ril->setCallback_2_1(new RilCallback21());
            else
                ril->setCallback_2_0(new RilCallback<V2_0::IQevAGnssRilCallback>("2.0"));
            clear_calls();
            daemon.command("send 3 0x0114 3f050607");
            ASSERT_TRUE(eventually([] { return calls().size() >= 6; }));
            // Six calls end the wait; the extra pause lets a seventh or a duplicate call on the
            // other object show up in the comparison.
            usleep(100 * 1000);
            std::vector<std::string> want;
            for (const auto& m : order) want.push_back(version + ":" + m);
            EXPECT_EQ(calls(), want) << version;
        }

        // 10/106: 0 asks nothing; 1 asks the 2.1 object, and with only a 2.0 one is dropped.
        clear_calls();
        daemon.command("send 3 0x6a0a 00");
        daemon.command("send 3 0x6a0a 01");
        usleep(300 * 1000);
        EXPECT_TRUE(calls().empty());
        ril->setCallback_2_1(new RilCallback21());
        daemon.command("send 3 0x6a0a 00");
        daemon.command("send 3 0x6a0a 01");
        ASSERT_TRUE(eventually([] { return !calls().empty(); }));
        usleep(100 * 1000);
        EXPECT_EQ(calls(), std::vector<std::string>{"2.1:refLocation"});
    });
}

// Encodes text as lowercase hex for the daemon's "send" command, so "$GPGGA" becomes 244750474741.
// Iterating as unsigned char keeps bytes from 0x80 up from turning into negative table indexes.
std::string hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

TEST(GlueService, FaultDebugAndNmeaTextsReachTheExtraCallback) {
    with_service("", [](SimDaemon& daemon, Service& service) {
        ASSERT_TRUE(daemon.wait_count("connected", 1));
        service.extra()->setCallback(new ExtraCallback());
        struct Case {
            std::string text;
            // The first comma-separated piece of the text becomes the description and moves to the
            // end. With only one comma, module and line both read UNKNOWN, and the description
            // here stops before the period.
            std::string module_line_description;  // "" when nothing is queued
        } cases[] = {
            {"assert,x,D", "x,D,assert"},
            {"task died. at,C", "UNKNOWN,UNKNOWN,task died"},
            {"no comma at all", ""},
        };
        for (const Case& c : cases) {
            clear_calls();
            // uint32 address, uint16 fault type, the text and its zero.
            daemon.command("send 0 0x0108 010000000200" + hex(c.text) + "00");
            // A fixed pause serves both outcomes, since the case that expects no call has no event
            // to wait for.
            usleep(300 * 1000);
            auto got = calls();
            if (c.module_line_description.empty()) {
                EXPECT_TRUE(got.empty()) << c.text;
                continue;
            }
            ASSERT_EQ(got.size(), 1u) << c.text;
            const std::string& t = got[0];
            // "assert:G,MM-DD-YYYY hh:mm:ss,<chip> 4.12.0_44,<module>,<line>,<description>;git_hash=<7>;"
            ASSERT_EQ(t.rfind("assert:G,", 0), 0u) << t;
            // The date, time and chip name vary, so the match starts at the space before the
            // version and runs through the reordered pieces to the hash label.
            EXPECT_NE(t.find(" 4.12.0_44," + c.module_line_description + ";git_hash="), std::string::npos) << t;
            EXPECT_EQ(t.back(), ';');
            // The label ";git_hash=" is 10 characters long, so subtracting it leaves just what
            // follows the equals sign.
            EXPECT_EQ(t.size() - t.find(";git_hash=") - 10, 8u) << t;  // seven characters and ';'
        }

        clear_calls();
        // 26/1: overflow byte, a byte count of 5 and the text.
        daemon.command("send 3 0x011a 000500" + hex("hello"));
        ASSERT_TRUE(eventually([] { return !calls().empty(); }));
        EXPECT_EQ(calls(), std::vector<std::string>{"debug:1:hello"});

        clear_calls();
        // 10/125: the NMEA text with its length first.
        daemon.command("send 3 0x7d0a 06" + hex("$GPGGA") + "00");
        ASSERT_TRUE(eventually([] { return !calls().empty(); }));
        // NMEA text is delivered through the same callback method as the fault texts, hence the
        // "assert:" prefix, but without the added header or hash.
        EXPECT_EQ(calls(), std::vector<std::string>{"assert:$GPGGA"});
    });
}

// Calls the decision function directly, so it needs neither child process nor daemon. Only 0x830A
// separates types 7 and 8, and 0x8304 shares its high byte yet is dropped for both, so the low
// byte matters too.
TEST(GlueDropTable, InterfaceTypesSevenAndEight) {
    struct Case {
        uint16_t msgid;
        bool drop7, drop8;
    } cases[] = {
        {0x0104, true, true},   {0x0114, false, false}, {0x011A, false, false}, {0x6A0A, false, false},
        {0x660A, true, true},   {0x7D0A, false, false}, {0x830A, true, false},  {0x870A, false, false},
        {0x8304, true, true},   {0x1234, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GlLalShouldMsgDiscarded(c.msgid, 7), c.drop7) << std::hex << c.msgid;
        EXPECT_EQ(GlLalShouldMsgDiscarded(c.msgid, 8), c.drop8) << std::hex << c.msgid;
        // Types 0 and 10 drop none of the listed ids, including those that both 7 and 8 drop.
        EXPECT_FALSE(GlLalShouldMsgDiscarded(c.msgid, 0));
        EXPECT_FALSE(GlLalShouldMsgDiscarded(c.msgid, 10));
    }
    // Both ids pass for types 7 and 8 above, so these two lines show that the result depends on
    // the interface type and not on the id alone.
    EXPECT_TRUE(GlLalShouldMsgDiscarded(0x870A, 1));
    EXPECT_TRUE(GlLalShouldMsgDiscarded(0x6A0A, 5));
}

}  // namespace

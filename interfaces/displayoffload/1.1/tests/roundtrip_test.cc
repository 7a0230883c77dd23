// Every method of both versions through proxy, stub and the recording implementation, in this
// process and from a service process; the chains and casts between the versions.

#include <gtest/gtest.h>
#include <hidl/testing/service_processes.h>
#include <unistd.h>
#include <vendor/tiskra_brennimar/displayoffload/1.0/BpHwDisplayOffload.h>
#include <vendor/tiskra_brennimar/displayoffload/1.1/BpHwDisplayOffload.h>

#include <algorithm>
#include <array>
#include <memory>

#include "calls.h"
#include "in_process.h"

namespace displayoffload_test {
namespace {

using ::android::sp;
using ::platform::hidl::testing::Instance;
using ::platform::hidl::testing::ServiceProcesses;

enum class Carrier { InProcess, CrossProcess };

// The codes of `calls` as the recording implementation's debug() prints them.
std::string codesOf(const std::vector<const Call*>& calls) {
    // A space follows each code, the last one too: codes 1 and 6 give "1 6 ", and an empty list
    // gives "". Comparisons with a recorded log depend on this exact form.
    std::string out;
    for (const Call* c : calls) out += std::to_string(c->code) + " ";
    return out;
}

// What the object behind `obj` has recorded, read through its debug() method.
std::string recordedBy(const sp<V1_0::IDisplayOffload>& obj) {
    // Nothing reads the pipe until debug() has returned, so the whole text has to fit into the
    // pipe's buffer; a longer one would block the writer.
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    // Room for one descriptor and no integers; data[0] is the write end of the pipe.
    native_handle_t* h = native_handle_create(1, 0);
    h->data[0] = fds[1];
    ::android::hardware::hidl_handle handle;
    // With ownership passed on, the hidl_handle closes the write end and frees the native handle,
    // so neither is released by hand below.
    handle.setTo(h, true /* shouldOwn */);
    bool ok = obj->debug(handle, {}).isOk();
    // Dropping the handle closes this side's write end. While a write end is open, read() waits
    // for more data instead of returning 0, and the loop below would never finish.
    handle = ::android::hardware::hidl_handle();
    std::string text;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof(buf))) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    return ok ? text : "debug failed";
}

// Runs `calls` on `client`; returns them for codesOf.
std::vector<const Call*> runAll(V1_0::IDisplayOffload& client, bool inheritedOnly) {
    // The pointers refer to elements of what allCalls() returns, so they are usable only as long
    // as that container lives.
    std::vector<const Call*> ran;
    for (const Call& call : allCalls()) {
        // Codes above kLastInheritedCode belong to 1.1 and mean nothing to a 1.0-only object, so a
        // run against one has to leave them out.
        if (inheritedOnly && call.code > kLastInheritedCode) continue;
        // A mismatch is reported under the call's name but does not end the loop. The call is
        // still added to the list, which keeps it comparable with the log.
        EXPECT_EQ(call.invoke(client), call.expected) << call.name;
        ran.push_back(&call);
    }
    return ran;
}

// A template so that the argument keeps its static type: the tests pass both a 1.0 pointer and an
// IBase pointer, and the matching castFrom overload is chosen for each.
template <class From>
sp<V1_1::IDisplayOffload> castToOneOne(const sp<From>& object) {
    return V1_1::IDisplayOffload::castFrom(object);
}

// Sets up the same three clients for either carrier, so that a test body need not know which one
// it runs on. impl and legacyImpl stay null across processes; tests that look at the objects
// directly first check impl.
class OffloadRoundTrip : public ::testing::TestWithParam<Carrier> {
protected:
    void SetUp() override {
        if (GetParam() == Carrier::InProcess) {
            impl = new RecordingOffload;
            legacyImpl = new RecordingOffload10;
            proxy = inProcessProxy<V1_1::BpHwDisplayOffload>(stubOf(impl.get()));
            // Built on the same object as proxy, so calls through either client land in one log.
            oneZeroClient = inProcessProxy<V1_0::BpHwDisplayOffload>(stubOf(impl.get()));
            legacy = inProcessProxy<V1_0::BpHwDisplayOffload>(stubOf(legacyImpl.get()));
        } else {
            service = std::make_unique<ServiceProcesses>(
                RECORDING_SERVICE_PATH, std::vector<Instance>{{V1_1::IDisplayOffload::descriptor, "default"},
                                                              {V1_0::IDisplayOffload::descriptor, "legacy"}});
            // A fatal failure in SetUp makes gtest skip the test body, so the tests can use the
            // three clients without null checks.
            ASSERT_TRUE(service->ok());
            proxy = V1_1::IDisplayOffload::getService("default");
            oneZeroClient = V1_0::IDisplayOffload::getService("default");
            legacy = V1_0::IDisplayOffload::getService("legacy");
        }
        ASSERT_NE(proxy, nullptr);
        ASSERT_NE(oneZeroClient, nullptr);
        ASSERT_NE(legacy, nullptr);
        // Guards against getting the implementation itself, in which case the calls would bypass
        // proxy and stub and prove nothing about them.
        ASSERT_TRUE(proxy->isRemote());
    }

    // Declared first and therefore destroyed last: the proxies below are released while the
    // service processes still run.
    std::unique_ptr<ServiceProcesses> service;
    sp<RecordingOffload> impl;  // in-process only
    sp<RecordingOffload10> legacyImpl;
    sp<V1_1::IDisplayOffload> proxy;
    sp<V1_0::IDisplayOffload> oneZeroClient;  // a 1.0 proxy on the 1.1 object
    sp<V1_0::IDisplayOffload> legacy;         // a 1.0 proxy on the 1.0-only object
};

// gtest builds a new fixture for each test, so the logs start empty and can be compared whole.
TEST_P(OffloadRoundTrip, EveryMethodOfBothVersionsArrivesIntactInOrder) {
    std::vector<const Call*> ran = runAll(*proxy, false);
    // Reading through debug() must leave the log as it is: the direct look at impl below expects
    // the same text again.
    EXPECT_EQ(recordedBy(proxy), codesOf(ran));
    if (impl) {
        EXPECT_EQ(impl->log.text(), codesOf(ran));
    }
}

TEST_P(OffloadRoundTrip, OneZeroClientsAreServedByBothLibraries) {
    // The first client reaches the 1.1 object and the second the 1.0-only object, each with its
    // own log, so one run cannot show up in the other's text.
    for (const sp<V1_0::IDisplayOffload>& client : {oneZeroClient, legacy}) {
        std::vector<const Call*> ran = runAll(*client, true);
        EXPECT_EQ(recordedBy(client), codesOf(ran));
    }
}

TEST_P(OffloadRoundTrip, ChainsNameBothVersionsAndTheRecordedHash) {
    std::vector<std::string> chain;
    // The strings are copied out because the vector passed to the callback is not to be used after
    // it returns.
    ASSERT_TRUE(proxy->interfaceChain([&](const auto& c) { chain.assign(c.begin(), c.end()); }).isOk());
    EXPECT_EQ(chain, (std::vector<std::string>{"vendor.tiskra_brennimar.displayoffload@1.1::IDisplayOffload",
                                               "vendor.tiskra_brennimar.displayoffload@1.0::IDisplayOffload",
                                               "android.hidl.base@1.0::IBase"}));
    ASSERT_TRUE(legacy->interfaceChain([&](const auto& c) { chain.assign(c.begin(), c.end()); }).isOk());
    EXPECT_EQ(chain, (std::vector<std::string>{"vendor.tiskra_brennimar.displayoffload@1.0::IDisplayOffload",
                                               "android.hidl.base@1.0::IBase"}));

    const std::array<uint8_t, 32> zero{};
    // The 1.0 entry depends on who is asked: the 1.1 object lists this hash for 1.0, while the
    // legacy object is expected to report a different one for itself.
    const std::array<uint8_t, 32> oneZero = {0xdc, 0x9c, 0x3c, 0x86, 0x76, 0xb8, 0xbf, 0x3a, 0x9b, 0x2f, 0xec,
                                             0xd7, 0x9e, 0x72, 0x4d, 0xbd, 0xa7, 0x76, 0x4a, 0xfd, 0xf3, 0x74,
                                             0x8f, 0xa7, 0xa8, 0x55, 0x93, 0x7f, 0x98, 0x52, 0xf3, 0x5a};
    const std::array<uint8_t, 32> base = {0xec, 0x7f, 0xd7, 0x9e, 0xd0, 0x2d, 0xfa, 0x85, 0xbc, 0x49, 0x94,
                                          0x26, 0xad, 0xae, 0x3e, 0xbe, 0x23, 0xef, 0x05, 0x24, 0xf3, 0xcd,
                                          0x69, 0x57, 0x13, 0x93, 0x24, 0xb8, 0x3b, 0x18, 0xca, 0x4c};
    std::vector<std::array<uint8_t, 32>> hashes;
    auto collect = [&](const auto& c) {
        // collect serves two calls; without clearing, the second result would be appended to the
        // first.
        hashes.clear();
        for (const auto& h : c) {
            std::array<uint8_t, 32> a;
            std::copy(h.data(), h.data() + 32, a.begin());
            hashes.push_back(a);
        }
    };
    ASSERT_TRUE(proxy->getHashChain(collect).isOk());
    EXPECT_EQ(hashes, (std::vector<std::array<uint8_t, 32>>{zero, oneZero, base}));
    ASSERT_TRUE(legacy->getHashChain(collect).isOk());
    EXPECT_EQ(hashes, (std::vector<std::array<uint8_t, 32>>{zero, base}));
}

TEST_P(OffloadRoundTrip, OnlyAOneOneObjectCastsToOneOne) {
    // The pointer's static type is 1.0 but the object behind it is 1.1, and it is the object that
    // decides.
    sp<V1_1::IDisplayOffload> cast = castToOneOne(oneZeroClient);
    ASSERT_NE(cast, nullptr);
    EXPECT_TRUE(cast->isRemote());
    // beginRendering exists in 1.1 only, so the right answer shows that the cast gave a working
    // 1.1 proxy and not just a non-null pointer.
    EXPECT_EQ(static_cast<Status>(cast->beginRendering()), verdict(34, 1));
    EXPECT_EQ(castToOneOne(legacy), nullptr);
    // Starting from IBase must not change the outcome for the 1.0-only object.
    EXPECT_EQ(castToOneOne(sp<::android::hidl::base::V1_0::IBase>(legacy)), nullptr);
    if (impl) {
        // Local objects: the same object, or none.
        EXPECT_EQ(castToOneOne(sp<V1_0::IDisplayOffload>(impl)), impl);
        EXPECT_EQ(castToOneOne(sp<V1_0::IDisplayOffload>(legacyImpl)), nullptr);
    }
}

// The returned text becomes the end of the test name, as in
// Carriers/OffloadRoundTrip.OnlyAOneOneObjectCastsToOneOne/InProcess, and gtest accepts only
// letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Carriers, OffloadRoundTrip, ::testing::Values(Carrier::InProcess, Carrier::CrossProcess),
                         [](const auto& info) { return info.param == Carrier::InProcess ? "InProcess" : "CrossProcess"; });

}  // namespace
}  // namespace displayoffload_test

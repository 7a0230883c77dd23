// Every method of both 2.0 interfaces through a proxy into the recording implementations and
// back, in-process and from a service process; the identity answers of the base operations.

#include <gtest/gtest.h>
#include <hidl/HidlPassthroughSupport.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/testing/service_processes.h>

#include <memory>

#include "carriers.h"

namespace displayoffload_test {
namespace {

using ::android::hardware::hidl_array;
using ::android::hardware::hidl_string;
using ::platform::hidl::testing::Instance;
using ::platform::hidl::testing::ServiceProcesses;

// The route a call takes to the implementations: through a stub in this process, or to a separate
// service process.
enum class Carrier { InProcess, CrossProcess };

// Runs a test body once per carrier against the same pair of proxies. The proxies member is
// declared last and so is released before the objects that serve it.
class RoundTrip : public ::testing::TestWithParam<Carrier> {
protected:
    // Leaves exactly one of local and processes set, and the tests use local to tell whether
    // captured requests are available. A failed ASSERT here keeps the test body from running with
    // null proxies.
    void SetUp() override {
        if (GetParam() == Carrier::InProcess) {
            local = std::make_unique<InProcess>();
            proxies = local->proxies;
            return;
        }
        // Both descriptors are listed because the service registers two instances, and the lookups
        // below need both.
        processes = std::make_unique<ServiceProcesses>(
            RECORDING_SERVICE_PATH,
            std::vector<Instance>{{IDisplayOffload::descriptor}, {IDisplayOffloadNavigation::descriptor}});
        ASSERT_TRUE(processes->ok());
        proxies.offload = IDisplayOffload::getService("default");
        proxies.navigation = IDisplayOffloadNavigation::getService("default");
        ASSERT_NE(proxies.offload, nullptr);
        ASSERT_NE(proxies.navigation, nullptr);
        // A local object would pass the same calls without leaving this process, so the test
        // insists on a remote one.
        ASSERT_TRUE(proxies.offload->isRemote());
    }

    std::unique_ptr<InProcess> local;
    std::unique_ptr<ServiceProcesses> processes;
    Proxies proxies;
};

// Plays the script from the client side, then reads back what the serving side logged. Both sides
// build their cases with makeScript, so they agree without exchanging the expected values.
TEST_P(RoundTrip, EveryMethodCarriesItsArgumentsAndResults) {
    const std::vector<Case> script = makeScript();
    // EXPECT lets the remaining cases run after a failure. Stopping early would leave the serving
    // side's script half played and the report too short to compare.
    for (const Case& c : script) EXPECT_TRUE(c.call(proxies, c));

    // What the serving side saw: each case in order, with the arguments the script gave.
    hidl_vec<KeyValuePair> report;
    // The report is copied inside the callback, since the reference passed in is only good for the
    // duration of the call.
    ASSERT_TRUE(proxies.offload->evaluateBinding(kReportId, [&](V2_0::Status, const auto& r) { report = r; }).isOk());
    // The sizes must be equal before the loop indexes both. The report request is not logged
    // itself, so it adds no entry.
    ASSERT_EQ(report.size(), script.size());
    for (size_t i = 0; i < script.size(); ++i) {
        EXPECT_EQ(report[i].key, script[i].name);
        EXPECT_EQ(report[i].value, hidl_vec<uint8_t>{1}) << script[i].name << ": arguments differ";
    }
    if (local) {  // the transaction code of each call, as the wire carried it
        std::vector<uint32_t> offloadCodes, navigationCodes;
        for (const Case& c : script)
            (std::strcmp(c.descriptor, IDisplayOffload::descriptor) == 0 ? offloadCodes : navigationCodes)
                .push_back(c.code);
        offloadCodes.push_back(37);  // the report
        // Each proxy has its own capture, so the script is split by descriptor first. For
        // navigation the expected list is 1, 2, 2; the offload list ends in 38, 38, 37. One extra
        // or missing transaction makes the lists differ.
        EXPECT_EQ(local->offloadWire->codes, offloadCodes);
        EXPECT_EQ(local->navigationWire->codes, navigationCodes);
    }
}

// Asks both objects who they are through the operations inherited from IBase.
TEST_P(RoundTrip, InterfaceAndHashChains) {
    const hidl_array<uint8_t, 32> kBaseHash = {{0xec, 0x7f, 0xd7, 0x9e, 0xd0, 0x2d, 0xfa, 0x85, 0xbc, 0x49, 0x94,
                                                0x26, 0xad, 0xae, 0x3e, 0xbe, 0x23, 0xef, 0x05, 0x24, 0xf3, 0xcd,
                                                0x69, 0x57, 0x13, 0x93, 0x24, 0xb8, 0x3b, 0x18, 0xca, 0x4c}};
    const sp<::android::hidl::base::V1_0::IBase> objects[] = {proxies.offload, proxies.navigation};
    const char* descriptors[] = {"vendor.tiskra_brennimar.displayoffload@2.0::IDisplayOffload",
                                 "vendor.tiskra_brennimar.displayoffload@2.0::IDisplayOffloadNavigation"};
    for (int i = 0; i < 2; ++i) {
        hidl_vec<hidl_string> chain;
        ASSERT_TRUE(objects[i]->interfaceChain([&](const auto& c) { chain = c; }).isOk());
        // The chain runs from the most derived interface down to IBase, and the two hashes below
        // follow the same order.
        EXPECT_EQ(chain, (hidl_vec<hidl_string>{descriptors[i], "android.hidl.base@1.0::IBase"}));
        hidl_string descriptor;
        ASSERT_TRUE(objects[i]->interfaceDescriptor([&](const auto& d) { descriptor = d; }).isOk());
        EXPECT_EQ(descriptor, descriptors[i]);
        hidl_vec<hidl_array<uint8_t, 32>> hashes;
        ASSERT_TRUE(objects[i]->getHashChain([&](const auto& h) { hashes = h; }).isOk());
        ASSERT_EQ(hashes.size(), 2u);
        EXPECT_EQ(hashes[0], (hidl_array<uint8_t, 32>{}));
        EXPECT_EQ(hashes[1], kBaseHash);
        EXPECT_TRUE(objects[i]->ping().isOk());
    }
}

// The object arrives as plain IBase, so the cast has to rely on its interface chain. That chain
// names IDisplayOffload but not IDisplayOffloadNavigation, hence one pointer and one null.
TEST_P(RoundTrip, CastsFollowTheChain) {
    sp<::android::hidl::base::V1_0::IBase> base = proxies.offload;
    EXPECT_NE(static_cast<sp<IDisplayOffload>>(IDisplayOffload::castFrom(base)), nullptr);
    EXPECT_EQ(static_cast<sp<IDisplayOffloadNavigation>>(IDisplayOffloadNavigation::castFrom(base)), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Carriers, RoundTrip, ::testing::Values(Carrier::InProcess, Carrier::CrossProcess),
                         [](const auto& info) {
                             // The name becomes the end of the test's name, where GoogleTest
                             // accepts only letters, digits and underscores.
                             return info.param == Carrier::InProcess ? "InProcess" : "CrossProcess";
                         });

// Looks for the stub and passthrough wrapper factories without creating an object first, so the
// entries must come from loading the library.
TEST(Library, LoadingRegistersBothInterfaces) {
    for (const char* d : {IDisplayOffload::descriptor, IDisplayOffloadNavigation::descriptor}) {
        EXPECT_TRUE(::android::hardware::details::getBnConstructorMap().get(d)) << d;
        EXPECT_TRUE(::android::hardware::details::getBsConstructorMap().get(d)) << d;
    }
}

// Runs the script through the passthrough wrappers, with no binder transaction. The script is
// declared first, so it outlives the implementations that point to it.
TEST(Passthrough, WrapperForwardsEveryMethod) {
    Script script(makeScript());
    Proxies wrapped;
    // wrapPassthrough gives back a base interface, so castFrom is needed to reach the methods;
    // null would mean the wrapper is of another type.
    wrapped.offload = IDisplayOffload::castFrom(
        ::android::hardware::details::wrapPassthrough(sp<IDisplayOffload>(new RecordingDisplayOffload(&script))));
    wrapped.navigation = IDisplayOffloadNavigation::castFrom(
        ::android::hardware::details::wrapPassthrough(sp<IDisplayOffloadNavigation>(new RecordingNavigation(&script))));
    ASSERT_NE(wrapped.offload, nullptr);
    ASSERT_NE(wrapped.navigation, nullptr);
    for (const Case& c : makeScript()) EXPECT_TRUE(c.call(wrapped, c));
    // The script is in reach here, so the log is read directly and not through kReportId.
    EXPECT_EQ(script.report().size(), makeScript().size());
    for (const KeyValuePair& entry : script.report()) EXPECT_EQ(entry.value, hidl_vec<uint8_t>{1}) << entry.key.c_str();
}

}  // namespace
}  // namespace displayoffload_test

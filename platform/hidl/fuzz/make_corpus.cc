// Writes the seed corpus of the stub-dispatch fuzz target: the requests a proxy sends for
// each method of the test package, captured in their byte form.
//     make_corpus <folder>

#include <string>

#include <hidl/HidlAshmem.h>
#include <hidl/testing/stub_dispatch.h>
#include <hidl/testing/tap.h>
#include <vendor/host/hidltest/1.1/BpHwTest.h>

#include "../tests/test_service.h"

namespace {

using ::android::sp;

// Gives setCallback a real object to send; the event itself is of no interest, so the answer is
// fixed.
struct Callback : public hidltest::ITestCallback {
    ::android::hardware::Return<int32_t> onEvent(uint32_t, const ::android::hardware::hidl_string&) override { return 0; }
};

}  // namespace

// Exit codes are 2 for a wrong argument count, 1 when a file cannot be written and 0 on success.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    sp<hidltest::TestService> service = new hidltest::TestService;
    sp<::android::hardware::IBinder> stub = ::android::hardware::getOrCreateCachedBinder(service.get());
    // The tap sits between the proxy and the stub's local remote. Its transaction list is what the
    // loop at the end writes out.
    sp<platform::hidl::testing::Tap> tap(new platform::hidl::testing::Tap(platform::ipc::localRemote(stub->localBinder())));
    // The proxy must be built on the tap rather than on the stub, or the calls would bypass the
    // recording.
    sp<hidltest::V1_1::ITest> proxy =
        new hidltest::V1_1::BpHwTest(::android::hardware::BpHwBinder::forRemote(tap));
    namespace T = hidltest::V1_0;
    // Each result is queried and then dropped, so a failed call does not end the run.
    proxy->reset().isOk();
    proxy->add(1, 2).isOk();
    T::Record r;
    r.name = "n";
    r.tags = {"a", "bb"};
    T::Pair p;
    p.key = "k";
    p.value = {1, 2};
    r.pairs = {p};
    proxy->echoRecord(r, [](const auto&, const auto&) {}).isOk();
    // One filled pair and one default pair put both populated and empty fields into the same
    // request.
    proxy->echoPairs({p, T::Pair()}, [](const auto&) {}).isOk();
    T::Choice c;
    c.list({"x", "y"});
    proxy->echoChoice(c, [](const auto&) {}).isOk();
    T::Tagged t;
    t.blob = ::android::hardware::allocateAshmem(16);
    proxy->echoTagged(t, [](uint64_t, uint32_t) {}).isOk();
    proxy->setCallback(new Callback).isOk();
    proxy->getCallback([](const auto&) {}).isOk();
    proxy->getMode().isOk();
    proxy->getQueue([](const auto&) {}).isOk();
    proxy->version().isOk();
    proxy->interfaceChain([](const auto&) {}).isOk();
    proxy->getHashChain([](const auto&) {}).isOk();
    proxy->notifySyspropsChanged().isOk();
    int count = 0;
    // The running number keeps names apart when a code occurs more than once: a first transaction
    // with code 5 is written to code5_0, and another as the fourth to code5_3.
    for (const auto& t : tap->transactions()) {
        const std::string path = std::string(argv[1]) + "/code" + std::to_string(t.code) + "_" + std::to_string(count++);
        // Stops at the first failed write; files written before it stay in the folder.
        if (!platform::hidl::testing::writeStubInput(path, t.code, t.request)) return 1;
    }
    return 0;
}

// Writes the seed corpus of the stub-dispatch fuzz target: the requests the test package's
// proxies send for each method, captured on a tap in their byte form.
//     make_binder_fuzz_corpus <folder>

#include <binder/BpBinder.h>
#include <hidl/testing/stub_dispatch.h>
#include <hidl/testing/tap.h>

#include <string>

#include "../tests/test_service.h"

namespace {

using ::android::sp;
using ::android::String16;
using namespace ::vendor::host::aidltest;

// A tapped proxy of `stub`'s interface over the in-process carrier.
template <typename I>
sp<I> tapped(const sp<::android::BBinder>& stub, sp<platform::hidl::testing::Tap>* tap) {
    *tap = new platform::hidl::testing::Tap(platform::ipc::localRemote(stub));
    // The tap is itself the remote the proxy calls through, so it has to be stored in *tap before
    // this line. The caller keeps that pointer to read the captured transactions afterwards.
    return I::asInterface(::android::BpBinder::create(*tap));
}

}  // namespace

// Makes all the calls first, then writes what the taps collected. Exits with 2 on a wrong argument
// count and 1 at the first input that cannot be written, leaving earlier files in place.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    sp<aidltest::TestService> service = new aidltest::TestService;
    sp<aidltest::TestCallback> callback = new aidltest::TestCallback;
    sp<platform::hidl::testing::Tap> serviceTap, callbackTap;
    sp<ITest> test = tapped<ITest>(service, &serviceTap);
    sp<ITestCallback> cb = tapped<ITestCallback>(callback, &callbackTap);

    // The service gets the stub itself, not the tapped cb, so calls it makes back do not show up
    // in callbackTap.
    test->setCallback(callback);
    test->sendText(String16("text"), 4);
    Location l;
    l.lat = 1.5;
    test->injectLocation(l);
    test->injectCause(3);
    test->injectSwitches(true, false, true, false);
    test->injectSample(1, 2);
    test->injectScan({1, 2}, {3, 4}, {5, 6}, 2);
    Flags f;
    f.a = true;
    test->injectFlags(f);
    RefLocation r;
    // Bit 33 does not fit in 32 bits, so the seed carries a value with a non-zero upper half.
    r.cellId.cid = 1LL << 33;
    test->setRefLocation(r);
    test->sendStream({1, 2, 3}, 3);
    // same, got and sum only receive results and are not read; these calls are made for their
    // requests.
    bool same;
    test->matchAll(String16("a"), String16("a"), String16("b"), &same);
    sp<ITestCallback> got;
    test->getCallback(&got);
    int32_t sum;
    test->add(1, String16("0123456789abcdef"), &sum);
    test->ping();
    test->lateAddition(1);
    test->getInterfaceVersion();
    test->getInterfaceHash();
    cb->onRequest();
    cb->onValue(1);
    cb->onPosition(1, 2, 3);

    int count = 0;
    // The top bit tells the fuzz target which stub to use, and it clears the bit before dispatch:
    // callback code 1 is stored as 0x80000001 and dispatched as 1.
    for (const auto& [tap, flag] : {std::pair{serviceTap, 0u}, std::pair{callbackTap, 0x80000000u}}) {
        for (const auto& t : tap->transactions()) {
            // count runs on across both taps, so two requests with the same code get different
            // file names.
            const std::string path = std::string(argv[1]) + "/" + (flag ? "callback" : "service") + "_code" +
                                     std::to_string(t.code) + "_" + std::to_string(count++);
            if (!platform::hidl::testing::writeStubInput(path, t.code | flag, t.request)) return 1;
        }
    }
    return 0;
}

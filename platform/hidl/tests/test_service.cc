/*
 * Implements the test interface so that a caller can check every answer: the echo methods hand
 * back what they received, others return fixed values, and counters record calls that have no
 * result. Results of type void go through a callback that runs before the method returns.
 * inProcessProxy puts a proxy and a stub in front of such an object, so calls are marshalled
 * without a second process.
 */
#include "test_service.h"

#include <hidl/HidlAshmem.h>
#include <platform/ipc/node.h>
#include <vendor/host/hidltest/1.0/BpHwTest.h>

#include <sys/mman.h>

#include <cstring>

namespace hidltest {

using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::Void;

TestService::Return TestService::reset() {
    ++resets;
    return Void();
}

// Wraps like the two's-complement sum, without signed overflow on any pair a peer sends.
::android::hardware::Return<int32_t> TestService::add(int32_t a, int32_t b) {
    // For example, 2147483647 + 1 gives -2147483648.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

TestService::Return TestService::echoRecord(const V1_0::Record& r, echoRecord_cb cb) {
    cb(r, r.tags);
    return Void();
}

TestService::Return TestService::echoPairs(const hidl_vec<V1_0::Pair>& pairs, echoPairs_cb cb) {
    // The size is tested before pairs[0] is read, so an empty vector is simply echoed. With
    // breakRulesOnRequest off, both flags stay false and cb runs exactly once whatever the key.
    bool never = breakRulesOnRequest && pairs.size() > 0 && pairs[0].key == kNeverCall;
    bool twice = breakRulesOnRequest && pairs.size() > 0 && pairs[0].key == kCallTwice;
    if (!never) cb(pairs);
    if (twice) cb(pairs);
    return Void();
}

TestService::Return TestService::echoChoice(const V1_0::Choice& c, echoChoice_cb cb) {
    cb(c);
    return Void();
}

// Reports the sizes it received and marks the shared memory, so the caller can see that the
// region itself (not a copy) arrived.
TestService::Return TestService::echoTagged(const V1_0::Tagged& t, echoTagged_cb cb) {
    ::android::hardware::MappedMemory map(t.blob);
    // A region that could not be mapped is left unmarked, but its size is still reported.
    if (map.data() != nullptr) std::memcpy(map.data(), "seen", 4);
    const native_handle_t* h = t.fd.getNativeHandle();
    cb(t.blob.size(), h ? static_cast<uint32_t>(h->numFds) : 0u);
    return Void();
}

::android::hardware::Return<int32_t> TestService::setCallback(const sp<ITestCallback>& cb) {
    // Stored before the null check, so passing null clears the callback an earlier call left
    // behind.
    callback = cb;
    if (cb == nullptr) return -1;
    ::android::hardware::Return<int32_t> ack = cb->onEvent(7, "hello");
    // -1 stands for a null callback and -2 for a failed call to it, so a caller can tell the two
    // apart.
    return ack.isOk() ? static_cast<int32_t>(ack) : -2;
}

TestService::Return TestService::getCallback(getCallback_cb cb) {
    cb(callback);
    return Void();
}

::android::hardware::Return<V1_0::Mode> TestService::getMode() { return V1_0::Mode::AUTO; }

// A queue descriptor over a fresh memfd: two grantors and a one-descriptor handle.
TestService::Return TestService::getQueue(getQueue_cb cb) {
    // Room for one descriptor and no integers.
    native_handle_t* h = native_handle_create(1, 0);
    h->data[0] = ::memfd_create("fmq", MFD_CLOEXEC);
    ::android::hardware::MQDescriptorSync<uint8_t> queue({{0, 0, 0, 8}, {0, 0, 8, 64}}, h, 1);
    cb(queue);
    return Void();
}

::android::hardware::Return<uint32_t> TestService::version() { return 1; }

TestService::Return TestService::notifySyspropsChanged() {
    // The hook runs before the count goes up, so a task held inside it is not yet counted.
    if (onSysprops) onSysprops();
    ++syspropsChanged;
    return Void();
}

sp<V1_0::ITest> inProcessProxy(const sp<TestService>& service) {
    sp<::android::hardware::IBinder> stub = ::android::hardware::getOrCreateCachedBinder(service.get());
    // Without a stub there is nothing to address, so callers have to check for null.
    if (stub == nullptr) return nullptr;
    return new V1_0::BpHwTest(
        ::android::hardware::BpHwBinder::forRemote(platform::ipc::localRemote(stub->localBinder())));
}

}  // namespace hidltest

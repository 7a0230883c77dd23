/*
 * Answers the test interface's calls and keeps a line of text for each one except add(), so a test
 * can compare what arrived with what was sent. Lines pass through keep() into a bounded log, and
 * calls() hands out a copy of it. In each object one mutex guards the log, and in the service also
 * the registered callback. A client registers its callback with setCallback() before ping(), which
 * calls back through it and otherwise answers an exception.
 */
#include "test_service.h"

namespace aidltest {

namespace {

// Calls kept per object: enough for any test, bounded for a fuzzer's millions of calls.
constexpr size_t kKeptCalls = 64;

// The caller must hold the mutex guarding `calls`. A full log loses its oldest line first: after
// 65 calls it holds calls 2 to 65. Testing for equality is enough because the log grows by one
// line at a time.
void keep(std::vector<std::string>* calls, std::string line) {
    if (calls->size() == kKeptCalls) calls->erase(calls->begin());
    calls->push_back(std::move(line));
}

std::string text(const ::android::String16& s) { return ::android::String8(s).text(); }

// Gives "[1,2]" for {1, 2} and "[]" for an empty vector. Bytes come out as numbers, since
// std::to_string promotes them to int.
template <typename T>
std::string list(const std::vector<T>& v) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + std::to_string(v[i]);
    return out + "]";
}

}  // namespace

Status TestCallback::onRequest() {
    std::lock_guard<std::mutex> lock(mutex_);
    keep(&calls_, "onRequest");
    return Status::ok();
}

Status TestCallback::onValue(int32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    keep(&calls_, "onValue " + std::to_string(value));
    return Status::ok();
}

Status TestCallback::onPosition(double latitude, double longitude, double altitude) {
    std::lock_guard<std::mutex> lock(mutex_);
    // std::to_string prints a double with six decimals, so the position ping() sends is kept as
    // "onPosition 1.500000 -2.250000 100.000000".
    keep(&calls_, "onPosition " + std::to_string(latitude) + " " + std::to_string(longitude) + " " +
                     std::to_string(altitude));
    return Status::ok();
}

// Returns a copy made under the lock, so a test can go through it while other calls still arrive.
std::vector<std::string> TestCallback::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

// Takes the mutex itself, which is not recursive: methods that already hold it, such as
// setCallback() and ping(), must call keep() instead.
void TestService::record(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    keep(&calls_, std::move(line));
}

std::vector<std::string> TestService::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

Status TestService::setCallback(const ::android::sp<ITestCallback>& callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = callback;
    keep(&calls_, std::string("setCallback ") + (callback ? "set" : "null"));
    return Status::ok();
}

Status TestService::sendText(const ::android::String16& t, int32_t length) {
    record("sendText " + text(t) + " " + std::to_string(length));
    return Status::ok();
}

Status TestService::injectLocation(const Location& l) {
    std::string line = "injectLocation " + std::to_string(l.flags) + " " + std::to_string(l.lat) + " " +
                       std::to_string(l.lon) + " " + std::to_string(l.accuracy);
#ifndef AIDLTEST_V1
    // Builds with AIDLTEST_V1 defined leave this field out, so the expected line differs between
    // the two.
    line += " " + std::to_string(l.stamp);
#endif
    record(line);
    return Status::ok();
}

Status TestService::injectCause(int8_t cause) {
    record("injectCause " + std::to_string(cause));
    return Status::ok();
}

Status TestService::injectSwitches(bool motion, bool secondary, bool ads, bool support) {
    // The four switches are joined without spaces: true, false, true, false gives "injectSwitches
    // 1010".
    record("injectSwitches " + std::to_string(motion) + std::to_string(secondary) + std::to_string(ads) +
           std::to_string(support));
    return Status::ok();
}

Status TestService::injectSample(int8_t kind, int32_t value) {
    record("injectSample " + std::to_string(kind) + " " + std::to_string(value));
    return Status::ok();
}

Status TestService::injectScan(const std::vector<int64_t>& ids, const std::vector<int32_t>& levels,
                               const std::vector<int32_t>& channels, int32_t count) {
    // The count is logged as it came and not compared with the vectors' sizes, so a mismatch stays
    // visible to the test.
    record("injectScan " + list(ids) + " " + list(levels) + " " + list(channels) + " " + std::to_string(count));
    return Status::ok();
}

Status TestService::injectFlags(const Flags& f) {
    record("injectFlags " + std::to_string(f.first) + " " + std::to_string(f.a) + std::to_string(f.b) + " " +
           std::to_string(f.second) + " " + std::to_string(f.c));
    return Status::ok();
}

Status TestService::setRefLocation(const RefLocation& r) {
    const CellId& c = r.cellId;
    record("setRefLocation " + std::to_string(r.type) + " " + std::to_string(c.lead) + " " + std::to_string(c.mcc) +
           " " + std::to_string(c.mnc) + " " + std::to_string(c.cid) + " " + std::to_string(c.tac));
    return Status::ok();
}

Status TestService::sendStream(const std::vector<uint8_t>& data, int32_t length) {
    record("sendStream " + list(data) + " " + std::to_string(length));
    return Status::ok();
}

Status TestService::matchAll(const ::android::String16& first, const ::android::String16& second,
                             const ::android::String16& third, bool* _aidl_return) {
    // Recorded before the exception is chosen, so a call that throws still shows in the log.
    record("matchAll " + text(first) + " " + text(second) + " " + text(third));
    if (text(first) == "throw") return Status::fromExceptionCode(Status::EX_ILLEGAL_ARGUMENT, "asked to throw");
    *_aidl_return = first == second && second == third;
    return Status::ok();
}

Status TestService::getCallback(::android::sp<ITestCallback>* _aidl_return) {
    std::lock_guard<std::mutex> lock(mutex_);
    keep(&calls_, "getCallback");
    *_aidl_return = callback_;
    return Status::ok();
}

// Adds the label's length in UTF-16 units: 1 with a label of 16 units gives 17.
Status TestService::add(int32_t value, const ::android::String16& label, int32_t* _aidl_return) {
    // Wraps rather than overflows: any value may arrive.
    *_aidl_return = static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(label.size()));
    return Status::ok();
}

Status TestService::ping() {
    ::android::sp<ITestCallback> callback;
    {
        // Only copying the reference happens under the lock. The calls below run without it, so a
        // callback that calls into this service again does not deadlock, and the copy keeps the
        // callback alive if another thread replaces it.
        std::lock_guard<std::mutex> lock(mutex_);
        keep(&calls_, "ping");
        callback = callback_;
    }
    if (callback == nullptr) return Status::fromExceptionCode(Status::EX_ILLEGAL_STATE, "no callback");
    Status s = callback->onRequest();
    // Each step runs only if the one before succeeded, and the first failure becomes ping()'s own
    // answer.
    if (s.isOk()) s = callback->onValue(7);
    if (s.isOk()) s = callback->onPosition(1.5, -2.25, 100.0);
    return s;
}

#ifndef AIDLTEST_V1
Status TestService::lateAddition(int32_t value) {
    record("lateAddition " + std::to_string(value));
    return Status::ok();
}
#endif

}  // namespace aidltest

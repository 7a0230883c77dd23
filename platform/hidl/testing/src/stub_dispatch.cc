/*
 * Converts between flat fuzz inputs and transactions, and feeds decoded ones into a stub. Decoding
 * splits off a five-byte header, opens the descriptors it asks for and leaves the rest to the
 * message decoder; encoding builds the same layout in reverse. The overloads for HIDL binders only
 * unwrap the binder to its node and call the node versions.
 */
#include <hidl/testing/stub_dispatch.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include <platform/ipc/wire.h>

namespace platform::hidl::testing {

namespace {

constexpr size_t kHeaderSize = 5;      // code, descriptor count
constexpr uint8_t kFdCountMask = 3;     // at most three descriptors per input

::android::sp<platform::ipc::Node> nodeOf(const ::android::sp<::android::hardware::IBinder>& binder) {
    // A null binder gives a null node, which the decoder takes as having no references to offer.
    return binder == nullptr ? nullptr : ::android::sp<platform::ipc::Node>(binder->localBinder());
}

}  // namespace

bool decodeStubInput(const uint8_t* data, size_t size, const ::android::sp<platform::ipc::Node>& references,
                     Transaction* out) {
    if (size < kHeaderSize) return false;
    // Copied byte by byte because the input need not be aligned for a uint32_t. The code is stored
    // before the message is decoded, so `out` may be partly filled when the result is false.
    std::memcpy(&out->code, data, sizeof(out->code));
    // The upper six bits are ignored, so any byte is accepted: 0xFE gives 2 descriptors.
    const uint8_t fdCount = data[4] & kFdCountMask;
    std::vector<platform::ipc::Fd> fds;
    for (uint8_t i = 0; i < fdCount; ++i) fds.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC), true);
    // Runs for a reference found in the message; the error returned without a node makes the whole
    // decode fail.
    auto resolve = [&references](const platform::ipc::WireRef&, platform::ipc::BinderRef* ref) {
        if (references == nullptr) return ::android::BAD_VALUE;
        ref->node = references;
        return ::android::OK;
    };
    return platform::ipc::decodeMessage(data + kHeaderSize, size - kHeaderSize, std::move(fds), resolve,
                                        &out->request) == ::android::OK;
}

void dispatchTransaction(const ::android::sp<platform::ipc::Node>& stub, Transaction&& transaction) {
    platform::ipc::Message reply;
    stub->onMessage(transaction.code, std::move(transaction.request), &reply, 0);
}

void dispatchStubInput(const ::android::sp<platform::ipc::Node>& stub, const uint8_t* data, size_t size,
                       const ::android::sp<platform::ipc::Node>& references) {
    Transaction transaction;
    // Malformed input is dropped without a report, as a fuzzer produces it constantly.
    if (decodeStubInput(data, size, references, &transaction)) dispatchTransaction(stub, std::move(transaction));
}

bool decodeStubInput(const uint8_t* data, size_t size, const ::android::sp<::android::hardware::IBinder>& references,
                     Transaction* out) {
    // nodeOf changes the argument type, so this picks the node overload rather than calling
    // itself.
    return decodeStubInput(data, size, nodeOf(references), out);
}

void dispatchTransaction(const ::android::sp<::android::hardware::IBinder>& stub, Transaction&& transaction) {
    dispatchTransaction(nodeOf(stub), std::move(transaction));
}

void dispatchStubInput(const ::android::sp<::android::hardware::IBinder>& stub, const uint8_t* data, size_t size,
                       const ::android::sp<::android::hardware::IBinder>& references) {
    dispatchStubInput(nodeOf(stub), data, size, nodeOf(references));
}

bool encodeStubInput(uint32_t code, const platform::ipc::Message& request, std::vector<uint8_t>* out) {
    auto name = [](const platform::ipc::BinderRef&) { return platform::ipc::WireRef{"@callback", 1}; };
    std::vector<uint8_t> bytes;
    std::vector<int> fds;
    // The descriptors themselves are not stored, only their number. A failure here leaves `out`
    // untouched.
    if (platform::ipc::encodeMessage(request, name, &bytes, &fds) != ::android::OK) return false;
    out->resize(kHeaderSize);
    std::memcpy(out->data(), &code, sizeof(code));
    (*out)[4] = static_cast<uint8_t>(fds.size());
    out->insert(out->end(), bytes.begin(), bytes.end());
    return true;
}

bool writeStubInput(const std::string& path, uint32_t code, const platform::ipc::Message& request) {
    std::vector<uint8_t> input;
    if (!encodeStubInput(code, request, &input)) return false;
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    // If the file could not be opened, the stream is already in a failed state and this gives
    // false.
    return static_cast<bool>(file);
}

}  // namespace platform::hidl::testing

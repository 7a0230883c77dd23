// Stub-dispatch fuzz inputs: transactions as they arrive from another process, fed straight
// into a stub. An input is the uint32 transaction code (host byte order), one byte whose low
// two bits give a descriptor count (0 to 3; each becomes an open descriptor), then the
// message's byte form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <hwbinder/Binder.h>
#include <platform/ipc/message.h>

namespace platform::hidl::testing {

struct Transaction {
    uint32_t code = 0;
    platform::ipc::Message request;
};

// Decodes one input; false for one too short or a malformed message. Every binder reference
// in it resolves to the node `references`, so nothing leaves the process; without one, a
// message carrying a reference is refused.
bool decodeStubInput(const uint8_t* data, size_t size, const ::android::sp<platform::ipc::Node>& references,
                     Transaction* out);
// No references: a message carrying one is refused.
inline bool decodeStubInput(const uint8_t* data, size_t size, std::nullptr_t, Transaction* out) {
    return decodeStubInput(data, size, ::android::sp<platform::ipc::Node>(), out);
}

// Hands `transaction` to the local node `stub` (a stub of any interface runtime) and drops
// the reply.
void dispatchTransaction(const ::android::sp<platform::ipc::Node>& stub, Transaction&& transaction);

// Both of the above: decodes `data` and, if it is a transaction, dispatches it into `stub`.
void dispatchStubInput(const ::android::sp<platform::ipc::Node>& stub, const uint8_t* data, size_t size,
                       const ::android::sp<platform::ipc::Node>& references = nullptr);

// The same for HIDL binders, whose local objects are the nodes.
bool decodeStubInput(const uint8_t* data, size_t size, const ::android::sp<::android::hardware::IBinder>& references,
                     Transaction* out);
void dispatchTransaction(const ::android::sp<::android::hardware::IBinder>& stub, Transaction&& transaction);
void dispatchStubInput(const ::android::sp<::android::hardware::IBinder>& stub, const uint8_t* data, size_t size,
                       const ::android::sp<::android::hardware::IBinder>& references = nullptr);

// The input form of `request` sent as `code`; every binder reference is written as one
// local name. False if the message has no byte form.
bool encodeStubInput(uint32_t code, const platform::ipc::Message& request, std::vector<uint8_t>* out);

// Writes the input form of `request` to the file `path` (for seed corpora).
bool writeStubInput(const std::string& path, uint32_t code, const platform::ipc::Message& request);

}  // namespace platform::hidl::testing

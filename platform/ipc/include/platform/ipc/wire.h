// The byte form of a message between processes. Descriptors travel beside the bytes (as
// SCM_RIGHTS); binder references travel as the address of the owning process's endpoint and
// the node's number there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <platform/ipc/message.h>
#include <utils/Errors.h>

namespace platform::ipc {

struct WireRef {
    std::string address;  // empty for a null reference
    uint64_t id = 0;
};

// Largest message accepted in either direction: 1 MiB, about what the binder driver takes for
// one transaction (its buffer per process is a little under 1 MiB). Larger data travels as
// shared memory (a descriptor), as on the device.
constexpr size_t kMaxWireMessage = 1u << 20;
// Most descriptors one message may carry.
constexpr size_t kMaxWireFds = 250;

using NameRef = std::function<WireRef(const BinderRef&)>;
using ResolveRef = std::function<android::status_t(const WireRef&, BinderRef*)>;

// Appends the byte form of `message` to `out` and the descriptors to send to `fds`.
android::status_t encodeMessage(const Message& message, const NameRef& name, std::vector<uint8_t>* out,
                                std::vector<int>* fds);

// Rebuilds a received message (owning its buffers and `fds`). Anything malformed, including a
// buffer whose parent is not an earlier buffer or whose slot lies outside it, or a descriptor
// count that differs from what arrived, gives BAD_VALUE and an empty message.
android::status_t decodeMessage(const uint8_t* data, size_t size, std::vector<Fd>&& fds,
                                const ResolveRef& resolve, Message* out);

}  // namespace platform::ipc

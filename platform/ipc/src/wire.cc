// Byte form of messages between processes.

#include <platform/ipc/cursor.h>
#include <platform/ipc/wire.h>

#include <cstring>

namespace platform::ipc {
namespace {

// Turns a message into one flat run of bytes and back, in a fixed order: data, buffers, descriptor
// count, binder references. Descriptors themselves travel beside the bytes, so only their number
// is written and the decoder checks it against those that arrived. Binder references go through a
// caller's callback, which maps them to an address and id or back. Decoding treats every count,
// size and offset as unproven and yields either a whole message or an empty one.
constexpr uint8_t kBufferNull = 0x01;
constexpr uint8_t kBufferHasParent = 0x02;
// A pointer slot is 8 bytes: a child's parent offset must leave room for it.
constexpr uint64_t kPointerSlot = 8;

}  // namespace

// Appends to `out`, which may already hold a frame's leading words; those count toward the size
// limit checked at the end. A failure can leave both `out` and `fds` partly filled, so the caller
// must discard them.
android::status_t encodeMessage(const Message& m, const NameRef& name, std::vector<uint8_t>* out,
                                std::vector<int>* fds) {
    if (m.fds.size() > kMaxWireFds) return android::BAD_VALUE;
    ByteWriter w(out);
    w.write<uint32_t>(static_cast<uint32_t>(m.data.size()));
    w.put(m.data.data(), m.data.size());
    w.write<uint32_t>(static_cast<uint32_t>(m.buffers.size()));
    for (const Buffer& b : m.buffers) {
        uint8_t flags = (b.data ? 0 : kBufferNull) | (b.has_parent ? kBufferHasParent : 0);
        w.write<uint8_t>(flags);
        w.write<uint32_t>(b.parent);
        w.write<uint64_t>(b.parent_offset);
        w.write<uint64_t>(b.data ? b.size : 0);
        if (b.data) w.put(b.data, b.size);
    }
    w.write<uint32_t>(static_cast<uint32_t>(m.fds.size()));
    for (const Fd& f : m.fds) fds->push_back(f.get());
    w.write<uint32_t>(static_cast<uint32_t>(m.binders.size()));
    for (const BinderRef& ref : m.binders) {
        // A null reference is written as an empty address, so an empty address from `name` for a
        // real one has to be an error.
        WireRef wire = ref.is_null() ? WireRef{} : name(ref);
        if (!ref.is_null() && wire.address.empty()) return android::BAD_VALUE;
        w.writeString(wire.address);
        w.write<uint64_t>(wire.id);
    }
    return out->size() > kMaxWireMessage ? android::BAD_VALUE : android::OK;
}

static android::status_t decodeBuffers(ByteReader& r, Message* out) {
    uint32_t count;
    // Each buffer takes at least one byte, so a larger count is false; refusing it here also
    // bounds the reserve.
    if (!r.read(&count) || count > r.remaining()) return android::BAD_VALUE;
    out->buffers.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t flags;
        Buffer b;
        uint64_t size;
        if (!r.read(&flags) || !r.read(&b.parent) || !r.read(&b.parent_offset) || !r.read(&size))
            return android::BAD_VALUE;
        if (flags & ~(kBufferNull | kBufferHasParent)) return android::BAD_VALUE;
        b.has_parent = flags & kBufferHasParent;
        if (b.has_parent) {
            // A parent must come earlier in the list, which keeps the index in range and rules out
            // cycles.
            if (b.parent >= i) return android::BAD_VALUE;
            const Buffer& parent = out->buffers[b.parent];
            // The size test comes first because the unsigned subtraction would wrap: a 24-byte
            // parent allows offsets up to 16, a 4-byte one none.
            if (parent.size < kPointerSlot || b.parent_offset > parent.size - kPointerSlot)
                return android::BAD_VALUE;
        } else if (b.parent != 0 || b.parent_offset != 0) {
            return android::BAD_VALUE;
        }
        if (flags & kBufferNull) {
            if (size != 0) return android::BAD_VALUE;
        } else {
            const uint8_t* p = size <= r.remaining() ? r.take(size) : nullptr;
            if (!p) return android::BAD_VALUE;
            b.size = size;
            b.owned.reset(new uint8_t[size ? size : 1]);
            if (size) std::memcpy(b.owned.get(), p, size);
            b.data = b.owned.get();
        }
        out->buffers.push_back(std::move(b));
    }
    return android::OK;
}

android::status_t decodeMessage(const uint8_t* data, size_t size, std::vector<Fd>&& fds,
                                const ResolveRef& resolve, Message* out) {
    out->clear();
    ByteReader r(data, size);
    uint32_t len;
    const uint8_t* p;
    uint32_t fd_count, binder_count;
    android::status_t status = android::BAD_VALUE;
    if (r.read(&len) && (p = r.take(len)) != nullptr) {
        out->data.assign(p, p + len);
        status = decodeBuffers(r, out);
    }
    if (status == android::OK &&
        (!r.read(&fd_count) || fd_count != fds.size() || !r.read(&binder_count) ||
         binder_count > r.remaining()))
        status = android::BAD_VALUE;
    for (uint32_t i = 0; status == android::OK && i < binder_count; ++i) {
        WireRef wire;
        BinderRef ref;
        if (!r.readString(&wire.address) || !r.read(&wire.id)) {
            status = android::BAD_VALUE;
        } else if (!wire.address.empty()) {
            status = resolve(wire, &ref);
        }
        // Pushed even after a failure, since the clear below drops it.
        out->binders.push_back(std::move(ref));
    }
    if (status == android::OK && r.remaining() != 0) status = android::BAD_VALUE;
    if (status != android::OK) {
        out->clear();
        return status;
    }
    // Taken over only on success; after a failure the descriptors are still in the caller's
    // vector.
    out->fds = std::move(fds);
    return android::OK;
}

}  // namespace platform::ipc

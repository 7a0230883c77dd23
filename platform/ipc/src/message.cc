// Transfer of a message into received form, shared by both carriers.

#include <platform/ipc/message.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace platform::ipc {

// Builds a receiver's own copy of a message: transfer() copies the bytes, gives buffers with data
// fresh memory, duplicates descriptors and copies the binder list. Fd closes its descriptor only
// while it owns it, and a move hands that ownership over, so the descriptor is closed once. Null
// buffers stay null.
Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) {
        if (owned_) ::close(fd_);
        fd_ = o.fd_;
        owned_ = o.owned_;
        o.owned_ = false;
    }
    return *this;
}

Fd::~Fd() {
    if (owned_) ::close(fd_);
}

void Message::clear() {
    data.clear();
    buffers.clear();
    fds.clear();
    binders.clear();
}

Message transfer(const Message& sent) {
    Message out;
    out.data = sent.data;
    out.buffers.reserve(sent.buffers.size());
    for (const Buffer& b : sent.buffers) {
        Buffer r;
        r.size = b.data ? b.size : 0;
        r.has_parent = b.has_parent;
        r.parent = b.parent;
        r.parent_offset = b.parent_offset;
        if (b.data) {
            // Always allocate, so an empty buffer still has an address distinct from null.
            r.owned.reset(new uint8_t[r.size ? r.size : 1]);
            if (r.size) std::memcpy(r.owned.get(), b.data, r.size);
            r.data = r.owned.get();
        }
        out.buffers.push_back(std::move(r));
    }
    out.fds.reserve(sent.fds.size());
    for (const Fd& f : sent.fds) {
        // A descriptor that is negative or cannot be duplicated arrives as an unowned -1, so the
        // entries after it keep their positions.
        int dup = f.get() >= 0 ? ::fcntl(f.get(), F_DUPFD_CLOEXEC, 0) : -1;
        out.fds.emplace_back(dup, dup >= 0);
    }
    out.binders = sent.binders;
    return out;
}

}  // namespace platform::ipc

// One transaction's payload as the transport carries it: a byte stream plus an object table of
// scatter-gather buffers (each optionally a child of an earlier buffer at an offset), file
// descriptors and binder references. Readers take each kind of object in the order written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <platform/ipc/node.h>
#include <utils/RefBase.h>

namespace platform::ipc {

// A buffer of the object table. A sent buffer refers to the writer's memory (valid until the
// transaction completes); a received one owns a copy of the bytes.
struct Buffer {
    const uint8_t* data = nullptr;  // null for a null buffer
    size_t size = 0;
    bool has_parent = false;
    uint32_t parent = 0;         // index of the parent buffer
    uint64_t parent_offset = 0;  // where the parent holds the pointer to this buffer
    std::unique_ptr<uint8_t[]> owned;

    uint8_t* mutable_data() const { return owned.get(); }
};

// A file descriptor of the object table; received descriptors are owned and closed with it.
class Fd {
public:
    Fd() = default;
    Fd(int fd, bool owned) : fd_(fd), owned_(owned) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_), owned_(o.owned_) { o.owned_ = false; }
    Fd& operator=(Fd&& o) noexcept;
    ~Fd();
    int get() const { return fd_; }

private:
    int fd_ = -1;
    bool owned_ = false;
};

// A binder reference: a node of this process, a reference to a node elsewhere, or neither (null).
struct BinderRef {
    android::sp<Node> node;
    android::sp<Remote> remote;
    bool is_null() const { return node == nullptr && remote == nullptr; }
};

struct Message {
    std::vector<uint8_t> data;
    std::vector<Buffer> buffers;
    std::vector<Fd> fds;
    std::vector<BinderRef> binders;

    void clear();
};

// What the receiver of `sent` gets: the same stream with every buffer copied into memory of its
// own and every descriptor duplicated, as a kernel driver delivers a transaction.
Message transfer(const Message& sent);

}  // namespace platform::ipc

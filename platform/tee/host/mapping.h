// A client's memory reference as tee-host sees it: the client's memfd mapped into this process,
// so the application works on the very pages the client shares.
#pragma once

#include <cstddef>
#include <cstdint>

namespace muraven::host {

class Mapping {
public:
    Mapping() = default;
    ~Mapping();
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    // Maps [offset, offset + size) of the memfd (writable unless `read_only`). Takes ownership of
    // the descriptor. False when the file is not sealed against shrinking, the range lies outside
    // it, or it cannot be mapped.
    bool map(int fd, uint64_t offset, uint64_t size, bool read_only);
    // The reference's first byte (null for an empty reference).
    void* data() const { return data_; }

private:
    int fd_ = -1;
    void* base_ = nullptr;
    size_t length_ = 0;
    void* data_ = nullptr;
};

}  // namespace muraven::host

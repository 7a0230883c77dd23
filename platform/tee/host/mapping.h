// Clients' memfds as an application process sees them: each file is mapped once, on the first
// request that names it, and the mapping is kept for the requests that follow, so the
// application works on the very pages the client shares without a mapping made per call.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace muraven::host {

class MappedFiles {
public:
    // Mappings kept at most, and their bytes at most; beyond either the least recently used go
    // (never one the current request uses).
    static constexpr size_t kMaxFiles = 32;
    static constexpr size_t kMaxBytes = 64u * 1024u * 1024u;

    MappedFiles() = default;
    ~MappedFiles();
    MappedFiles(const MappedFiles&) = delete;
    MappedFiles& operator=(const MappedFiles&) = delete;

    // Starts a request: the files it maps are kept until the next one starts.
    void begin_request() { ++request_; }
    // The range [offset, offset + size) of the memfd `fd` (writable unless `read_only`), which
    // is closed. False when the file is not sealed against shrinking, the range lies outside it,
    // or it cannot be mapped. `data` is null for an empty range.
    bool map(int fd, uint64_t offset, uint64_t size, bool read_only, void** data);

private:
    struct File {
        dev_t dev;
        ino_t ino;
        size_t length;
        void* writable = nullptr;
        void* readable = nullptr;  // a read-only view, for input references
        uint64_t used = 0;         // the request that last used it
    };
    void make_room(size_t length);
    static void unmap(File& file);

    std::vector<File> files_;
    size_t bytes_ = 0;
    uint64_t request_ = 0;
};

}  // namespace muraven::host

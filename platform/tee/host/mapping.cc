// Mapping of client memfds.

#include "mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace muraven::host {

Mapping::~Mapping() {
    if (base_ != nullptr) munmap(base_, length_);
    if (fd_ >= 0) close(fd_);
}

bool Mapping::map(int fd, uint64_t offset, uint64_t size, bool read_only) {
    fd_ = fd;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
    // A file the client could still shrink would fault this process when the application
    // touches the lost pages, so only memfds sealed against shrinking are taken.
    int seals = fcntl(fd, F_GET_SEALS);
    if (seals < 0 || (seals & F_SEAL_SHRINK) == 0) return false;
    auto file_size = static_cast<uint64_t>(st.st_size);
    if (offset > file_size || size > file_size - offset) return false;
    if (size == 0) return true;
    // Map whole pages from the start of the page holding the offset.
    uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    uint64_t start = offset - offset % page;
    length_ = static_cast<size_t>(offset + size - start);
    void* base = mmap(nullptr, length_, read_only ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                      static_cast<off_t>(start));
    if (base == MAP_FAILED) {
        length_ = 0;
        return false;
    }
    base_ = base;
    data_ = static_cast<uint8_t*>(base) + (offset - start);
    return true;
}

}  // namespace muraven::host

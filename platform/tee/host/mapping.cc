// Mapping of client memfds, kept per file.

#include "mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace muraven::host {

MappedFiles::~MappedFiles() {
    for (File& file : files_) unmap(file);
}

void MappedFiles::unmap(File& file) {
    if (file.writable != nullptr) munmap(file.writable, file.length);
    if (file.readable != nullptr) munmap(file.readable, file.length);
}

void MappedFiles::make_room(size_t length) {
    while (!files_.empty() && (files_.size() >= kMaxFiles || bytes_ + length > kMaxBytes)) {
        auto oldest = files_.end();
        for (auto it = files_.begin(); it != files_.end(); ++it)
            if (it->used != request_ && (oldest == files_.end() || it->used < oldest->used)) oldest = it;
        if (oldest == files_.end()) return;  // all in use by this request: the bound gives way
        bytes_ -= oldest->length * ((oldest->writable ? 1 : 0) + (oldest->readable ? 1 : 0));
        unmap(*oldest);
        files_.erase(oldest);
    }
}

bool MappedFiles::map(int fd, uint64_t offset, uint64_t size, bool read_only, void** data) {
    *data = nullptr;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0;
    // A file the client could still shrink would fault this process when the application
    // touches the lost pages, so only memfds sealed against shrinking are taken. The seal is
    // permanent, so a file kept mapped stays whole.
    int seals = ok ? fcntl(fd, F_GET_SEALS) : -1;
    auto file_size = static_cast<uint64_t>(st.st_size);
    ok = ok && seals >= 0 && (seals & F_SEAL_SHRINK) != 0 && offset <= file_size && size <= file_size - offset;
    if (!ok || size == 0) {
        close(fd);
        return ok;
    }
    // The same file, while any mapping of it is kept, keeps its device and inode numbers.
    auto it = std::find_if(files_.begin(), files_.end(),
                           [&](const File& f) { return f.dev == st.st_dev && f.ino == st.st_ino; });
    if (it == files_.end()) {
        make_room(static_cast<size_t>(file_size));
        files_.push_back(File{st.st_dev, st.st_ino, static_cast<size_t>(file_size)});
        it = files_.end() - 1;
    }
    void*& view = read_only ? it->readable : it->writable;
    if (view == nullptr) {
        void* base = mmap(nullptr, it->length, read_only ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (base == MAP_FAILED) {
            close(fd);
            if (it->writable == nullptr && it->readable == nullptr) files_.erase(it);
            return false;
        }
        view = base;
        bytes_ += it->length;
    }
    close(fd);
    it->used = request_;
    *data = static_cast<uint8_t*>(view) + offset;
    return true;
}

}  // namespace muraven::host

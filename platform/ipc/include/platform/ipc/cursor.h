// Bounds-checked reading and writing of little-endian byte streams. Every read is built on
// one primitive that takes n bytes or fails, so no caller does pointer arithmetic itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace platform::ipc {

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // The next n bytes, or null (and nothing consumed) when fewer remain.
    const uint8_t* take(size_t n) {
        if (n > size_ - pos_) return nullptr;
        const uint8_t* p = data_ + pos_;
        pos_ += n;
        return p;
    }
    template <typename T>
    bool read(T* out) {
        static_assert(std::is_trivially_copyable_v<T>);
        const uint8_t* p = take(sizeof(T));
        if (!p) return false;
        std::memcpy(out, p, sizeof(T));
        return true;
    }
    // A uint32 length followed by that many bytes.
    bool readString(std::string* out) {
        uint32_t len;
        const uint8_t* p;
        if (!read(&len) || !(p = take(len))) return false;
        out->assign(reinterpret_cast<const char*>(p), len);
        return true;
    }
    size_t remaining() const { return size_ - pos_; }
    size_t position() const { return pos_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

class ByteWriter {
public:
    explicit ByteWriter(std::vector<uint8_t>* out) : out_(out) {}
    void put(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        out_->insert(out_->end(), b, b + n);
    }
    template <typename T>
    void write(T v) {
        static_assert(std::is_trivially_copyable_v<T>);
        put(&v, sizeof(T));
    }
    void writeString(std::string_view s) {
        write<uint32_t>(static_cast<uint32_t>(s.size()));
        put(s.data(), s.size());
    }

private:
    std::vector<uint8_t>* out_;
};

}  // namespace platform::ipc

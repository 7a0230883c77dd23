// A read-write shared mapping of part of the driver memory, unmapped when it goes.
#pragma once

#include <cstdint>

namespace vendor::tiskra_brennimar::displayoffload::implementation {

class DriverWindow {
public:
    // Maps `size` bytes rounded up to whole pages at `offset`. The window stays unmapped when
    // the offset is not a page boundary or the pages would leave the driver memory.
    DriverWindow(int fd, int64_t offset, int64_t size);
    ~DriverWindow();
    DriverWindow(const DriverWindow&) = delete;
    DriverWindow& operator=(const DriverWindow&) = delete;

    // The points of the window (size / 4 of them), or null when it could not be mapped.
    uint32_t* points() const { return static_cast<uint32_t*>(mAddress); }
    uint64_t pointCount() const { return mPointCount; }
    // Offset of the first page after the window.
    int nextOffset() const { return static_cast<int>(mOffset + mLength); }

private:
    void* mAddress = nullptr;
    int64_t mOffset = 0;
    int64_t mLength = 0;
    uint64_t mPointCount = 0;
};

// `size` rounded up to whole pages.
constexpr int64_t roundUpToPage(int64_t size) { return (size + 4095) / 4096 * 4096; }

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation

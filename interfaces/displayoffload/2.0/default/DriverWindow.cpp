#include "DriverWindow.h"

#include <platform/lpd_node.h>
#include <sys/mman.h>

namespace vendor::tiskra_brennimar::displayoffload::implementation {

DriverWindow::DriverWindow(int fd, int64_t offset, int64_t size) {
    // Sizes and offsets come from client bitmaps: checked in 64 bits before they reach mmap.
    if (offset < 0 || offset % 4096 != 0 || size < 0 ||
        size > static_cast<int64_t>(LPD_MEMORY_SIZE) ||
        offset + roundUpToPage(size) > static_cast<int64_t>(LPD_MEMORY_SIZE))
        return;
    const int64_t length = roundUpToPage(size);
    // Every page of a window is written right away: populating them in the mapping call costs
    // far less than one fault per page.
    void* address = lpd_mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE,
                             MAP_SHARED | MAP_POPULATE, fd, static_cast<off_t>(offset));
    if (address == MAP_FAILED) return;
    mAddress = address;
    mOffset = offset;
    mLength = length;
    mPointCount = static_cast<uint64_t>(size) / 4;
}

DriverWindow::~DriverWindow() {
    if (mAddress != nullptr) lpd_munmap(mAddress, static_cast<size_t>(mLength));
}

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation

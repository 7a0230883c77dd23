/*
 * Prepares client input and turns what the simulator recorded into vectors a test can compare. A
 * typical path runs from countingPoints through makeBitmap and makeDrawable into the code under
 * test, and back through driverPoints. The helpers share no state, so tests may call them in any
 * order.
 */
#include "TestSupport.h"

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <regex>

namespace displayoffload_test {

// lpd_ is built from root_'s path, which works because root_ is declared first.
VendorRoot::VendorRoot() : lpd_(root_.path()) { lpd_.reset(); }

V2_0::Bitmap makeBitmap(int32_t width, int32_t height, const std::vector<uint32_t>& points,
                        int32_t rowBytes, int64_t regionBytes) {
    V2_0::Bitmap bitmap{};
    bitmap.width = width;
    bitmap.height = height;
    // A negative value means "not given"; 0 is taken as it stands. Sizes are not checked against
    // the points, which lets tests build bitmaps with false claims.
    bitmap.rowBytes = rowBytes < 0 ? width * 4 : rowBytes;
    bitmap.format = 1;
    const size_t bytes = regionBytes < 0 ? points.size() * 4 : static_cast<size_t>(regionBytes);
    bitmap.data = ::android::hardware::allocateAshmem(bytes);
    ::android::hardware::MappedMemory mapped(bitmap.data);
    // Copies the smaller of the two sizes: 8 points for a 16-byte region fill just those 16 bytes.
    if (mapped.data() != nullptr)
        std::memcpy(mapped.data(), points.data(), std::min(bytes, points.size() * 4));
    return bitmap;
}

::android::hardware::hidl_memory renamedMemory(const ::android::hardware::hidl_memory& memory,
                                               const char* name, uint64_t size) {
    ::android::hardware::hidl_handle handle;
    // `true` makes the new handle own the clone, so it stays usable after the original is
    // released.
    handle.setTo(native_handle_clone(memory.handle()), true);
    return ::android::hardware::hidl_memory(name, std::move(handle), size);
}

bool logged(const std::vector<platform::log::Line>& lines, const std::string& pattern) {
    const std::regex re(pattern);
    for (const auto& line : lines)
        if (std::regex_match(line.message, re)) return true;
    return false;
}

V2_0::BitmapDrawable makeDrawable(uint32_t id, const V2_0::Bitmap& bitmap) {
    V2_0::BitmapDrawable drawable{};
    drawable.id = id;
    drawable.bitmap = bitmap;
    return drawable;
}

std::vector<uint32_t> countingPoints(int32_t width, int32_t height, uint32_t first) {
    std::vector<uint32_t> points(static_cast<size_t>(width) * static_cast<size_t>(height));
    // Adding 0x01010101 raises each byte by one, 0x01020304 to 0x02030405, so a shifted or swapped
    // byte shows up.
    for (size_t k = 0; k < points.size(); ++k) points[k] = first + static_cast<uint32_t>(k) * 0x01010101u;
    return points;
}

std::vector<uint32_t> driverPoints(const platform::lpd::Simulator& lpd, uint64_t offset, uint64_t count) {
    std::vector<uint8_t> bytes = lpd.memory(offset, count * 4);
    std::vector<uint32_t> points(count);
    std::memcpy(points.data(), bytes.data(), bytes.size());
    return points;
}

std::vector<uint32_t> ioctlNumbers(const platform::lpd::Simulator& lpd) {
    std::vector<uint32_t> numbers;
    for (const auto& r : lpd.ioctls()) numbers.push_back(r.nr);
    return numbers;
}

}  // namespace displayoffload_test

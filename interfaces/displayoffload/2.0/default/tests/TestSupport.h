// Shared pieces of the service tests: a private $VENDOR_ROOT with a fresh simulated driver,
// client bitmaps in shared memory, and readers of what the driver received.
#pragma once

#include <hidl/HidlAshmem.h>
#include <platform/log_capture.h>
#include <platform/lpd_simulator.h>
#include <platform/temp_folder.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <vendor/tiskra_brennimar/displayoffload/2.0/types.h>

#include "lpd_meta.h"

namespace displayoffload_test {

namespace V2_0 = ::vendor::tiskra_brennimar::displayoffload::V2_0;
using ::vendor::tiskra_brennimar::displayoffload::implementation::lpd_brightness_meta;
using ::vendor::tiskra_brennimar::displayoffload::implementation::lpd_composer_meta;
using ::vendor::tiskra_brennimar::displayoffload::implementation::lpd_sensor_meta;

// A temporary folder set as $VENDOR_ROOT, holding a fresh simulated driver node.
class VendorRoot {
public:
    VendorRoot();
    const std::string& path() const { return root_.path(); }
    const platform::lpd::Simulator& lpd() const { return lpd_; }

private:
    platform::TempVendorRoot root_{"displayoffload"};
    platform::lpd::Simulator lpd_;
};

// An RGBA_8888 bitmap whose points lie in a fresh ashmem region of `regionBytes` bytes
// (default: exactly the points).
V2_0::Bitmap makeBitmap(int32_t width, int32_t height, const std::vector<uint32_t>& points,
                        int32_t rowBytes = -1, int64_t regionBytes = -1);
// The same region under another kind name and claimed size (the handle duplicated).
::android::hardware::hidl_memory renamedMemory(const ::android::hardware::hidl_memory& memory,
                                               const char* name, uint64_t size);
// True when some captured line matches `pattern` (ECMAScript) as a whole.
bool logged(const std::vector<platform::log::Line>& lines, const std::string& pattern);
V2_0::BitmapDrawable makeDrawable(uint32_t id, const V2_0::Bitmap& bitmap);
// width x height points numbered from `first` upwards, distinct in every byte lane.
std::vector<uint32_t> countingPoints(int32_t width, int32_t height, uint32_t first = 0x01020304);

// The driver memory as 32-bit points.
std::vector<uint32_t> driverPoints(const platform::lpd::Simulator& lpd, uint64_t offset, uint64_t count);
// Command numbers of the recorded ioctls, in order.
std::vector<uint32_t> ioctlNumbers(const platform::lpd::Simulator& lpd);
// The record of the last ioctl with number `nr`, as the record type (zero when none).
template <typename T>
T lastRecord(const platform::lpd::Simulator& lpd, uint32_t nr) {
    T out{};
    for (const auto& r : lpd.ioctls())
        if (r.nr == nr && r.record.size() == sizeof(T)) std::memcpy(&out, r.record.data(), sizeof(T));
    return out;
}

}  // namespace displayoffload_test

// A client bitmap's picture data, mapped read-only from its ashmem region for one copy.
#pragma once

#include <cstdint>

#include <vendor/tiskra_brennimar/displayoffload/2.0/types.h>

namespace vendor::tiskra_brennimar::displayoffload::implementation {

class SharedBitmap {
public:
    explicit SharedBitmap(const V2_0::Bitmap& bitmap);
    ~SharedBitmap();
    SharedBitmap(const SharedBitmap&) = delete;
    SharedBitmap& operator=(const SharedBitmap&) = delete;

    // The picture points, or null when the bitmap was refused or could not be mapped.
    const uint32_t* getRawData() const { return static_cast<const uint32_t*>(mAddress); }
    // How many whole points the mapping holds; every read must stay below it.
    uint64_t getPointCount() const { return mLength / 4; }

private:
    void initialize(const V2_0::Bitmap& bitmap);
    void finalize();

    void* mAddress = nullptr;
    uint64_t mLength = 0;
};

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation

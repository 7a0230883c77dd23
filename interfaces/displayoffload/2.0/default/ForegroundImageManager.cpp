/*
 * Builds the icon layer in memory first and copies it to the driver in one write. The caller sets
 * the record, descriptor, offset and rotation, draws the icon, then calls updateMeta(), and reads
 * offset() afterwards for the next free page. Canvas points keep the client's byte order;
 * fillRawData() swaps them on the way out.
 */
#include "ForegroundImageManager.h"

#include <algorithm>
#include <new>

#include "ImageWriter.h"
#include "ServiceLog.h"
#include "SharedBitmap.h"

namespace vendor::tiskra_brennimar::displayoffload::implementation {

ForegroundImageManager::ForegroundImageManager(uint32_t width, uint32_t height)
    : mWidth(width), mHeight(height) {
    // The screen size is the client's; a canvas the driver memory could not hold is not made.
    const int64_t bytes = ImageWriter::imageBytes(width, height);
    if (bytes < 0) {
        DO_LOGE("canvas %u x %u does not fit the driver memory", width, height);
        return;
    }
    mCanvasPoints = static_cast<uint64_t>(bytes) / 4;
    // The trailing parentheses zero the canvas, and a failed allocation yields null instead of
    // throwing. Later steps test for that null.
    mCanvas.reset(new (std::nothrow) uint32_t[mCanvasPoints]());
    if (!mCanvas) mCanvasPoints = 0;
}

ForegroundImageManager::~ForegroundImageManager() = default;

// Keeps the pointer to the record, so the record must outlive the calls that follow.
void ForegroundImageManager::setMeta(lpd_composer_meta* meta, int fd, int offset) {
    mMeta = meta;
    mFd = fd;
    mOffset = offset;
}

void ForegroundImageManager::setSystemIcon(const V2_0::BitmapDrawable& icon, int x, int y) {
    // Runs before any check, so a refused icon leaves a blank canvas and not the previous drawing.
    if (mCanvas) std::fill_n(mCanvas.get(), mCanvasPoints, 0u);
    const int32_t iw = icon.bitmap.width;
    const int32_t ih = icon.bitmap.height;
    if (iw <= 1 && ih <= 1) {
        DO_LOGI("skip background bg for system icon becaus its dummy resource");
        return;
    }
    DO_LOGI("x = %d, y = %d, (%d x %d)", x, y, iw, ih);
    if (icon.bitmap.format != 1) {
        DO_LOGW("now only RGBA_8888 supported, format(%d)", icon.bitmap.format);
        return;
    }
    SharedBitmap bitmap(icon.bitmap);
    const uint32_t* source = bitmap.getRawData();
    // The region must hold every point of the icon before any is read: a 48 x 48 icon needs 2304.
    const int64_t iconBytes = ImageWriter::imageBytes(iw, ih);
    if (source == nullptr || !mCanvas || iconBytes < 0 ||
        static_cast<uint64_t>(iconBytes) / 4 > bitmap.getPointCount()) {
        DO_LOGE("system icon id(%u) not drawn", icon.id);
        return;
    }
    // Points that fall outside the canvas are clipped.
    for (int64_t r = 0; r < ih; ++r) {
        // Added in 64 bits, so an offset near INT32_MAX cannot wrap around into the canvas.
        const int64_t cy = static_cast<int64_t>(y) + r;
        if (cy < 0 || cy >= mHeight) continue;
        for (int64_t c = 0; c < iw; ++c) {
            const int64_t cx = static_cast<int64_t>(x) + c;
            if (cx < 0 || cx >= mWidth) continue;
            // Overwrites without blending. With x = -2, icon columns 0 and 1 are clipped and
            // column 2 lands in canvas column 0.
            mCanvas[cx + cy * mWidth] = source[c + r * iw];
        }
    }
}

void ForegroundImageManager::updateMeta() {
    if (mMeta == nullptr) {
        DO_LOGE("meta data is null");
        return;
    }
    // Room for the layer and for the resource is checked together, so neither is appended without
    // the other.
    if (!mCanvas || mMeta->layerCount >= LPD_MAX_LAYERS || mMeta->resourceCount >= LPD_MAX_RESOURCES) {
        DO_LOGE("no room for the system icon: layerCount(%u), resourceCount(%u)", mMeta->layerCount,
                mMeta->resourceCount);
        return;
    }
    const int size = static_cast<int>(mCanvasPoints * 4);
    // Records the offset where the canvas starts, so it has to come before the write that advances
    // it.
    lpdAppendLayer(*mMeta, LPD_RSC_SYSTEM_ICON, mWidth, mHeight, static_cast<uint32_t>(size),
                   static_cast<uint32_t>(mOffset));
    mOffset = ImageWriter::fillRawData(mFd, mOffset, size, mCanvas.get());
    lpdAppendResource(*mMeta, LPD_KIND_SYSTEM_ICON, mRotation, LPD_RSC_SYSTEM_ICON);
}

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation

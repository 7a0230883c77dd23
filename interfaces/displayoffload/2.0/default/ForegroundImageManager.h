// Composes the system icon onto a screen-sized canvas and appends the canvas to the layout
// record as the system-icon layer and resource. One instance serves one flush.
#pragma once

#include <cstdint>
#include <memory>

#include <vendor/tiskra_brennimar/displayoffload/2.0/types.h>

#include "lpd_meta.h"

namespace vendor::tiskra_brennimar::displayoffload::implementation {

class ForegroundImageManager {
public:
    ForegroundImageManager(uint32_t width, uint32_t height);
    ~ForegroundImageManager();
    ForegroundImageManager(const ForegroundImageManager&) = delete;
    ForegroundImageManager& operator=(const ForegroundImageManager&) = delete;

    void setMeta(lpd_composer_meta* meta, int fd, int offset);
    void setRotationType(lpd_rot_type rotation) { mRotation = rotation; }
    // Clears the canvas and draws the icon with its top-left point at (x, y).
    void setSystemIcon(const V2_0::BitmapDrawable& icon, int x, int y);
    // Writes the canvas into the driver memory and appends its layer and resource.
    void updateMeta();

    // The canvas, width x height points (null when the screen size could not be held).
    const uint32_t* canvas() const { return mCanvas.get(); }
    int offset() const { return mOffset; }

private:
    uint32_t mWidth;
    uint32_t mHeight;
    lpd_composer_meta* mMeta = nullptr;
    int mFd = -1;
    int mOffset = 0;
    std::unique_ptr<uint32_t[]> mCanvas;
    uint64_t mCanvasPoints = 0;
    lpd_rot_type mRotation = LPD_ROT_0;
};

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation

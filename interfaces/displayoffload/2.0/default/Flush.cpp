/*
 * Rebuilds what the controller shows, in one pass over the registry. lpd_flush() clears the shared
 * records, stops a running controller, and writes background, colour, hand and glyph images one
 * after another, with each writer's returned offset being the start of the next image. The layout
 * step and the system icon then continue from the shared mLpdOffset. The brightness mode is
 * settled last, before the sensor record and then the layout record go to the driver.
 */
#include "Flush.h"

#include <fcntl.h>
#include <platform/lpd_node.h>

#include <cstring>

#include "DriverWindow.h"
#include "ForegroundImageManager.h"
#include "ImageWriter.h"
#include "LpdControl.h"
#include "LpdDescriptor.h"
#include "Saturate.h"
#include "ServiceLog.h"
#include "ServiceState.h"
#include "WatchFaceTree.h"

namespace vendor::tiskra_brennimar::displayoffload::implementation {

// A primitive of 12.7 gives 12, and one of 1e12 gives INT32_MAX. The flush uses this to place the
// system icon.
int32_t boundValue(const V2_0::BindableValue& value) {
    return saturateToInt32(getPrimitiveValue(static_cast<int>(value.value), value.type));
}

namespace {

// Index of the background: the last registered screen-sized drawable that is not the system
// icon; -1 when there is none.
int get_background_image_index() {
    // Runs from the newest entry down, so the first match is the last one registered.
    for (int i = static_cast<int>(mBitmapDrawables.size()) - 1; i >= 0; --i) {
        const V2_0::Bitmap& bitmap = mBitmapDrawables[i].bitmap;
        // The signs are tested before the casts, because a width of -1 would turn into 4294967295
        // and be compared as a real size.
        if (bitmap.width < 0 || bitmap.height < 0 || static_cast<uint32_t>(bitmap.width) != mScreenWidth ||
            static_cast<uint32_t>(bitmap.height) != mScreenHeight)
            continue;
        DO_LOGD("found bg image index[%d]: id(%d) %d x %d", i, mBitmapDrawables[i].id, bitmap.width,
                bitmap.height);
        // A system icon as large as the screen does not end the search; an older drawable can
        // still be the background.
        if (mBitmapDrawables[i].id != kSystemIconDrawableId) return i;
    }
    return -1;
}

// Writes every glyph sheet as its sprites, while layers are left for it.
int lpd_prepare_font_resources(int fd, int offset) {
    for (size_t i = 0; i < mGlyphSpritesResources.size(); ++i) {
        const GlyphSpritesResource& sheet = mGlyphSpritesResources[i];
        uint32_t n = sheet.count;
        if (n == 0) {
            // With no glyph codes either, n stays 0 and the sheet is left out below.
            n = static_cast<uint32_t>(sheet.glyphCodes.size());
            DO_LOGW("count is 0, set count with size : %d", n);
        }
        // The type follows the sheet's place in the registry, not the number of layers written:
        // sheet 2 gets LPD_RSC_GLYPH_BASE + 2 even when sheet 1 was left out. It is set before the
        // checks, so a skipped sheet has its type too.
        mGlyphResourceTypes[i] = static_cast<lpd_rsc_type>(LPD_RSC_GLYPH_BASE + i);
        if (mComposerMeta.layerCount >= LPD_LAYER_LIMIT) {
            DO_LOGW("not available more than %d", mComposerMeta.layerCount);
            break;
        }
        const int64_t size = ImageWriter::imageBytes(sheet.bitmap.width, sheet.bitmap.height);
        // n is bounded by INT32_MAX because it is passed on as an int, and 0 would divide by zero
        // in the layer width.
        if (n == 0 || n > INT32_MAX || size < 0) {
            DO_LOGE("glyph sheet id(%u) of %d x %d with %u sprites left out", sheet.id,
                    sheet.bitmap.width, sheet.bitmap.height, n);
            continue;
        }
        // The layer is as wide as one sprite, so a 320-point sheet with n = 10 gives 32, while its
        // byte size is that of the whole sheet. It records the offset before the write below moves
        // it on.
        lpd_layer& layer = lpdAppendLayer(mComposerMeta, mGlyphResourceTypes[i],
                                          static_cast<uint32_t>(sheet.bitmap.width) / n,
                                          static_cast<uint32_t>(sheet.bitmap.height),
                                          static_cast<uint32_t>(size), static_cast<uint32_t>(offset));
        layer.param0 = n;
        layer.param1 = layer.width;
        layer.param2 = layer.height;
        offset = ImageWriter::fillSpritesBitmap(fd, offset, static_cast<int>(size), static_cast<int>(n), sheet);
    }
    return offset;
}

// Draws the system icon (drawable 0x10001 placed by group 0x10002) into its own layer.
void lpd_prepare_foreground(int fd) {
    const BitmapDrawable* icon = nullptr;
    const TranslationGroup* group = nullptr;
    for (const BitmapDrawable& d : mBitmapDrawables)
        if (d.id == kSystemIconDrawableId) { icon = &d; break; }
    for (const TranslationGroup& g : mTranslationGroups)
        if (g.id == kSystemIconGroupId) { group = &g; break; }
    // Both parts are needed: the drawable holds the image and the group holds its position.
    if (icon == nullptr || group == nullptr) {
        DO_LOGW("no system icon resources");
        return;
    }
    // Returning here keeps an empty layer out of the record: setSystemIcon() would also skip such
    // an icon, but updateMeta() would still append the blank canvas.
    if (icon->bitmap.width <= 1 && icon->bitmap.height <= 1) {
        DO_LOGI("skip icon due to dummy resource");
        return;
    }
    ForegroundImageManager foreground(mScreenWidth, mScreenHeight);
    foreground.setMeta(&mComposerMeta, fd, mLpdOffset);
    foreground.setRotationType(mRotationType);
    foreground.setSystemIcon(*icon, boundValue(group->offsetX), boundValue(group->offsetY));
    foreground.updateMeta();
    // updateMeta() moved the offset past the canvas; storing it back keeps mLpdOffset at the next
    // free page.
    mLpdOffset = foreground.offset();
}

// Ends a flush that has nothing to show: the controller is restarted with the layout off.
V2_0::Status abortFlush(int fd, bool stopped) {
    // The record goes out with enabled at 0 only if this flush stopped the controller. The caller
    // gets a failure either way, even when the restart works.
    mComposerMeta.enabled = 0;
    if (mDisplayOffloadControlling && stopped) {
        DO_LOGI("ioctl update & start ...........");
        const int result = lpd_ioctl(fd, LPD_IOCTL_UPDATE_AND_START, &mComposerMeta);
        if (result < 0) DO_LOGI("failed to LPD update meta data %d", result);
    }
    return kStatusFailed;
}

}  // namespace

V2_0::Status lpd_flush() {
    const LpdDescriptor node;
    const int fd = node.get();
    if (fd < 0) {
        DO_LOGI("failed to open LPD : %s, %d", LPD_NODE_PATH, fd);
        return kStatusFailed;
    }
    // Everything after the first four bytes is cleared so that nothing from the previous flush
    // carries over. The fields set below must come after this.
    std::memset(reinterpret_cast<uint8_t*>(&mComposerMeta) + 4, 0, sizeof mComposerMeta - 4);
    mComposerMeta.header = LPD_META_HEADER;
    mComposerMeta.enabled = mDisplayOffloadEnabled ? 1 : 0;
    std::memset(&mSensorMeta, 0, sizeof mSensorMeta);
    DO_LOGD("flush: mDisplayOffloadEnabled(%d), mDisplayOffloadControlling(%d)", mDisplayOffloadEnabled,
            mDisplayOffloadControlling);

    // Kept apart from mDisplayOffloadControlling because a failed stop must not be followed by a
    // restart.
    bool stopped = false;
    if (mDisplayOffloadControlling) {
        DO_LOGI("ioctl stop ...........");
        const int result = lpd_ioctl(fd, LPD_IOCTL_STOP, &mComposerMeta);
        if (result < 0)
            DO_LOGI("failed to LPD prepare update meta data: %d", result);
        else
            stopped = true;
    }

    // Layer 0 is the background's, also in the record that turns the controller off when
    // no background exists.
    const int64_t screenBytes = ImageWriter::imageBytes(mScreenWidth, mScreenHeight);
    lpdAppendLayer(mComposerMeta, LPD_RSC_BACKGROUND, mScreenWidth, mScreenHeight,
                   static_cast<uint32_t>(screenBytes < 0 ? 0 : screenBytes), 0);
    // The layer's data stays in slot 0 but is not counted until a background is found, so an
    // aborted flush sends a record with no counted layers.
    mComposerMeta.layerCount = 0;
    const int background = screenBytes < 0 ? -1 : get_background_image_index();
    if (background < 0) {
        DO_LOGW("can not found bg image");
        return abortFlush(fd, stopped);
    }
    mBackgroundIndex = background;
    mComposerMeta.layerCount = 1;
    // Images start at offset 0 and fill whole pages. A 400 x 400 background takes 640000 bytes, so
    // the colour layer starts at 643072, which is 157 pages.
    int offset = ImageWriter::fillBitmap(fd, 0, static_cast<int>(screenBytes), mBitmapDrawables[background]);
    lpdAppendResource(mComposerMeta, LPD_KIND_BACKGROUND, mRotationType, LPD_RSC_BACKGROUND);
    lpdAppendLayer(mComposerMeta, LPD_RSC_COLOR, mScreenWidth, mScreenHeight, static_cast<uint32_t>(screenBytes),
                   static_cast<uint32_t>(offset));
    offset = ImageWriter::fillColor(fd, offset, static_cast<int>(screenBytes), 0, 0, 0, 0);
    lpdAppendResource(mComposerMeta, LPD_KIND_COLOR, mRotationType, LPD_RSC_COLOR);
    DO_LOGI("Write resources ...........");

    offset = lpd_prepare_hand_resources(fd, offset);
    offset = lpd_prepare_font_resources(fd, offset);

    // From here on the offset is shared state, which the foreground step reads instead of the
    // local variable.
    mLpdOffset = offset;
    mLpdFd = fd;
    mImageCount = 0;
    DO_LOGI("configure layout ...........");
    if (!lpd_prepare_layout()) {
        DO_LOGE("no virtual root");
        return abortFlush(fd, stopped);
    }

    lpd_prepare_foreground(fd);
    // Must follow the clearing of both records, since it sets the brightness mode and can override
    // enabled, and must precede the two commands that send them.
    recomputeAutoBrightnessControl();

    DO_LOGI("ioctl set sensor ...........");
    int result = lpd_ioctl(fd, LPD_IOCTL_SET_SENSOR, &mSensorMeta);
    // A failure here is logged and does not change the returned status.
    if (result < 0) DO_LOGI("failed to LPD set sensor data %d", result);

    // A controller that was stopped is updated and restarted; otherwise it is only prepared.
    const bool restart = mDisplayOffloadControlling && stopped;
    DO_LOGI("%s", restart ? "ioctl update & start ..........." : "ioctl prepare ...........");
    result = lpd_ioctl(fd, restart ? LPD_IOCTL_UPDATE_AND_START : LPD_IOCTL_PREPARE, &mComposerMeta);
    if (result < 0) {
        DO_LOGI("failed to LPD %s meta data %d", restart ? "update" : "set", result);
        return kStatusFailed;
    }
    return kStatusOk;
}

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation

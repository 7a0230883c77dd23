/*
 * Defines the process-wide state that the other parts of the service read and change directly.
 * There are two levels of clearing: one empties only what the client registered, the other calls
 * it and then zeroes the flags, the driver records and the working state of a flush. A variable
 * added here needs a line in the matching function, or its value leaks into the next lifetime.
 */
#include "ServiceState.h"

#include <cstring>

namespace vendor::tiskra_brennimar::displayoffload::implementation {

std::vector<Primitive> mPrimitives;
std::vector<OffloadMetric> mOffloadMetrics;
std::vector<BitmapDrawable> mBitmapDrawables;
std::vector<RotationGroup> mRotationGroups;
std::vector<TranslationGroup> mTranslationGroups;
std::vector<GlyphSpritesResource> mGlyphSpritesResources;
std::vector<SpriteStringDrawable> mSpriteStringDrawables;
std::vector<CustomResource> mCustomResources;
std::vector<lpd_rsc_type> mBitmapResourceTypes;
std::vector<lpd_rsc_type> mGlyphResourceTypes;

int32_t mRootResourceId = 0;
bool mDisplayOffloadEnabled = false;
bool mDisplayOffloadControlling = false;
lpd_rot_type mRotationType = LPD_ROT_0;
uint32_t mScreenWidth = 0;
uint32_t mScreenHeight = 0;
bool mAutoBrightnessSupported = false;
bool mBrightnessUpdatePending = false;
bool mMetaInitialized = false;
::android::hardware::hidl_vec<KeyValuePair> mSensorSnapshot;

lpd_composer_meta mComposerMeta{};
lpd_sensor_meta mSensorMeta{};
lpd_brightness_meta mBrightnessMeta{};

int32_t mBackgroundIndex = 0;
int32_t mLpdFd = 0;
int32_t mLpdOffset = 0;
int32_t mImageCount = 0;

// Leaves the display flags, screen size and driver records alone, so a new layout can be
// registered without losing them.
void clearResourceRegistry() {
    mPrimitives.clear();
    mOffloadMetrics.clear();
    mBitmapDrawables.clear();
    mRotationGroups.clear();
    mTranslationGroups.clear();
    mGlyphSpritesResources.clear();
    mSpriteStringDrawables.clear();
    mCustomResources.clear();
    mRootResourceId = 0;
    // The type lists match the drawables and glyph sheets by index, so they must be emptied
    // together with them.
    mBitmapResourceTypes.clear();
    mGlyphResourceTypes.clear();
}

void resetServiceState() {
    clearResourceRegistry();
    mDisplayOffloadEnabled = false;
    mDisplayOffloadControlling = false;
    mRotationType = LPD_ROT_0;
    mScreenWidth = 0;
    mScreenHeight = 0;
    mAutoBrightnessSupported = false;
    mBrightnessUpdatePending = false;
    mMetaInitialized = false;
    mSensorSnapshot = {};
    std::memset(&mComposerMeta, 0, sizeof mComposerMeta);
    std::memset(&mSensorMeta, 0, sizeof mSensorMeta);
    std::memset(&mBrightnessMeta, 0, sizeof mBrightnessMeta);
    mBackgroundIndex = 0;
    // Only forgets the number; no descriptor is closed here.
    mLpdFd = 0;
    mLpdOffset = 0;
    mImageCount = 0;
}

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation

// The service's state: the resource registry the client fills between a reset and a flush,
// the display-control flags, and the three driver records. All of it is process state, used
// only from the one binder thread, so it needs no locks.
#pragma once

#include <cstdint>
#include <vector>

#include <vendor/tiskra_brennimar/displayoffload/1.0/types.h>
#include <vendor/tiskra_brennimar/displayoffload/2.0/types.h>

#include "lpd_meta.h"

namespace vendor::tiskra_brennimar::displayoffload::implementation {

using V1_0::KeyValuePair;
using V2_0::BitmapDrawable;
using V2_0::CustomResource;
using V2_0::GlyphSpritesResource;
using V2_0::OffloadMetric;
using V2_0::Primitive;
using V2_0::RotationGroup;
using V2_0::SpriteStringDrawable;
using V2_0::TranslationGroup;

// Status values of the 2.0 interface.
constexpr V2_0::Status kStatusOk = static_cast<V2_0::Status>(0);
constexpr V2_0::Status kStatusNotEnabled = static_cast<V2_0::Status>(1);
constexpr V2_0::Status kStatusNotApplied = static_cast<V2_0::Status>(2);
constexpr V2_0::Status kStatusFailed = static_cast<V2_0::Status>(4);

// Reserved resource ids of the client protocol.
constexpr uint32_t kVirtualRootId = 0x10000;
constexpr uint32_t kSystemIconDrawableId = 0x10001;
constexpr uint32_t kSystemIconGroupId = 0x10002;
constexpr uint32_t kEmptyLayoutId = 0x10003;

// The resource registry, in registration order; ids may repeat.
extern std::vector<Primitive> mPrimitives;
extern std::vector<OffloadMetric> mOffloadMetrics;
extern std::vector<BitmapDrawable> mBitmapDrawables;
extern std::vector<RotationGroup> mRotationGroups;
extern std::vector<TranslationGroup> mTranslationGroups;
extern std::vector<GlyphSpritesResource> mGlyphSpritesResources;
extern std::vector<SpriteStringDrawable> mSpriteStringDrawables;
extern std::vector<CustomResource> mCustomResources;
// Parallel to mBitmapDrawables and mGlyphSpritesResources: the layer type each received.
extern std::vector<lpd_rsc_type> mBitmapResourceTypes;
extern std::vector<lpd_rsc_type> mGlyphResourceTypes;

extern int32_t mRootResourceId;
extern bool mDisplayOffloadEnabled;
extern bool mDisplayOffloadControlling;
extern lpd_rot_type mRotationType;
extern uint32_t mScreenWidth;
extern uint32_t mScreenHeight;
extern bool mAutoBrightnessSupported;
extern bool mBrightnessUpdatePending;
extern bool mMetaInitialized;
extern ::android::hardware::hidl_vec<KeyValuePair> mSensorSnapshot;

extern lpd_composer_meta mComposerMeta;
extern lpd_sensor_meta mSensorMeta;
extern lpd_brightness_meta mBrightnessMeta;

// Working state of one flush.
extern int32_t mBackgroundIndex;
extern int32_t mLpdFd;
extern int32_t mLpdOffset;
extern int32_t mImageCount;

// Empties the eight resource lists and both layer-type lists and clears the root id.
void clearResourceRegistry();
// Returns every piece of state to its value at process start (for tests and fuzzing, which
// run many service lifetimes in one process).
void resetServiceState();

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation

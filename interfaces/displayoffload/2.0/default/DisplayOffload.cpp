// Registry methods: reset, the add calls, screen and locale settings, display control, and
// the calls the service accepts without acting on them.
#include "DisplayOffload.h"

#include <cmath>
#include <cstring>

#include "LpdControl.h"
#include "ServiceLog.h"
#include "ServiceState.h"

namespace vendor::tiskra_brennimar::displayoffload::implementation {

namespace {

int typeOf(const V2_0::BindableValue& b) { return static_cast<int>(b.type); }
// The contents list may be empty, and then has no element 0 to log. A logged 0 can therefore mean
// either an empty list or an id of 0.
uint32_t firstOr0(const hidl_vec<uint32_t>& ids) { return ids.size() == 0 ? 0 : ids[0]; }

}  // namespace

Return<V2_0::Status> DisplayOffload::reset() {
    DO_LOGI("reset: mDisplayOffloadControlling(%d)", mDisplayOffloadControlling);
    clearResourceRegistry();
    // The driver records are zeroed once per process: later resets keep what the controller
    // was last given.
    if (!mMetaInitialized) {
        // This also wipes a brightness curve stored before the first reset, so reset has to come
        // before setAutoBrightnessConfiguration. After that, a curve survives further resets.
        DO_LOGI("first reset all meta data");
        std::memset(&mComposerMeta, 0, sizeof mComposerMeta);
        std::memset(&mSensorMeta, 0, sizeof mSensorMeta);
        std::memset(&mBrightnessMeta, 0, sizeof mBrightnessMeta);
        mMetaInitialized = true;
    }
    return kStatusOk;
}

Return<V2_0::Status> DisplayOffload::setRootResourceId(uint32_t id) {
    DO_LOGI("setRootResourceId: %d", id);
    // The id is kept as a signed value, so ids above INT32_MAX become negative and must be
    // compared in the same signed form.
    mRootResourceId = static_cast<int32_t>(id);
    return kStatusOk;
}

// Needs offload to be enabled already, for example by the LPD_ENABLE custom command. While the
// controlling flag is set, new brightness curves are held back and a restart command is allowed.
Return<V2_0::Status> DisplayOffload::beginDisplayControl() {
    DO_LOGI("beginDisplayControl: mDisplayOffloadEnabled(%d)", mDisplayOffloadEnabled);
    if (!mDisplayOffloadEnabled) return kStatusNotEnabled;
    mDisplayOffloadControlling = true;
    return kStatusOk;
}

// Sets the same flag as beginDisplayControl, so either call is enough to take control. The flag is
// not counted: calling both still needs just one endDisplayControl.
Return<V2_0::Status> DisplayOffload::beginRendering() {
    DO_LOGI("beginRendering: mDisplayOffloadEnabled(%d)", mDisplayOffloadEnabled);
    if (!mDisplayOffloadEnabled) return kStatusNotEnabled;
    mDisplayOffloadControlling = true;
    return kStatusOk;
}

Return<void> DisplayOffload::endDisplayControl() {
    DO_LOGI("endDisplayControl");
    // Cleared whether or not offload is still enabled, so control can be given up after a disable
    // command. From here on setAutoBrightnessConfiguration writes directly again.
    mDisplayOffloadControlling = false;
    // A curve that arrived while the service controlled the display is applied now; a failed
    // write stays pending for the next end of control.
    if (mBrightnessUpdatePending && setBrightness() == kStatusOk) {
        setActivation();
        mBrightnessUpdatePending = false;
    }
    return {};
}

// Leaves the controlling flag set, even when beginRendering was the call that set it;
// endDisplayControl is what releases it and applies a waiting curve.
Return<void> DisplayOffload::endRendering() {
    DO_LOGI("endRendering");
    return {};
}

// A fixed answer that does not reflect the stored curve or the panel.
Return<int32_t> DisplayOffload::fetchDisplayBrightnessValue() {
    DO_LOGI("fetchDisplayBrightnessValue");
    return 0;
}

Return<float> DisplayOffload::fetchDisplayBrightnessValueFloat() {
    DO_LOGI("fetchDisplayBrightnessValueFloat");
    // NaN marks the absence of a value. It compares unequal even to itself, so a caller has to
    // test it with isnan.
    return std::nanf("");
}

// Nothing is stored here, and the status tells the caller so. The curve the service does use
// arrives through setAutoBrightnessConfiguration.
Return<V2_0::Status> DisplayOffload::setBrightnessConfiguration(
    bool brightenOnTilt, bool, uint32_t, const hidl_vec<uint16_t>& alsThresholdsUp,
    const hidl_vec<uint16_t>& brightnessValues, const hidl_vec<uint16_t>& brightnessValuesBright) {
    DO_LOGI("setBrightnessConfiguration: brightenOnTilt(%d), alsThresholdsUp.size(%d), "
            "brightnessValues.size(%d), brightnessValuesBright.size(%d)",
            brightenOnTilt, static_cast<int>(alsThresholdsUp.size()),
            static_cast<int>(brightnessValues.size()), static_cast<int>(brightnessValuesBright.size()));
    return kStatusNotApplied;
}

// Answers like the integer variant: the arguments are dropped and no pending update is raised.
Return<V2_0::Status> DisplayOffload::setBrightnessConfigurationFloat(
    bool brightenOnTilt, bool wakeOnTilt, uint32_t displayTimeoutMs, const hidl_vec<float>&,
    const hidl_vec<float>&, const hidl_vec<float>&, const hidl_vec<float>&) {
    DO_LOGI("setBrightnessConfigurationFloat: brightenOnTilt(%d), wakeOnTilt(%d), displayTimeoutMs(%d)",
            brightenOnTilt, wakeOnTilt, displayTimeoutMs);
    return kStatusNotApplied;
}

// The thresholds and duration are logged for diagnosis only; no member changes.
Return<V2_0::Status> DisplayOffload::setHBMConfiguration(const V2_0::HighBrightnessModeConfig& config) {
    DO_LOGI("setHBMConfiguration: hbmEnabled(%d), highBrightnessEntryLuxThreshold(%d), "
            "highBrightnessExitLuxThreshold(%d), highBrightnessMsecDuration(%d), "
            "highBrightnessPercentDutyCycle(%f), highBrightnessPercentDutyCycle(%f)",
            config.hbmEnabled, config.highBrightnessEntryLuxThreshold,
            config.highBrightnessExitLuxThreshold, config.highBrightnessMsecDuration,
            config.highBrightnessPercentDutyCycle, config.highBrightnessPercentDutyCycle);
    return kStatusNotApplied;
}

Return<V2_0::Status> DisplayOffload::setScreenConfiguration(uint32_t width, uint32_t height) {
    DO_LOGI("setScreenConfiguration");
    // Only recorded: this call neither rebuilds entries already laid out nor reactivates the
    // controller.
    mScreenWidth = width;
    mScreenHeight = height;
    return kStatusOk;
}

// The offset is ignored. The digital clock takes its time offset from the text settings of its
// string instead.
Return<V2_0::Status> DisplayOffload::setTimeZoneOffset(int32_t) {
    DO_LOGI("setTimeZoneOffset");
    return kStatusOk;
}

Return<V2_0::Status> DisplayOffload::setLocaleConfig(const V1_1::LocaleConfig&) {
    DO_LOGI("setLocaleConfig");
    return kStatusOk;
}

Return<V2_0::Status> DisplayOffload::addTranslationGroup(const V2_0::TranslationGroup& g) {
    // The empty layout is acknowledged but not kept, so it takes up no position in
    // mTranslationGroups. Indexes into that vector count kept groups only.
    if (g.id == kEmptyLayoutId) {
        DO_LOGI("addTranslationGroup: id(%d), it empty layout", g.id);
        return kStatusOk;
    }
    DO_LOGI("addTranslationGroup: id(%d), visible(%d, %d), contents[0](%d), offsetX(%d, %d), offsetY(%d, %d)",
            g.id, g.visible.value, typeOf(g.visible), firstOr0(g.contents), g.offsetX.value,
            typeOf(g.offsetX), g.offsetY.value, typeOf(g.offsetY));
    // Groups are kept in arrival order, and the clock layout addresses them by position, not by
    // id. An id sent twice is stored twice.
    mTranslationGroups.push_back(g);
    return kStatusOk;
}

Return<V2_0::Status> DisplayOffload::addRotationGroup(const V2_0::RotationGroup& g) {
    DO_LOGI("addRotationGroup: id(%d), visible(%d, %d), contents[0](%d), pivotX(%d, %d), pivotY(%d, %d), "
            "angleDeg(%d, %d)",
            g.id, g.visible.value, typeOf(g.visible), firstOr0(g.contents), g.pivotX.value,
            typeOf(g.pivotX), g.pivotY.value, typeOf(g.pivotY), g.angleDeg.value, typeOf(g.angleDeg));
    mRotationGroups.push_back(g);
    return kStatusOk;
}

Return<V2_0::Status> DisplayOffload::addBitmapDrawable(const V2_0::BitmapDrawable& d) {
    DO_LOGI("addBitmapDrawable: id(%d), visible(%d, %d), color(%d, %d), blendMode(%d), "
            "bitmap(%d x %d, rowBytes(%d), format(%d)))",
            d.id, d.visible.value, typeOf(d.visible), d.color.value, typeOf(d.color), d.blendMode,
            d.bitmap.width, d.bitmap.height, d.bitmap.rowBytes, d.bitmap.format);
    mBitmapDrawables.push_back(d);  // the copy owns a duplicate of the memory handle
    // Runs parallel to mBitmapDrawables: both pushes must stay together so that one index finds a
    // bitmap and its type.
    mBitmapResourceTypes.push_back(0);
    return kStatusOk;
}

Return<V2_0::Status> DisplayOffload::addSpriteStringDrawable(const V2_0::SpriteStringDrawable& s) {
    // A string may come without glyph ids; a default value then stands in for the log, and the
    // string is still stored.
    const V2_0::BindableValue first = s.glyphIds.size() == 0 ? V2_0::BindableValue{} : s.glyphIds[0];
    DO_LOGI("addSpriteStringDrawable: id(%d) visible(%d, %hu), color(%d, %hu), glyphIds[0](%d, %hu), "
            "glyphSpritesResource(%d)",
            s.id, s.visible.value, static_cast<unsigned short>(s.visible.type), s.color.value,
            static_cast<unsigned short>(s.color.type), first.value,
            static_cast<unsigned short>(first.type), s.glyphSpritesResource);
    // The glyph sheet id is not checked at this point. The clock layout looks it up when it runs,
    // so the sheet may be added after the string that uses it.
    mSpriteStringDrawables.push_back(s);
    return kStatusOk;
}

Return<V2_0::Status> DisplayOffload::addOffloadMetric(const V2_0::OffloadMetric& m) {
    DO_LOGI("addOffloadMetric: id(%d), target(%s)", m.id, m.target.c_str());
    mOffloadMetrics.push_back(m);
    return kStatusOk;
}

Return<V2_0::Status> DisplayOffload::addPrimitive(const V2_0::Primitive& p) {
    DO_LOGI("addPrimitive: id(%d)", p.id);
    mPrimitives.push_back(p);
    return kStatusOk;
}

Return<V2_0::Status> DisplayOffload::addGlyphSpritesResource(const V2_0::GlyphSpritesResource& r) {
    DO_LOGI("addGlyphSpritesResource: id(%d), %d x %d, count(%d)", r.id, r.glyphWidth, r.glyphHeight,
            r.count);
    mGlyphSpritesResources.push_back(r);
    // Pushed together with the sheet because the clock layout reads glyphWidth and the type with
    // one index. The type starts at 0, which that layout treats as a free slot, so a real type has
    // to be in place before digits are laid out.
    mGlyphResourceTypes.push_back(0);
    return kStatusOk;
}

Return<V2_0::Status> DisplayOffload::addCustomResource(const V2_0::CustomResource& r) {
    DO_LOGI("addCustomResource");
    // Stored as received, without a check for a repeated id.
    mCustomResources.push_back(r);
    return kStatusOk;
}

// Resources the controller cannot show: accepted and logged, not kept.
Return<V2_0::Status> DisplayOffload::addUnaryOperation(const V2_0::UnaryOperation&) {
    DO_LOGI("addUnaryOperation");
    return kStatusOk;
}

Return<V2_0::Status> DisplayOffload::addBinaryOperation(const V2_0::BinaryOperation&) {
    DO_LOGI("addBinaryOperation");
    return kStatusOk;
}

Return<V2_0::Status> DisplayOffload::addTernaryOperation(const V2_0::TernaryOperation&) {
    DO_LOGI("addTernaryOperation");
    return kStatusOk;
}

// OK means only that the call was accepted. The text leaves no trace in the registry, so later
// steps cannot refer to it.
Return<V2_0::Status> DisplayOffload::addStaticText(const V2_0::StaticText&) {
    DO_LOGI("addStaticText");
    return kStatusOk;
}

Return<V2_0::Status> DisplayOffload::addDynamicText(const V2_0::DynamicText&) {
    DO_LOGI("addDynamicText");
    return kStatusOk;
}

Return<V2_0::Status> DisplayOffload::addArcPath(const V2_0::ArcPath&) {
    DO_LOGI("addArcPath");
    return kStatusOk;
}

Return<V2_0::Status> DisplayOffload::addLinePath(const V2_0::LinePath&) {
    DO_LOGI("addLinePath");
    return kStatusOk;
}

Return<V2_0::Status> DisplayOffload::addRectShape(const V2_0::RectShape&) {
    DO_LOGI("addRectShape");
    return kStatusOk;
}

Return<V2_0::Status> DisplayOffload::addRoundRectShape(const V2_0::RoundRectShape&) {
    DO_LOGI("addRoundRectShape");
    return kStatusOk;
}

// No font is loaded; clock digits are drawn from the sheets given to addGlyphSpritesResource.
Return<V2_0::Status> DisplayOffload::addTtfFontResource(const V2_0::TtfFontResource&) {
    DO_LOGI("addTtfFontResource");
    return kStatusOk;
}

// The object is dropped. Padding and width of clock digits come from the format text that
// parse_single_format_string reads.
Return<V2_0::Status> DisplayOffload::addNumberFormatResource(const V2_0::NumberFormatResource&) {
    DO_LOGW("addNumberFormatResource");
    return kStatusOk;
}

// The service renders no frame and evaluates no binding; both answer "failed" with empty
// results, through the callback the stub requires to be called once.
Return<void> DisplayOffload::readFramebuffer(readFramebuffer_cb _hidl_cb) {
    DO_LOGW("readFramebuffer");
    // The default drawable only fills the callback's second argument; a client has to check the
    // status before using it.
    _hidl_cb(kStatusFailed, V2_0::BitmapDrawable{});
    return {};
}

Return<void> DisplayOffload::evaluateBinding(uint32_t, evaluateBinding_cb _hidl_cb) {
    DO_LOGI("evaluateBinding");
    // The binding id is not looked at, so known and unknown ids get the same empty list.
    _hidl_cb(kStatusFailed, hidl_vec<KeyValuePair>{});
    return {};
}

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation

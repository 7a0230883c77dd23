// The display-offload service object: IDisplayOffload 2.0 over the process's resource
// registry and driver records (ServiceState.h). It holds no members of its own.
#pragma once

#include <vendor/tiskra_brennimar/displayoffload/2.0/IDisplayOffload.h>

namespace vendor::tiskra_brennimar::displayoffload::implementation {

using ::android::hardware::hidl_vec;
using ::android::hardware::Return;

// Exposes the offload service to clients as a set of overrides. Calls that configure, register or
// switch something answer with a Status, the two end calls answer with nothing, and the three
// calls that hand back larger results do so through a callback. With no members here, two
// instances would work on the same registry and driver records. What clients register is turned
// into driver layers and resources by lpd_flush(), while setBrightness() and setActivation() cover
// the brightness record and the on/off state.
class DisplayOffload : public V2_0::IDisplayOffload {
public:
    Return<V2_0::Status> reset() override;
    // Id 0 cannot name a root: isLayoutExist() reads a root of 0 as no layout, which changes the
    // brightness mode and may disable the controller.
    Return<V2_0::Status> setRootResourceId(uint32_t id) override;
    Return<V2_0::Status> beginDisplayControl() override;
    Return<void> endDisplayControl() override;
    Return<int32_t> fetchDisplayBrightnessValue() override;
    Return<float> fetchDisplayBrightnessValueFloat() override;
    Return<V2_0::Status> beginRendering() override;
    Return<void> endRendering() override;
    // HIDL expects the callback to run exactly once before the method returns, on failure paths
    // too.
    Return<void> fetchDataSnapshot(fetchDataSnapshot_cb _hidl_cb) override;
    Return<V2_0::Status> setBrightnessConfiguration(bool brightenOnTilt, bool wakeOnTilt,
                                                    uint32_t displayTimeoutMs,
                                                    const hidl_vec<uint16_t>& alsThresholdsUp,
                                                    const hidl_vec<uint16_t>& brightnessValues,
                                                    const hidl_vec<uint16_t>& brightnessValuesBright) override;
    // Takes a separate list of down thresholds, for which the integer form has no parameter.
    Return<V2_0::Status> setBrightnessConfigurationFloat(bool brightenOnTilt, bool wakeOnTilt,
                                                         uint32_t displayTimeoutMs,
                                                         const hidl_vec<float>& alsThresholdsUp,
                                                         const hidl_vec<float>& alsThresholdsDown,
                                                         const hidl_vec<float>& brightnessValues,
                                                         const hidl_vec<float>& brightnessValuesBright) override;
    Return<V2_0::Status> setHBMConfiguration(const V2_0::HighBrightnessModeConfig& config) override;
    Return<V2_0::Status> setAutoBrightnessConfiguration(bool autoBrightnessOn,
                                                        const hidl_vec<uint32_t>& alsThresholdsUp,
                                                        const hidl_vec<uint32_t>& brightnessValues,
                                                        const hidl_vec<float>& brightnessValuesNits) override;
    // The flush accepts a background when its width and height both equal the screen size, so a
    // 400 x 399 drawable does not qualify on a 400 x 400 screen. The same size sets the canvas of
    // the system icon.
    Return<V2_0::Status> setScreenConfiguration(uint32_t width, uint32_t height) override;
    Return<V2_0::Status> setTimeZoneOffset(int32_t offset) override;
    Return<V2_0::Status> addTranslationGroup(const V2_0::TranslationGroup& group) override;
    Return<V2_0::Status> addRotationGroup(const V2_0::RotationGroup& group) override;
    // Order of registration matters for backgrounds: the flush searches the drawables from the
    // end, so the later of two screen-sized ones wins.
    Return<V2_0::Status> addBitmapDrawable(const V2_0::BitmapDrawable& drawable) override;
    Return<V2_0::Status> addSpriteStringDrawable(const V2_0::SpriteStringDrawable& drawable) override;
    Return<V2_0::Status> addOffloadMetric(const V2_0::OffloadMetric& metric) override;
    Return<V2_0::Status> addPrimitive(const V2_0::Primitive& primitive) override;
    Return<V2_0::Status> addUnaryOperation(const V2_0::UnaryOperation& operation) override;
    Return<V2_0::Status> addBinaryOperation(const V2_0::BinaryOperation& operation) override;
    Return<V2_0::Status> addTernaryOperation(const V2_0::TernaryOperation& operation) override;
    Return<V2_0::Status> addStaticText(const V2_0::StaticText& text) override;
    Return<V2_0::Status> addDynamicText(const V2_0::DynamicText& text) override;
    Return<V2_0::Status> addArcPath(const V2_0::ArcPath& path) override;
    Return<V2_0::Status> addLinePath(const V2_0::LinePath& path) override;
    Return<V2_0::Status> addRectShape(const V2_0::RectShape& shape) override;
    Return<V2_0::Status> addRoundRectShape(const V2_0::RoundRectShape& shape) override;
    Return<V2_0::Status> addTtfFontResource(const V2_0::TtfFontResource& resource) override;
    // A count of 0 is accepted by the flush, which then uses the number of glyph codes as the
    // sprite count.
    Return<V2_0::Status> addGlyphSpritesResource(const V2_0::GlyphSpritesResource& resource) override;
    Return<V2_0::Status> addNumberFormatResource(const V2_0::NumberFormatResource& resource) override;
    Return<V2_0::Status> addCustomResource(const V2_0::CustomResource& resource) override;
    Return<V2_0::Status> setLocaleConfig(const V1_1::LocaleConfig& config) override;
    Return<void> readFramebuffer(readFramebuffer_cb _hidl_cb) override;
    Return<void> evaluateBinding(uint32_t id, evaluateBinding_cb _hidl_cb) override;
    Return<V2_0::Status> sendCustomCommand(const hidl_vec<uint8_t>& command) override;
};

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation

// Implementations of both 2.0 interfaces that compare every call with the script's next case,
// log the verdict and answer with that case's results. Both share one Script, so the order of
// calls across the two interfaces is checked too.
#pragma once

#include <mutex>

#include "script.h"

namespace displayoffload_test {

namespace V1_0 = ::vendor::tiskra_brennimar::displayoffload::V1_0;
namespace V1_1 = ::vendor::tiskra_brennimar::displayoffload::V1_1;
using V1_0::KeyValuePair;
using ::android::hardware::hidl_vec;

class Script {
public:
    explicit Script(std::vector<Case> cases) : cases_(std::move(cases)) {}

    // The case expected next when it is `descriptor`'s method `code`, else null; logs the verdict.
    const Case* take(const char* descriptor, uint32_t code, const std::any& received);
    // The log as evaluateBinding(kReportId) reports it.
    hidl_vec<KeyValuePair> report() const;
    // Forgets the log and starts the script again.
    void rewind();

private:
    std::vector<Case> cases_;
    size_t next_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, bool>> log_;
};

// The results of `c` as the method's result tuple, or default values for a call out of script.
template <typename Results>
Results resultsOf(const Case* c) {
    const auto* r = c ? std::any_cast<Results>(&c->results) : nullptr;
    return r ? *r : Results{};
}

// An implementation of interface I whose methods answer from the script.
template <typename I>
class Recorder : public I {
public:
    explicit Recorder(Script* script) : script_(script) {}

protected:
    // Logs the call and gives back the expected case's scalar result (R void: nothing).
    template <typename R, typename... A>
    Return<R> answer(uint32_t code, const A&... args) {
        const Case* c = script_->take(I::descriptor, code, std::any(std::make_tuple(args...)));
        if constexpr (std::is_void_v<R>) {
            return ::android::hardware::Void();
        } else {
            return std::get<0>(resultsOf<std::tuple<R>>(c));
        }
    }
    // Logs the call and hands the expected case's results to the callback, once.
    template <typename Cb, typename... A>
    Return<void> answerCallback(uint32_t code, const Cb& cb, const A&... args) {
        const Case* c = script_->take(I::descriptor, code, std::any(std::make_tuple(args...)));
        std::apply(cb, resultsOf<typename CallbackValues<Cb>::type>(c));
        return ::android::hardware::Void();
    }

    Script* script_;
};

class RecordingDisplayOffload : public Recorder<IDisplayOffload> {
public:
    using Recorder::Recorder;

    using S = Return<V2_0::Status>;
    S reset() override;
    S setRootResourceId(uint32_t id) override;
    S beginDisplayControl() override;
    Return<void> endDisplayControl() override;
    Return<int32_t> fetchDisplayBrightnessValue() override;
    Return<float> fetchDisplayBrightnessValueFloat() override;
    S beginRendering() override;
    Return<void> endRendering() override;
    Return<void> fetchDataSnapshot(fetchDataSnapshot_cb cb) override;
    S setBrightnessConfiguration(bool brightenOnTilt, bool wakeOnTilt, uint32_t displayTimeoutMs,
                                 const hidl_vec<uint16_t>& alsThresholdsUp, const hidl_vec<uint16_t>& brightnessValues,
                                 const hidl_vec<uint16_t>& brightnessValuesBright) override;
    S setBrightnessConfigurationFloat(bool brightenOnTilt, bool wakeOnTilt, uint32_t displayTimeoutMs,
                                      const hidl_vec<float>& alsThresholdsUp, const hidl_vec<float>& alsThresholdsDown,
                                      const hidl_vec<float>& brightnessValues,
                                      const hidl_vec<float>& brightnessValuesBright) override;
    S setHBMConfiguration(const V2_0::HighBrightnessModeConfig& config) override;
    S setAutoBrightnessConfiguration(bool autoBrightnessOn, const hidl_vec<uint32_t>& alsThresholdsUp,
                                     const hidl_vec<uint32_t>& brightnessValues,
                                     const hidl_vec<float>& brightnessValuesNits) override;
    S setScreenConfiguration(uint32_t width, uint32_t height) override;
    S setTimeZoneOffset(int32_t offset) override;
    S addTranslationGroup(const V2_0::TranslationGroup& group) override;
    S addRotationGroup(const V2_0::RotationGroup& group) override;
    S addBitmapDrawable(const V2_0::BitmapDrawable& drawable) override;
    S addSpriteStringDrawable(const V2_0::SpriteStringDrawable& drawable) override;
    S addOffloadMetric(const V2_0::OffloadMetric& metric) override;
    S addPrimitive(const V2_0::Primitive& primitive) override;
    S addUnaryOperation(const V2_0::UnaryOperation& operation) override;
    S addBinaryOperation(const V2_0::BinaryOperation& operation) override;
    S addTernaryOperation(const V2_0::TernaryOperation& operation) override;
    S addStaticText(const V2_0::StaticText& text) override;
    S addDynamicText(const V2_0::DynamicText& text) override;
    S addArcPath(const V2_0::ArcPath& path) override;
    S addLinePath(const V2_0::LinePath& path) override;
    S addRectShape(const V2_0::RectShape& shape) override;
    S addRoundRectShape(const V2_0::RoundRectShape& shape) override;
    S addTtfFontResource(const V2_0::TtfFontResource& font) override;
    S addGlyphSpritesResource(const V2_0::GlyphSpritesResource& sprites) override;
    S addNumberFormatResource(const V2_0::NumberFormatResource& format) override;
    S addCustomResource(const V2_0::CustomResource& resource) override;
    S setLocaleConfig(const V1_1::LocaleConfig& config) override;
    Return<void> readFramebuffer(readFramebuffer_cb cb) override;
    Return<void> evaluateBinding(uint32_t id, evaluateBinding_cb cb) override;
    S sendCustomCommand(const hidl_vec<uint8_t>& command) override;
};

class RecordingNavigation : public Recorder<IDisplayOffloadNavigation> {
public:
    using Recorder::Recorder;
    Return<V2_0::Status> reset() override;
    Return<V2_0::Status> build(V2_0::PrimaryDirection direction, const hidl_vec<V2_0::Carousel>& carousels,
                               const hidl_vec<V2_0::CarouselElement>& elements) override;
};

}  // namespace displayoffload_test

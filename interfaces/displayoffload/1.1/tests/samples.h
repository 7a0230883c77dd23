// Argument values for every method of both interface versions, built the same way in the test
// and in the service process, so that either side can tell which sample arrived.
#pragma once

#include <vendor/tiskra_brennimar/displayoffload/1.1/types.h>

#include <vector>

namespace displayoffload_test {

namespace V1_0 = ::vendor::tiskra_brennimar::displayoffload::V1_0;
namespace V1_1 = ::vendor::tiskra_brennimar::displayoffload::V1_1;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;

// The four arguments of setBrightnessConfiguration as one value.
struct BrightnessArgs {
    bool enabled;
    hidl_vec<uint16_t> ambientLux;
    hidl_vec<uint16_t> backlight;
    hidl_vec<uint16_t> thresholds;
};
bool operator==(const BrightnessArgs& a, const BrightnessArgs& b);

using Snapshot = hidl_vec<V1_0::KeyValuePair>;

std::vector<uint32_t> makeSamples(uint32_t*);
std::vector<BrightnessArgs> makeSamples(BrightnessArgs*);
std::vector<hidl_vec<uint8_t>> makeSamples(hidl_vec<uint8_t>*);
std::vector<V1_0::TranslationGroup> makeSamples(V1_0::TranslationGroup*);
std::vector<V1_0::RotationGroup> makeSamples(V1_0::RotationGroup*);
std::vector<V1_0::PngResource> makeSamples(V1_0::PngResource*);
std::vector<V1_0::OffloadExpression> makeSamples(V1_0::OffloadExpression*);
std::vector<V1_0::OffloadConstant> makeSamples(V1_0::OffloadConstant*);
std::vector<V1_0::OffloadMetric> makeSamples(V1_0::OffloadMetric*);
std::vector<V1_0::OffloadString> makeSamples(V1_0::OffloadString*);
std::vector<V1_0::LinearMetricMapping> makeSamples(V1_0::LinearMetricMapping*);
std::vector<V1_0::ModuloMapping> makeSamples(V1_0::ModuloMapping*);
std::vector<V1_0::RangeMapping> makeSamples(V1_0::RangeMapping*);
std::vector<V1_0::TtfFontResource> makeSamples(V1_0::TtfFontResource*);
std::vector<V1_0::SpriteSheetPngResource> makeSamples(V1_0::SpriteSheetPngResource*);
std::vector<V1_0::StringResource> makeSamples(V1_0::StringResource*);
std::vector<V1_0::CustomResource> makeSamples(V1_0::CustomResource*);
std::vector<V1_1::RectShapeResource> makeSamples(V1_1::RectShapeResource*);
std::vector<V1_1::RoundRectShapeResource> makeSamples(V1_1::RoundRectShapeResource*);
std::vector<V1_1::ArcPathResource> makeSamples(V1_1::ArcPathResource*);
std::vector<V1_1::StrftimeMapping> makeSamples(V1_1::StrftimeMapping*);
std::vector<V1_1::StaticTextResource> makeSamples(V1_1::StaticTextResource*);
std::vector<V1_1::DynamicTextResource> makeSamples(V1_1::DynamicTextResource*);
std::vector<V1_1::NumberFormatMapping> makeSamples(V1_1::NumberFormatMapping*);
std::vector<V1_1::FloorMapping> makeSamples(V1_1::FloorMapping*);
std::vector<V1_1::CeilMapping> makeSamples(V1_1::CeilMapping*);
std::vector<V1_1::ReciprocalMapping> makeSamples(V1_1::ReciprocalMapping*);
std::vector<V1_1::LocaleConfig> makeSamples(V1_1::LocaleConfig*);
std::vector<Snapshot> makeSamples(Snapshot*);

// The samples of one argument type, built once.
template <class T>
const std::vector<T>& samplesOf() {
    static const std::vector<T> samples = makeSamples(static_cast<T*>(nullptr));
    return samples;
}

// 1 + the position of `value` among the samples of its type, 0 when it is none of them.
template <class T>
uint32_t sampleNumber(const T& value) {
    const std::vector<T>& samples = samplesOf<T>();
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i] == value) return static_cast<uint32_t>(i + 1);
    return 0;
}

// Union values.
V1_0::BindableFloat floatValue(float v);
V1_0::BindableFloat floatBinding(const char* source);
V1_0::BindableColor colorValue(uint32_t v);
V1_0::BindableColor colorBinding(const char* source);
V1_0::KeyValuePair pair(const char* key, std::vector<uint8_t> value);

}  // namespace displayoffload_test

// Implementations of both interface versions that record every call and answer with a verdict
// on the argument they received: (code << 8) | the number of the matching sample (0 for none).
// debug() writes the recorded codes to the given descriptor, so a client in another process
// can read what reached the implementation.
#pragma once

#include <vendor/tiskra_brennimar/displayoffload/1.1/IDisplayOffload.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "samples.h"

namespace displayoffload_test {

using ::android::hardware::Return;
using Status = V1_0::Status;

inline Status verdict(uint32_t code, uint32_t sample) { return static_cast<Status>(code << 8 | sample); }

// What a recording implementation remembers, apart from the interface it implements.
class CallLog {
public:
    void record(uint32_t code, const void* image, size_t size);
    std::vector<uint32_t> codes() const;
    // The argument's memory image as the implementation saw it (the last call's).
    std::vector<uint8_t> lastImage() const;
    // The codes as debug() prints them: decimal, one space after each.
    std::string text() const;
    // How often readFramebuffer and fetchDataSnapshot call their result callback (tests of the
    // exactly-once rule change it).
    int callbackCalls = 1;
    std::atomic<uint32_t> snapshots{0};

private:
    mutable std::mutex mutex_;
    std::vector<uint32_t> codes_;
    std::vector<uint8_t> image_;
};

template <class Base>
class Recording : public Base {
public:
    CallLog log;

    Return<Status> reset() override { return noArgument(1); }
    Return<Status> resetResource() override { return noArgument(2); }
    Return<Status> setRootResourceId(uint32_t id) override { return check(3, id); }
    Return<Status> setBrightnessConfiguration(bool enabled, const hidl_vec<uint16_t>& lux, const hidl_vec<uint16_t>& backlight,
                                              const hidl_vec<uint16_t>& thresholds) override {
        return check(4, BrightnessArgs{enabled, lux, backlight, thresholds});
    }
    Return<Status> beginDisplay() override { return noArgument(5); }
    Return<void> endDisplay() override;
    Return<Status> sendCustomCommand(const hidl_vec<uint8_t>& v) override { return check(7, v); }
    Return<Status> sendTranslationGroup(const V1_0::TranslationGroup& v) override { return check(8, v); }
    Return<Status> sendRotationGroup(const V1_0::RotationGroup& v) override { return check(9, v); }
    Return<Status> sendPngResource(const V1_0::PngResource& v) override { return check(10, v); }
    Return<Status> sendOffloadExpression(const V1_0::OffloadExpression& v) override { return check(11, v); }
    Return<Status> sendOffloadConstant(const V1_0::OffloadConstant& v) override { return check(12, v); }
    Return<Status> sendOffloadMetric(const V1_0::OffloadMetric& v) override { return check(13, v); }
    Return<Status> sendOffloadString(const V1_0::OffloadString& v) override { return check(14, v); }
    Return<Status> sendLinearMetricMapping(const V1_0::LinearMetricMapping& v) override { return check(15, v); }
    Return<Status> sendModuloMapping(const V1_0::ModuloMapping& v) override { return check(16, v); }
    Return<Status> sendRangeMapping(const V1_0::RangeMapping& v) override { return check(17, v); }
    Return<Status> sendTtfFontResource(const V1_0::TtfFontResource& v) override { return check(18, v); }
    Return<Status> sendSpriteSheetPngResource(const V1_0::SpriteSheetPngResource& v) override { return check(19, v); }
    Return<Status> sendStringResource(const V1_0::StringResource& v) override { return check(20, v); }
    Return<Status> sendCustomResource(const V1_0::CustomResource& v) override { return check(21, v); }
    Return<void> readFramebuffer(typename Base::readFramebuffer_cb cb) override;
    Return<void> debug(const ::android::hardware::hidl_handle& fd, const hidl_vec<hidl_string>& options) override;

protected:
    Status noArgument(uint32_t code) {
        log.record(code, nullptr, 0);
        return verdict(code, 1);
    }
    template <class T>
    Status check(uint32_t code, const T& argument) {
        log.record(code, &argument, sizeof(argument));
        return verdict(code, sampleNumber(argument));
    }
};

extern template class Recording<V1_0::IDisplayOffload>;
extern template class Recording<V1_1::IDisplayOffload>;

// An object of version 1.0 only.
class RecordingOffload10 final : public Recording<V1_0::IDisplayOffload> {};

class RecordingOffload final : public Recording<V1_1::IDisplayOffload> {
public:
    Return<Status> sendRectShapeResource(const V1_1::RectShapeResource& v) override { return check(23, v); }
    Return<Status> sendRoundRectShapeResource(const V1_1::RoundRectShapeResource& v) override { return check(24, v); }
    Return<Status> sendArcPathResource(const V1_1::ArcPathResource& v) override { return check(25, v); }
    Return<Status> sendStrftimeMapping(const V1_1::StrftimeMapping& v) override { return check(26, v); }
    Return<Status> sendStaticTextResource(const V1_1::StaticTextResource& v) override { return check(27, v); }
    Return<Status> sendDynamicTextResource(const V1_1::DynamicTextResource& v) override { return check(28, v); }
    Return<Status> sendNumberFormatMapping(const V1_1::NumberFormatMapping& v) override { return check(29, v); }
    Return<Status> sendFloorMapping(const V1_1::FloorMapping& v) override { return check(30, v); }
    Return<Status> sendCeilMapping(const V1_1::CeilMapping& v) override { return check(31, v); }
    Return<Status> sendReciprocalMapping(const V1_1::ReciprocalMapping& v) override { return check(32, v); }
    Return<Status> setLocaleConfig(const V1_1::LocaleConfig& v) override { return check(33, v); }
    Return<Status> beginRendering() override { return noArgument(34); }
    Return<void> endRendering() override;
    // Answers the snapshot samples in turn.
    Return<void> fetchDataSnapshot(fetchDataSnapshot_cb cb) override;
};

}  // namespace displayoffload_test

/*
 * Answers calls on both interfaces from one list of expected cases and logs whether what arrived
 * was what the list foresaw. A method passes its transaction code and arguments to answer or
 * answerCallback, which ask Script::take for the next case and return that case's results. Calls
 * therefore have to come in script order, across both interfaces. evaluateBinding with kReportId
 * stands outside this: it reads the log back, which lets a client in another process see the
 * verdicts.
 */
#include "recording.h"

#include <cstring>

namespace displayoffload_test {

// Only the case at next_ is considered; nothing is searched for further on. The returned pointer
// is used after the lock is released, which works because cases_ is not changed after
// construction.
const Case* Script::take(const char* descriptor, uint32_t code, const std::any& received) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The code alone would not identify a method: both interfaces use codes 1 and 2. The
    // descriptors are compared as text, so equal names match even when the pointers differ.
    if (next_ < cases_.size() && std::strcmp(cases_[next_].descriptor, descriptor) == 0 &&
        cases_[next_].code == code) {
        // A matching call uses up its case even if the arguments differ, so one wrong argument
        // spoils one verdict and the next call still meets its own case.
        const Case& c = cases_[next_++];
        log_.emplace_back(c.name, c.argsMatch(c.args, received));
        return &c;
    }
    // next_ stays where it is, so the expected case can still be met by a later call. If that call
    // never comes, the calls after it are logged as unexpected too. The null result makes the
    // caller answer with default values.
    log_.emplace_back("unexpected", false);
    return nullptr;
}

// Builds a copy under the lock, in the order of arrival, so the caller can use it while further
// calls are logged.
hidl_vec<KeyValuePair> Script::report() const {
    std::lock_guard<std::mutex> lock(mutex_);
    hidl_vec<KeyValuePair> out(log_.size());
    for (size_t i = 0; i < log_.size(); ++i) {
        out[i].key = log_[i].first;
        // The verdict becomes a vector of one byte: a matching reset gives key "reset" and value
        // {1}, an unexpected call gives key "unexpected" and value {0}.
        out[i].value = {static_cast<uint8_t>(log_[i].second)};
    }
    return out;
}

// Position and log are cleared under one lock, so no call sees a restarted script with an old log.
// The fuzz target runs this after a dispatched input, which also keeps the log from growing.
void Script::rewind() {
    std::lock_guard<std::mutex> lock(mutex_);
    next_ = 0;
    log_.clear();
}

using S = RecordingDisplayOffload::S;
using V2_0::Status;

// The number passed to answer has to equal the code of the method's cases in the script. With
// another number, take would log the call as unexpected and the reply would fall back to a default
// Status.
S RecordingDisplayOffload::reset() { return answer<Status>(1); }
S RecordingDisplayOffload::setRootResourceId(uint32_t id) { return answer<Status>(2, id); }
S RecordingDisplayOffload::beginDisplayControl() { return answer<Status>(3); }
Return<void> RecordingDisplayOffload::endDisplayControl() { return answer<void>(4); }
Return<int32_t> RecordingDisplayOffload::fetchDisplayBrightnessValue() { return answer<int32_t>(5); }
Return<float> RecordingDisplayOffload::fetchDisplayBrightnessValueFloat() { return answer<float>(6); }
S RecordingDisplayOffload::beginRendering() { return answer<Status>(7); }
Return<void> RecordingDisplayOffload::endRendering() { return answer<void>(8); }
// The callback runs before the method returns, with the case's result tuple spread over its
// parameters.
Return<void> RecordingDisplayOffload::fetchDataSnapshot(fetchDataSnapshot_cb cb) { return answerCallback(9, cb); }

S RecordingDisplayOffload::setBrightnessConfiguration(bool brightenOnTilt, bool wakeOnTilt, uint32_t displayTimeoutMs,
                                                      const hidl_vec<uint16_t>& alsThresholdsUp,
                                                      const hidl_vec<uint16_t>& brightnessValues,
                                                      const hidl_vec<uint16_t>& brightnessValuesBright) {
    // The arguments are packed into a tuple in this order and compared with the case's tuple.
    // Swapping the two bools would still compile, but the case sending true, false would then be
    // logged as different.
    return answer<Status>(10, brightenOnTilt, wakeOnTilt, displayTimeoutMs, alsThresholdsUp, brightnessValues,
                          brightnessValuesBright);
}

S RecordingDisplayOffload::setBrightnessConfigurationFloat(bool brightenOnTilt, bool wakeOnTilt,
                                                           uint32_t displayTimeoutMs,
                                                           const hidl_vec<float>& alsThresholdsUp,
                                                           const hidl_vec<float>& alsThresholdsDown,
                                                           const hidl_vec<float>& brightnessValues,
                                                           const hidl_vec<float>& brightnessValuesBright) {
    return answer<Status>(11, brightenOnTilt, wakeOnTilt, displayTimeoutMs, alsThresholdsUp, alsThresholdsDown,
                          brightnessValues, brightnessValuesBright);
}

S RecordingDisplayOffload::setHBMConfiguration(const V2_0::HighBrightnessModeConfig& c) { return answer<Status>(12, c); }

S RecordingDisplayOffload::setAutoBrightnessConfiguration(bool autoBrightnessOn, const hidl_vec<uint32_t>& alsThresholdsUp,
                                                          const hidl_vec<uint32_t>& brightnessValues,
                                                          const hidl_vec<float>& brightnessValuesNits) {
    return answer<Status>(13, autoBrightnessOn, alsThresholdsUp, brightnessValues, brightnessValuesNits);
}

S RecordingDisplayOffload::setScreenConfiguration(uint32_t w, uint32_t h) { return answer<Status>(14, w, h); }
S RecordingDisplayOffload::setTimeZoneOffset(int32_t offset) { return answer<Status>(15, offset); }
S RecordingDisplayOffload::addTranslationGroup(const V2_0::TranslationGroup& v) { return answer<Status>(16, v); }
S RecordingDisplayOffload::addRotationGroup(const V2_0::RotationGroup& v) { return answer<Status>(17, v); }
S RecordingDisplayOffload::addBitmapDrawable(const V2_0::BitmapDrawable& v) { return answer<Status>(18, v); }
S RecordingDisplayOffload::addSpriteStringDrawable(const V2_0::SpriteStringDrawable& v) { return answer<Status>(19, v); }
S RecordingDisplayOffload::addOffloadMetric(const V2_0::OffloadMetric& v) { return answer<Status>(20, v); }
S RecordingDisplayOffload::addPrimitive(const V2_0::Primitive& v) { return answer<Status>(21, v); }
S RecordingDisplayOffload::addUnaryOperation(const V2_0::UnaryOperation& v) { return answer<Status>(22, v); }
S RecordingDisplayOffload::addBinaryOperation(const V2_0::BinaryOperation& v) { return answer<Status>(23, v); }
S RecordingDisplayOffload::addTernaryOperation(const V2_0::TernaryOperation& v) { return answer<Status>(24, v); }
S RecordingDisplayOffload::addStaticText(const V2_0::StaticText& v) { return answer<Status>(25, v); }
S RecordingDisplayOffload::addDynamicText(const V2_0::DynamicText& v) { return answer<Status>(26, v); }
S RecordingDisplayOffload::addArcPath(const V2_0::ArcPath& v) { return answer<Status>(27, v); }
S RecordingDisplayOffload::addLinePath(const V2_0::LinePath& v) { return answer<Status>(28, v); }
S RecordingDisplayOffload::addRectShape(const V2_0::RectShape& v) { return answer<Status>(29, v); }
S RecordingDisplayOffload::addRoundRectShape(const V2_0::RoundRectShape& v) { return answer<Status>(30, v); }
S RecordingDisplayOffload::addTtfFontResource(const V2_0::TtfFontResource& v) { return answer<Status>(31, v); }
S RecordingDisplayOffload::addGlyphSpritesResource(const V2_0::GlyphSpritesResource& v) { return answer<Status>(32, v); }
S RecordingDisplayOffload::addNumberFormatResource(const V2_0::NumberFormatResource& v) { return answer<Status>(33, v); }
S RecordingDisplayOffload::addCustomResource(const V2_0::CustomResource& v) { return answer<Status>(34, v); }
S RecordingDisplayOffload::setLocaleConfig(const V1_1::LocaleConfig& v) { return answer<Status>(35, v); }
Return<void> RecordingDisplayOffload::readFramebuffer(readFramebuffer_cb cb) { return answerCallback(36, cb); }

Return<void> RecordingDisplayOffload::evaluateBinding(uint32_t id, evaluateBinding_cb cb) {
    // This branch comes before take, so asking for the report neither adds a log entry nor moves
    // the script on. A scripted evaluateBinding case has to use another id, or it would receive
    // the report and its case would remain pending.
    if (id == kReportId) {
        cb(Status::SUCCESS, script_->report());
        return ::android::hardware::Void();
    }
    // The callback comes before the id here, because answerCallback treats what follows it as the
    // arguments to compare.
    return answerCallback(37, cb, id);
}

S RecordingDisplayOffload::sendCustomCommand(const hidl_vec<uint8_t>& command) { return answer<Status>(38, command); }

// Code 1 is also the code of reset in the other interface; the descriptor that Recorder adds keeps
// the two apart.
Return<Status> RecordingNavigation::reset() { return answer<Status>(1); }

Return<Status> RecordingNavigation::build(V2_0::PrimaryDirection direction, const hidl_vec<V2_0::Carousel>& carousels,
                                          const hidl_vec<V2_0::CarouselElement>& elements) {
    return answer<Status>(2, direction, carousels, elements);
}

}  // namespace displayoffload_test

/*
 * Implements the call log and the recording methods that do more than return a verdict. Each
 * interface method here logs its code before it answers, so the log shows the call even if the
 * reply is lost. The log's mutex guards the codes and the last image, and readers get copies.
 */
#include "recording_offload.h"

#include <unistd.h>

#include <string>

namespace displayoffload_test {

using ::android::hardware::Void;

void CallLog::record(uint32_t code, const void* image, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    codes_.push_back(code);
    const auto* bytes = static_cast<const uint8_t*>(image);
    // Replaces the previous image; a call without an argument passes null and 0 and leaves it
    // empty.
    image_.assign(bytes, bytes + size);
}

std::vector<uint32_t> CallLog::codes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return codes_;
}

std::vector<uint8_t> CallLog::lastImage() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return image_;
}

std::string CallLog::text() const {
    std::string out;
    // Takes no lock itself: codes() does, and locking the non-recursive mutex twice would be
    // undefined.
    for (uint32_t code : codes()) out += std::to_string(code) + " ";
    return out;
}

template <class Base>
Return<void> Recording<Base>::endDisplay() {
    log.record(6, nullptr, 0);
    return Void();
}

template <class Base>
Return<void> Recording<Base>::readFramebuffer(typename Base::readFramebuffer_cb cb) {
    log.record(22, nullptr, 0);
    for (int i = 0; i < log.callbackCalls; ++i) cb(verdict(22, 1), samplesOf<V1_0::PngResource>()[0]);
    return Void();
}

template <class Base>
Return<void> Recording<Base>::debug(const ::android::hardware::hidl_handle& fd, const hidl_vec<hidl_string>&) {
    if (fd.getNativeHandle() == nullptr || fd->numFds < 1) return Void();
    std::string text = log.text();
    if (::write(fd->data[0], text.data(), text.size()) != static_cast<ssize_t>(text.size())) return Void();
    return Void();
}

template class Recording<V1_0::IDisplayOffload>;
template class Recording<V1_1::IDisplayOffload>;

Return<void> RecordingOffload::endRendering() {
    log.record(35, nullptr, 0);
    return Void();
}

Return<void> RecordingOffload::fetchDataSnapshot(fetchDataSnapshot_cb cb) {
    log.record(36, nullptr, 0);
    const std::vector<Snapshot>& samples = samplesOf<Snapshot>();
    // Wraps around: with three samples the fourth call gets the first again. The counter advances
    // once per call, however often the callback runs.
    const Snapshot& answer = samples[log.snapshots++ % samples.size()];
    for (int i = 0; i < log.callbackCalls; ++i) cb(answer);
    return Void();
}

}  // namespace displayoffload_test

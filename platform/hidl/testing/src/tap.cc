/*
 * Passes each transaction to the next remote and logs it once that call has returned. The log is
 * therefore in order of completion: a nested call appears before the call that caused it.
 */
#include <hidl/testing/tap.h>

#include <algorithm>

namespace platform::hidl::testing {

android::status_t Tap::transact(uint32_t code, const platform::ipc::Message& request,
                                platform::ipc::Message* reply, uint32_t flags) {
    TappedTransaction t;
    t.code = code;
    t.flags = flags;
    t.request = platform::ipc::transfer(request);
    platform::ipc::Message scratch;
    // A caller that passes no reply still gets one logged, taken from the scratch message.
    platform::ipc::Message* out = reply ? reply : &scratch;
    t.status = next_->transact(code, request, out, flags);
    if (t.status == android::OK) t.reply = out->data;
    // Locked only after forwarding, so nested calls can log too. Holding it through the return
    // keeps back() the entry just added.
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(std::move(t));
    return log_.back().status;
}

std::vector<TappedTransaction> Tap::transactions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<TappedTransaction> out;
    for (const auto& t : log_) out.push_back({t.code, t.flags, platform::ipc::transfer(t.request), t.status, t.reply});
    return out;
}

size_t Tap::count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_.size();
}

size_t Tap::count(uint32_t code) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count_if(log_.begin(), log_.end(), [code](const auto& t) { return t.code == code; }));
}

void Tap::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

}  // namespace platform::hidl::testing

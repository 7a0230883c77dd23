// A test tap: a transport remote that records the code, flags and bytes of every request and
// reply passing through it in the calling process, then hands the transaction on. Tests of
// every interface runtime count and compare transactions on it.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include <platform/ipc/message.h>
#include <platform/ipc/node.h>

namespace platform::hidl::testing {

struct TappedTransaction {
    uint32_t code = 0;
    uint32_t flags = 0;
    platform::ipc::Message request;  // a received-form copy
    android::status_t status = 0;    // what the carrier returned
    std::vector<uint8_t> reply;      // the reply's byte stream (empty unless status is 0)
};

class Tap : public platform::ipc::Remote {
public:
    explicit Tap(const android::sp<platform::ipc::Remote>& next) : next_(next) {}

    android::status_t transact(uint32_t code, const platform::ipc::Message& request,
                               platform::ipc::Message* reply, uint32_t flags) override;
    android::status_t linkToDeath(const android::sp<platform::ipc::DeathObserver>& o) override {
        return next_->linkToDeath(o);
    }
    android::status_t unlinkToDeath(const android::sp<platform::ipc::DeathObserver>& o) override {
        return next_->unlinkToDeath(o);
    }

    std::vector<TappedTransaction> transactions() const;
    size_t count() const;
    size_t count(uint32_t code) const;
    void clear();

private:
    android::sp<platform::ipc::Remote> next_;
    mutable std::mutex mutex_;
    std::vector<TappedTransaction> log_;
};

}  // namespace platform::hidl::testing

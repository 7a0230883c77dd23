// A binder reached through a transport remote: an object in another process, or a local object
// behind the in-process carrier (or a test's wrapper of either).
#pragma once

#include <mutex>
#include <optional>

#include <binder/IBinder.h>
#include <platform/ipc/death_links.h>
#include <platform/ipc/node.h>

namespace android {

class BpBinder : public IBinder {
public:
    // The one BpBinder of `remote` while it lives.
    static sp<BpBinder> create(const sp<platform::ipc::Remote>& remote);

    // Asked of the object once, then kept; empty when it cannot be asked.
    const String16& getInterfaceDescriptor() const override;
    bool isBinderAlive() const override;
    status_t pingBinder() override;
    status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0) override;
    status_t linkToDeath(const sp<DeathRecipient>& recipient, void* cookie = nullptr,
                         uint32_t flags = 0) override;
    status_t unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie = nullptr, uint32_t flags = 0,
                           wp<DeathRecipient>* outRecipient = nullptr) override;
    BpBinder* remoteBinder() override { return this; }
    const sp<platform::ipc::Remote>& remote() const { return mRemote; }

    ~BpBinder() override;

private:
    explicit BpBinder(const sp<platform::ipc::Remote>& remote);

    sp<platform::ipc::Remote> mRemote;
    mutable std::mutex mDescriptorLock;
    mutable std::optional<String16> mDescriptor;
    platform::ipc::DeathLinks<IBinder> mDeathLinks;
};

}  // namespace android

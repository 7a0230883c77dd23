// The local binder object a stub derives from (it is a transport node), and the base that
// holds a proxy's remote binder.
#pragma once

#include <atomic>

#include <binder/IBinder.h>
#include <platform/ipc/node.h>

namespace android {

class BBinder : public IBinder, public platform::ipc::Node {
public:
    BBinder();

    const String16& getInterfaceDescriptor() const override;
    bool isBinderAlive() const override { return true; }
    status_t pingBinder() override { return OK; }
    // Runs onTransact on the calling thread with the caller's own parcels.
    status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0) final;
    // A local object does not die apart from its process.
    status_t linkToDeath(const sp<DeathRecipient>&, void* = nullptr, uint32_t = 0) override {
        return INVALID_OPERATION;
    }
    status_t unlinkToDeath(const wp<DeathRecipient>&, void* = nullptr, uint32_t = 0,
                           wp<DeathRecipient>* = nullptr) override {
        return INVALID_OPERATION;
    }
    BBinder* localBinder() override { return this; }

    // Transport entry: one received transaction.
    status_t onMessage(uint32_t code, platform::ipc::Message&& request, platform::ipc::Message* reply,
                       uint32_t flags) override;

    // Stability marking (see binder/Stability.h).
    int16_t stability() const { return mStability.load(std::memory_order_relaxed); }
    void setStability(int16_t level) { mStability.store(level, std::memory_order_relaxed); }

protected:
    ~BBinder() override;
    // The platform's own transactions: interface descriptor and ping; every other code gives
    // UNKNOWN_TRANSACTION.
    virtual status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0);

private:
    std::atomic<int16_t> mStability{0};
};

class BpRefBase : public virtual RefBase {
protected:
    explicit BpRefBase(const sp<IBinder>& remote) : mRemote(remote) {}
    ~BpRefBase() override = default;
    IBinder* remote() const { return mRemote.get(); }
    const sp<IBinder>& remoteStrong() const { return mRemote; }

private:
    sp<IBinder> mRemote;
};

}  // namespace android

// Hardware binder objects: IBinder, the local BHwBinder (a transport node that a stub derives
// from) and BpHwBinder (a reference to a binder elsewhere, in this process or another).
#pragma once

#include <cstdint>
#include <functional>

#include <hwbinder/Parcel.h>
#include <platform/ipc/death_links.h>
#include <platform/ipc/node.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>

namespace android::hardware {

class BHwBinder;
class BpHwBinder;

class IBinder : public virtual RefBase {
public:
    enum : uint32_t { FIRST_CALL_TRANSACTION = 1, FLAG_ONEWAY = 0x01 };
    // Runs with the reply while its buffers are valid.
    using TransactCallback = std::function<void(Parcel&)>;

    class DeathRecipient : public virtual RefBase {
    public:
        virtual void binderDied(const wp<IBinder>& who) = 0;
    };

    virtual status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0,
                              TransactCallback callback = nullptr) = 0;
    virtual status_t linkToDeath(const sp<DeathRecipient>& recipient, void* cookie = nullptr,
                                 uint32_t flags = 0) = 0;
    virtual status_t unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie = nullptr,
                                   uint32_t flags = 0, wp<DeathRecipient>* outRecipient = nullptr) = 0;
    virtual BHwBinder* localBinder() { return nullptr; }
    virtual BpHwBinder* remoteBinder() { return nullptr; }
};

class BHwBinder : public IBinder, public platform::ipc::Node {
public:
    BHwBinder();
    status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0,
                      TransactCallback callback = nullptr) final;
    status_t linkToDeath(const sp<DeathRecipient>&, void*, uint32_t) override { return INVALID_OPERATION; }
    status_t unlinkToDeath(const wp<DeathRecipient>&, void*, uint32_t, wp<DeathRecipient>*) override {
        return INVALID_OPERATION;
    }
    BHwBinder* localBinder() override { return this; }

    void setMinSchedulerPolicy(int policy, int priority);
    int getMinSchedulerPolicy() const { return mSchedPolicy; }
    int getMinSchedulerPriority() const { return mSchedPriority; }
    void setRequestingSid(bool requestingSid) { mRequestingSid = requestingSid; }
    bool isRequestingSid() const { return mRequestingSid; }

    // Transport entry: serves one received transaction.
    status_t onMessage(uint32_t code, platform::ipc::Message&& request,
                       platform::ipc::Message* reply, uint32_t flags) override;

protected:
    ~BHwBinder() override;
    // Serves a transaction; calls `callback` with the reply when the reply is complete (or
    // leaves that to the caller by returning without calling it).
    virtual status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                                TransactCallback callback);

private:
    int mSchedPolicy = 0;
    int mSchedPriority = 0;
    bool mRequestingSid = false;
};

class BpHwBinder : public IBinder {
public:
    // The one BpHwBinder of `remote` while it lives.
    static sp<BpHwBinder> forRemote(const sp<platform::ipc::Remote>& remote);

    status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0,
                      TransactCallback callback = nullptr) override;
    status_t linkToDeath(const sp<DeathRecipient>& recipient, void* cookie = nullptr,
                         uint32_t flags = 0) override;
    status_t unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie = nullptr,
                           uint32_t flags = 0, wp<DeathRecipient>* outRecipient = nullptr) override;
    BpHwBinder* remoteBinder() override { return this; }
    const sp<platform::ipc::Remote>& remote() const { return mRemote; }
    bool isAlive() const;

    explicit BpHwBinder(const sp<platform::ipc::Remote>& remote);
    ~BpHwBinder() override;

private:
    sp<platform::ipc::Remote> mRemote;
    platform::ipc::DeathLinks<IBinder> mDeathLinks;
};

}  // namespace android::hardware

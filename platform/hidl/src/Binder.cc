// Local and remote hardware binders over the transport.

#include <hwbinder/Binder.h>
#include <platform/ipc/proxy_table.h>

namespace android::hardware {

// Carries transactions between callers that use parcels and a transport that moves messages. On
// the serving side onMessage wraps the received message, runs the virtual onTransact and moves the
// reply out; transact reaches onTransact directly for a caller that holds the local object. On the
// calling side BpHwBinder sends through its Remote and passes the reply to the callback. forRemote
// finds or creates the proxy in a process-wide table, and the proxy's destructor takes it out
// again.
BHwBinder::BHwBinder() = default;
BHwBinder::~BHwBinder() = default;

void BHwBinder::setMinSchedulerPolicy(int policy, int priority) {
    mSchedPolicy = policy;
    mSchedPriority = priority;
}

status_t BHwBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                             TransactCallback callback) {
    return onTransact(code, data, reply, flags, std::move(callback));
}

status_t BHwBinder::onTransact(uint32_t, const Parcel&, Parcel*, uint32_t, TransactCallback) {
    return UNKNOWN_TRANSACTION;
}

status_t BHwBinder::onMessage(uint32_t code, platform::ipc::Message&& request,
                              platform::ipc::Message* reply, uint32_t flags) {
    Parcel data(std::move(request));
    Parcel out;
    bool sent = false;
    // Results are written straight from the implementation's values, which live only during
    // its callback: the reply is transferred out before the callback returns.
    auto callback = [&](Parcel& r) {
        // A second call is ignored, so a reply already moved out is not overwritten.
        if (sent) return;
        sent = true;
        if (reply) *reply = platform::ipc::transfer(r.message());
    };
    status_t status = onTransact(code, data, &out, flags, callback);
    // A stub may return OK without using the callback, as the ping case does; its reply is sent
    // here.
    if (status == OK && !sent) callback(out);
    return status;
}

namespace {
platform::ipc::ProxyTable<BpHwBinder>& proxies() {
    // Not destroyed at exit, so a proxy that dies late can still call forget on it.
    static auto* table = new platform::ipc::ProxyTable<BpHwBinder>;
    return *table;
}
}  // namespace

sp<BpHwBinder> BpHwBinder::forRemote(const sp<platform::ipc::Remote>& remote) {
    return proxies().get(remote, [&] { return sp<BpHwBinder>(new BpHwBinder(remote)); });
}

BpHwBinder::BpHwBinder(const sp<platform::ipc::Remote>& remote)
    : mRemote(remote), mDeathLinks(this, remote.get()) {}

BpHwBinder::~BpHwBinder() { proxies().forget(mRemote.get(), this); }

status_t BpHwBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                              TransactCallback callback) {
    platform::ipc::Message received;
    status_t status = mRemote->transact(code, data.message(), &received, flags);
    // A one-way call has no reply: the callback does not run and `reply` stays untouched.
    if (status != OK || (flags & FLAG_ONEWAY)) return status;
    // Gives the callback a parcel when the caller passed none; its buffers end with this call, so
    // pointers into them must not be kept.
    Parcel local;
    Parcel& out = reply ? *reply : local;
    out.freeData();
    out.message() = std::move(received);
    if (callback) callback(out);
    return OK;
}

bool BpHwBinder::isAlive() const { return !mDeathLinks.dead(); }

status_t BpHwBinder::linkToDeath(const sp<DeathRecipient>& recipient, void* cookie, uint32_t) {
    return mDeathLinks.link(recipient, cookie);
}

status_t BpHwBinder::unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie, uint32_t,
                                   wp<DeathRecipient>* outRecipient) {
    return mDeathLinks.unlink(recipient, cookie, outRecipient);
}

}  // namespace android::hardware

// Binders behind a transport remote, one per remote, with death links.

#include <binder/BpBinder.h>
#include <binder/Parcel.h>
#include <platform/ipc/proxy_table.h>

namespace android {

namespace {
// Represents a binder reached through a transport remote. BpBinder::create asks a process-wide
// table, keyed by the remote, for the proxy and passes it a factory for a new one; the destructor
// withdraws the entry. Ping and the descriptor query run through transact like ordinary calls,
// while mDeathLinks holds the death links and answers whether the remote has died.
platform::ipc::ProxyTable<BpBinder>& proxies() {
    static auto* table = new platform::ipc::ProxyTable<BpBinder>;
    return *table;
}
}  // namespace

sp<BpBinder> BpBinder::create(const sp<platform::ipc::Remote>& remote) {
    if (remote == nullptr) return nullptr;
    return proxies().get(remote, [&] { return sp<BpBinder>(new BpBinder(remote)); });
}

BpBinder::BpBinder(const sp<platform::ipc::Remote>& remote)
    : mRemote(remote), mDeathLinks(this, remote.get()) {}

BpBinder::~BpBinder() { proxies().forget(mRemote.get(), this); }

const String16& BpBinder::getInterfaceDescriptor() const {
    static const String16* unknown = new String16;
    std::lock_guard<std::mutex> lock(mDescriptorLock);
    // The lock stays held across the remote call, so concurrent first callers wait instead of
    // asking twice. A failed query leaves mDescriptor unset.
    if (!mDescriptor) {
        Parcel data, reply;
        String16 descriptor;
        if (const_cast<BpBinder*>(this)->transact(INTERFACE_TRANSACTION, data, &reply) != OK ||
            reply.readString16(&descriptor) != OK)
            return *unknown;  // asked again next time
        mDescriptor = descriptor;
    }
    return *mDescriptor;
}

bool BpBinder::isBinderAlive() const { return !mDeathLinks.dead(); }

status_t BpBinder::pingBinder() {
    Parcel data, reply;
    return transact(PING_TRANSACTION, data, &reply);
}

status_t BpBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    platform::ipc::Message received;
    status_t err = mRemote->transact(code, data.message(), &received, flags);
    if (err != OK || (flags & FLAG_ONEWAY) || !reply) return err;
    // Old content goes first, and the position returns to 0 so that the caller reads the new reply
    // from its start.
    reply->freeData();
    reply->message() = std::move(received);
    return OK;
}

status_t BpBinder::linkToDeath(const sp<DeathRecipient>& recipient, void* cookie, uint32_t) {
    return mDeathLinks.link(recipient, cookie);
}

status_t BpBinder::unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie, uint32_t,
                                 wp<DeathRecipient>* outRecipient) {
    return mDeathLinks.unlink(recipient, cookie, outRecipient);
}

}  // namespace android

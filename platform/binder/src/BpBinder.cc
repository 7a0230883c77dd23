// Binders behind a transport remote, one per remote, with death links.

#include <binder/BpBinder.h>
#include <binder/Parcel.h>

#include <map>

namespace android {

class BpBinder::Obituary : public platform::ipc::DeathObserver {
public:
    explicit Obituary(const wp<BpBinder>& binder) : mBinder(binder) {}
    void onRemoteDied() override {
        if (sp<BpBinder> b = mBinder.promote()) b->sendObituary();
    }

private:
    wp<BpBinder> mBinder;
};

namespace {
std::mutex gProxiesLock;
std::map<const platform::ipc::Remote*, wp<BpBinder>>& proxies() {
    static auto* m = new std::map<const platform::ipc::Remote*, wp<BpBinder>>;
    return *m;
}
}  // namespace

sp<BpBinder> BpBinder::create(const sp<platform::ipc::Remote>& remote) {
    if (remote == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(gProxiesLock);
    wp<BpBinder>& slot = proxies()[remote.get()];
    sp<BpBinder> b = slot.promote();
    if (!b) {
        b = sp<BpBinder>(new BpBinder(remote));
        slot = b;
    }
    return b;
}

BpBinder::BpBinder(const sp<platform::ipc::Remote>& remote) : mRemote(remote) {}

BpBinder::~BpBinder() {
    if (mObserver) mRemote->unlinkToDeath(mObserver);
    std::lock_guard<std::mutex> lock(gProxiesLock);
    auto it = proxies().find(mRemote.get());
    if (it != proxies().end() && it->second.unsafe_get() == this) proxies().erase(it);
}

const String16& BpBinder::getInterfaceDescriptor() const {
    static const String16* unknown = new String16;
    std::lock_guard<std::mutex> lock(mDescriptorLock);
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

bool BpBinder::isBinderAlive() const {
    std::lock_guard<std::mutex> lock(mLock);
    return !mDead;
}

status_t BpBinder::pingBinder() {
    Parcel data, reply;
    return transact(PING_TRANSACTION, data, &reply);
}

status_t BpBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    platform::ipc::Message received;
    status_t err = mRemote->transact(code, data.message(), &received, flags);
    if (err != OK || (flags & FLAG_ONEWAY) || !reply) return err;
    reply->freeData();
    reply->message() = std::move(received);
    return OK;
}

status_t BpBinder::linkToDeath(const sp<DeathRecipient>& recipient, void* cookie, uint32_t) {
    if (!recipient) return BAD_VALUE;
    std::lock_guard<std::mutex> lock(mLock);
    if (mDead) return DEAD_OBJECT;
    if (!mObserver) {
        mObserver = sp<platform::ipc::DeathObserver>(new Obituary(this));
        status_t err = mRemote->linkToDeath(mObserver);
        if (err != OK) {
            mObserver.clear();
            return err;
        }
    }
    mLinks.push_back({recipient, cookie});
    return OK;
}

status_t BpBinder::unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie, uint32_t,
                                 wp<DeathRecipient>* outRecipient) {
    std::lock_guard<std::mutex> lock(mLock);
    if (mDead) return DEAD_OBJECT;
    for (auto it = mLinks.rbegin(); it != mLinks.rend(); ++it) {
        if (it->recipient.get() != recipient.unsafe_get() || it->cookie != cookie) continue;
        if (outRecipient) *outRecipient = it->recipient;
        mLinks.erase(std::next(it).base());
        return OK;
    }
    return NAME_NOT_FOUND;
}

void BpBinder::sendObituary() {
    std::vector<Link> links;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mDead) return;
        mDead = true;
        links.swap(mLinks);
    }
    for (const Link& l : links) l.recipient->binderDied(wp<IBinder>(this));
}

}  // namespace android

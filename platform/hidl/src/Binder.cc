// Local and remote hardware binders over the transport.

#include <hwbinder/Binder.h>

#include <algorithm>
#include <map>

namespace android::hardware {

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
        if (sent) return;
        sent = true;
        if (reply) *reply = platform::ipc::transfer(r.message());
    };
    status_t status = onTransact(code, data, &out, flags, callback);
    if (status == OK && !sent) callback(out);
    return status;
}

class BpHwBinder::Obituary : public platform::ipc::DeathObserver {
public:
    explicit Obituary(const wp<BpHwBinder>& binder) : mBinder(binder) {}
    void onRemoteDied() override {
        if (sp<BpHwBinder> b = mBinder.promote()) b->sendObituary();
    }

private:
    wp<BpHwBinder> mBinder;
};

namespace {
std::mutex gRemotesLock;
std::map<const platform::ipc::Remote*, wp<BpHwBinder>>& remotes() {
    static auto* m = new std::map<const platform::ipc::Remote*, wp<BpHwBinder>>;
    return *m;
}
}  // namespace

sp<BpHwBinder> BpHwBinder::forRemote(const sp<platform::ipc::Remote>& remote) {
    std::lock_guard<std::mutex> lock(gRemotesLock);
    wp<BpHwBinder>& slot = remotes()[remote.get()];
    sp<BpHwBinder> b = slot.promote();
    if (!b) {
        b = sp<BpHwBinder>(new BpHwBinder(remote));
        slot = b;
    }
    return b;
}

BpHwBinder::BpHwBinder(const sp<platform::ipc::Remote>& remote) : mRemote(remote) {}

BpHwBinder::~BpHwBinder() {
    if (mObserver) mRemote->unlinkToDeath(mObserver);
    std::lock_guard<std::mutex> lock(gRemotesLock);
    auto it = remotes().find(mRemote.get());
    if (it != remotes().end() && it->second.unsafe_get() == this) remotes().erase(it);
}

status_t BpHwBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                              TransactCallback callback) {
    platform::ipc::Message received;
    status_t status = mRemote->transact(code, data.message(), &received, flags);
    if (status != OK || (flags & FLAG_ONEWAY)) return status;
    Parcel local;
    Parcel& out = reply ? *reply : local;
    out.freeData();
    out.message() = std::move(received);
    if (callback) callback(out);
    return OK;
}

bool BpHwBinder::isAlive() const { return !mDead; }

status_t BpHwBinder::linkToDeath(const sp<DeathRecipient>& recipient, void* cookie, uint32_t) {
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

status_t BpHwBinder::unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie, uint32_t,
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

void BpHwBinder::sendObituary() {
    std::vector<Link> links;
    {
        std::lock_guard<std::mutex> lock(mLock);
        mDead = true;
        links.swap(mLinks);
    }
    for (const Link& l : links) l.recipient->binderDied(wp<IBinder>(this));
}

}  // namespace android::hardware

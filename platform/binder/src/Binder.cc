// The local binder object and its transport entry.

#include <binder/Binder.h>
#include <binder/IInterface.h>
#include <binder/Parcel.h>

namespace android {

// Serves calls on an object that lives in this process. A transport message enters at onMessage,
// is wrapped in a Parcel and goes through transact to onTransact, which here answers the
// descriptor and ping codes and refuses others. The reply then travels back as a message.
sp<IInterface> IBinder::queryLocalInterface(const String16&) { return nullptr; }

BBinder::BBinder() = default;
BBinder::~BBinder() = default;

const String16& BBinder::getInterfaceDescriptor() const {
    static const String16* empty = new String16;
    return *empty;
}

status_t BBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    data.setDataPosition(0);
    // onTransact writes through its reply pointer without testing it, so a caller that wants no
    // reply gets a throwaway parcel.
    Parcel scratch;
    status_t err = onTransact(code, data, reply ? reply : &scratch, flags);
    if (reply) reply->setDataPosition(0);
    return err;
}

status_t BBinder::onTransact(uint32_t code, const Parcel&, Parcel* reply, uint32_t) {
    switch (code) {
        case INTERFACE_TRANSACTION: return reply->writeString16(getInterfaceDescriptor());
        case PING_TRANSACTION: return OK;
        default: return UNKNOWN_TRANSACTION;
    }
}

status_t BBinder::onMessage(uint32_t code, platform::ipc::Message&& request, platform::ipc::Message* reply,
                            uint32_t flags) {
    Parcel data(std::move(request));
    Parcel out;
    status_t err = transact(code, data, &out, flags);
    // After a failed call `*reply` keeps what it held, and the parcel's content is dropped.
    if (err != OK || !reply) return err;
    // The reply leaves this process's memory: descriptors the server lent are duplicated.
    if (out.message().fds.empty()) *reply = std::move(out.message());
    else *reply = platform::ipc::transfer(out.message());
    return OK;
}

}  // namespace android

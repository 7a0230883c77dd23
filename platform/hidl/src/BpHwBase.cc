// Proxy of the base interface: the base operations as transactions to the remote stub.

#include <android/hidl/base/1.0/BpHwBase.h>
#include <cutils/trace.h>

#include <string>

#include "base_marshal.h"

namespace android::hidl::base::V1_0 {

using ::android::hardware::IBinder;
using ::android::hardware::Parcel;
using ::android::hardware::Status;

namespace {

// One base operation: token and arguments, the transaction, then the status and results,
// read while the reply is available.
Return<void> call(::android::hardware::IInterface* self, const char* method, uint32_t code,
                  const std::function<status_t(Parcel&)>& write,
                  const std::function<status_t(const Parcel&)>& read, uint32_t flags = 0) {
    // Sampled once, so that begin and end stay paired even if the tag is switched during the call.
    bool trace = atrace_is_tag_enabled(ATRACE_TAG_HAL);
    if (trace) atrace_begin(ATRACE_TAG_HAL, (std::string("HIDL::IBase::") + method + "::client").c_str());
    Parcel data, reply;
    Status status;
    // The token must lead the data: the stub checks it before it reads arguments.
    status_t err = data.writeInterfaceToken(IBase::descriptor);
    // A null `write` means the operation has no arguments; a null `read` below means it has no
    // results.
    if (err == OK && write) err = write(data);
    // Kept apart from `err` because the lambda runs inside transact, whose own return value is
    // then assigned to `err`. A reply that arrives but cannot be parsed shows up only here.
    status_t readErr = OK;
    if (err == OK) {
        err = ::android::hardware::IInterface::asBinder(self)->transact(code, data, &reply, flags, [&](Parcel& r) {
            readErr = readFromParcel(&status, r);
            // Results are read only after an OK status; otherwise the reader, and with it the
            // user's callback, is skipped.
            if (readErr == OK && status.isOk() && read) readErr = read(r);
        });
    }
    // A one-way call has no reply to parse, so its OK says nothing about how the remote side
    // fared.
    if (err == OK && !(flags & IBinder::FLAG_ONEWAY)) err = readErr;
    // Local failures use the same Status as remote ones: if writing the arguments fails, transact
    // is skipped and that error is returned from here.
    if (err != OK) status.setFromStatusT(err);
    if (trace) atrace_end(ATRACE_TAG_HAL);
    return status;
}

}  // namespace

BpHwBase::BpHwBase(const sp<IBinder>& impl)
    : BpInterface<IBase>(impl), HidlInstrumentor("android.hidl.base@1.0", "IBase") {}

// Works through the binder of `self` and needs no more than an IInterface; the Instrumentor
// argument is unused, here and in the sibling functions below.
Return<void> BpHwBase::_hidl_interfaceChain(IInterface* self, Instrumentor*, interfaceChain_cb cb) {
    return call(self, "interfaceChain", kInterfaceChainCode, nullptr, [&](const Parcel& r) {
        const hidl_vec<hidl_string>* v;
        status_t err = ::android::hardware::details::readStringVec(r, &v);
        // `v` points into the reply parcel, which ends with this call, so `cb` must copy what it
        // keeps. After a failed read `cb` is not called and the error becomes the returned status.
        if (err == OK) cb(*v);
        return err;
    });
}

Return<void> BpHwBase::_hidl_debug(IInterface* self, Instrumentor*, const hidl_handle& fd,
                                   const hidl_vec<hidl_string>& options) {
    return call(self, "debug", kDebugCode, [&](Parcel& d) {
        // Handle first, then options: the stub's kDebugCode case reads them in this order.
        status_t err = d.writeNativeHandleNoDup(fd);
        return err == OK ? ::android::hardware::details::writeStringVec(options, &d) : err;
    }, nullptr);
}

Return<void> BpHwBase::_hidl_interfaceDescriptor(IInterface* self, Instrumentor*, interfaceDescriptor_cb cb) {
    return call(self, "interfaceDescriptor", kInterfaceDescriptorCode, nullptr, [&](const Parcel& r) {
        const hidl_string* s;
        status_t err = ::android::hardware::details::readTopString(r, &s);
        if (err == OK) cb(*s);
        return err;
    });
}

Return<void> BpHwBase::_hidl_getHashChain(IInterface* self, Instrumentor*, getHashChain_cb cb) {
    return call(self, "getHashChain", kGetHashChainCode, nullptr, [&](const Parcel& r) {
        const hidl_vec<hidl_array<uint8_t, 32>>* v;
        status_t err = ::android::hardware::details::readHashChain(r, &v);
        if (err == OK) cb(*v);
        return err;
    });
}

// Returns without waiting for the remote side to act. This proxy's own instrumentation settings
// stay as they were; the stub and its implementation reload theirs.
Return<void> BpHwBase::_hidl_setHALInstrumentation(IInterface* self, Instrumentor*) {
    return call(self, "setHALInstrumentation", kSetHALInstrumentationCode, nullptr, nullptr,
                IBinder::FLAG_ONEWAY);
}

Return<void> BpHwBase::_hidl_ping(IInterface* self, Instrumentor*) {
    // Two-way although it carries nothing, so an OK status shows that a stub answered.
    return call(self, "ping", kPingCode, nullptr, nullptr);
}

Return<void> BpHwBase::_hidl_getDebugInfo(IInterface* self, Instrumentor*, getDebugInfo_cb cb) {
    return call(self, "getDebugInfo", kGetDebugInfoCode, nullptr, [&](const Parcel& r) {
        size_t h;
        const void* image;
        // The reply is the raw image of the struct, so both ends must agree on the size and layout
        // of DebugInfo.
        status_t err = r.readBuffer(sizeof(DebugInfo), &h, &image);
        if (err == OK) cb(*static_cast<const DebugInfo*>(image));
        return err;
    });
}

// One-way like setHALInstrumentation: an OK status does not show that the implementation has been
// notified.
Return<void> BpHwBase::_hidl_notifySyspropsChanged(IInterface* self, Instrumentor*) {
    return call(self, "notifySyspropsChanged", kNotifySyspropsChangedCode, nullptr, nullptr,
                IBinder::FLAG_ONEWAY);
}

// The proxy passes itself twice, once for its binder and once as the Instrumentor.
Return<void> BpHwBase::interfaceChain(interfaceChain_cb cb) { return _hidl_interfaceChain(this, this, cb); }
Return<void> BpHwBase::debug(const hidl_handle& fd, const hidl_vec<hidl_string>& options) {
    return _hidl_debug(this, this, fd, options);
}
Return<void> BpHwBase::interfaceDescriptor(interfaceDescriptor_cb cb) {
    return _hidl_interfaceDescriptor(this, this, cb);
}
Return<void> BpHwBase::getHashChain(getHashChain_cb cb) { return _hidl_getHashChain(this, this, cb); }
Return<void> BpHwBase::setHALInstrumentation() { return _hidl_setHALInstrumentation(this, this); }
Return<void> BpHwBase::ping() { return _hidl_ping(this, this); }
Return<void> BpHwBase::getDebugInfo(getDebugInfo_cb cb) { return _hidl_getDebugInfo(this, this, cb); }
Return<void> BpHwBase::notifySyspropsChanged() { return _hidl_notifySyspropsChanged(this, this); }

// The proxy hands itself over as the interface object that serviceDied will later receive along
// with the cookie.
Return<bool> BpHwBase::linkToDeath(const sp<hidl_death_recipient>& recipient, uint64_t cookie) {
    return mDeathLinks.link(remote(), recipient, cookie, this);
}

// Returns false when this proxy has no link for the recipient, as well as when the binder refuses
// to unlink it.
Return<bool> BpHwBase::unlinkToDeath(const sp<hidl_death_recipient>& recipient) {
    return mDeathLinks.unlink(remote(), recipient);
}

// Overrides the hook of BpHwRefBase, so it has to call that version too, or the remote binder
// would not be released at this point.
void BpHwBase::onLastStrongRef(const void* id) {
    mDeathLinks.clear();
    BpHwRefBase::onLastStrongRef(id);
}

}  // namespace android::hidl::base::V1_0

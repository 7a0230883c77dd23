// Stub of the base interface: serves the base operations' transactions for every stub.

#include <android/hidl/base/1.0/BnHwBase.h>
#include <hidl/ServiceManagement.h>

#include "base_marshal.h"

namespace android::hidl::base::V1_0 {

using ::android::hardware::Parcel;
using ::android::hardware::Status;
namespace details = ::android::hardware::details;

// Dispatches the base interface's transactions to the wrapped implementation and writes what it
// returns into the reply. onTransact checks the interface token of a base code, then runs the
// operation; other codes go on to BHwBinder. Operations with results pass through withResults,
// which sends the reply from inside the implementation's callback, while the values are still
// alive. The others write a bare status, or nothing when the proxy sends them one-way. ping and
// getDebugInfo are answered by the stub itself.
BnHwBase::BnHwBase(const sp<IBase>& impl) : BnHwBase(impl, "android.hidl.base@1.0", "IBase") {}

BnHwBase::BnHwBase(const sp<IBase>& impl, const std::string& package, const std::string& interface)
    : HidlInstrumentor(package, interface), _hidl_mImpl(impl) {}

BnHwBase::~BnHwBase() {
    const IBase* key = _hidl_mImpl.get();
    // Once this stub has lost its last strong reference, getOrCreateCachedBinder may put a new
    // stub for the same implementation in the slot, so the entry goes only if it still names this
    // one. Promoting would fail during destruction, hence the comparison of raw pointers.
    details::gBnMap.eraseIf(key, [this](const wp<::android::hardware::BHwBinder>& b) {
        return b.unsafe_get() == this;
    });
}

Return<void> BnHwBase::ping() { return Return<void>(); }

Return<void> BnHwBase::getDebugInfo(IBase::getDebugInfo_cb cb) {
    DebugInfo info;
    info.pid = details::getPidIfSharable();
    // Gives out an address of this process only when debuggable() holds; the caller sees 0
    // otherwise.
    info.ptr = details::debuggable() ? reinterpret_cast<uint64_t>(this) : 0;
    info.arch = DebugInfo::Architecture::IS_32BIT;
    cb(info);
    return Return<void>();
}

namespace {

// Runs a result-callback operation: the callback writes the OK status and results and hands
// the reply on; a failed write is the transaction's result.
template <typename Call>
status_t withResults(Parcel* reply, const std::function<void(Parcel&)>& send, Call call) {
    status_t err = OK;
    Return<void> ret = call([&](const std::function<status_t(Parcel*)>& write) {
        // The status goes first because the proxy reads it before it looks for results.
        err = writeToParcel(Status::ok(), reply);
        if (err == OK) err = write(reply);
        if (err == OK) send(*reply);
    });
    ret.assertOk();
    return err;
}

}  // namespace

status_t BnHwBase::onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                              TransactCallback callback) {
    using Writer = std::function<status_t(Parcel*)>;
    using Emit = std::function<void(const Writer&)>;
    switch (code) {
        case kInterfaceChainCode:
        case kInterfaceDescriptorCode:
        case kGetHashChainCode:
        case kDebugCode:
        case kSetHALInstrumentationCode:
        case kPingCode:
        case kGetDebugInfoCode:
        case kNotifySyspropsChangedCode:
            if (!data.enforceInterface(IBase::descriptor)) return BAD_TYPE;
            break;
        default:
            // The base class answers UNKNOWN_TRANSACTION, so a derived stub has to handle its own
            // codes before it falls back to this method.
            return BHwBinder::onTransact(code, data, reply, flags, callback);
    }
    // Just the eight base codes get this far, which lets `default` stand for the last of them. A
    // new base code needs a case in both switches.
    switch (code) {
        case kInterfaceChainCode:
            return withResults(reply, callback, [&](const Emit& emit) {
                return _hidl_mImpl->interfaceChain([&](const hidl_vec<hidl_string>& v) {
                    emit([&](Parcel* p) { return details::writeStringVec(v, p); });
                });
            });
        case kInterfaceDescriptorCode:
            return withResults(reply, callback, [&](const Emit& emit) {
                return _hidl_mImpl->interfaceDescriptor([&](const hidl_string& s) {
                    emit([&](Parcel* p) { return details::writeTopString(s, p); });
                });
            });
        case kGetHashChainCode:
            return withResults(reply, callback, [&](const Emit& emit) {
                return _hidl_mImpl->getHashChain([&](const hidl_vec<hidl_array<uint8_t, 32>>& v) {
                    emit([&](Parcel* p) { return details::writeHashChain(v, p); });
                });
            });
        case kGetDebugInfoCode:
            return withResults(reply, callback, [&](const Emit& emit) {
                return getDebugInfo([&](const DebugInfo& info) {
                    emit([&](Parcel* p) {
                        size_t h;
                        // The struct travels as one flat image without child buffers; the proxy
                        // reads it back with the same sizeof.
                        return p->writeBuffer(&info, sizeof(info), &h);
                    });
                });
            });
        case kDebugCode: {
            const native_handle_t* fd;
            const hidl_vec<hidl_string>* options;
            // The handle comes before the options, as the proxy writes them, and may be null. Both
            // pointers refer to storage owned by `data`, so the implementation must copy what it
            // wants to keep after debug returns.
            status_t err = data.readNullableNativeHandleNoDup(&fd);
            if (err == OK) err = details::readStringVec(data, &options);
            if (err != OK) return err;
            _hidl_mImpl->debug(fd, *options).assertOk();
            return writeToParcel(Status::ok(), reply);
        }
        case kPingCode:
            ping().assertOk();
            return writeToParcel(Status::ok(), reply);
        case kSetHALInstrumentationCode:
            // The stub holds its own copy of the instrumentation settings, apart from the
            // implementation's, so both are refreshed.
            configureInstrumentation();
            _hidl_mImpl->setHALInstrumentation().assertOk();
            // No status is written, since the proxy sends this code one-way and reads none.
            return OK;
        default:  // kNotifySyspropsChangedCode
            _hidl_mImpl->notifySyspropsChanged().assertOk();
            return OK;
    }
}

}  // namespace android::hidl::base::V1_0

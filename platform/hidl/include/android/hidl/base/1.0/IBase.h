// The base interface every HIDL interface derives from: identity (interface chain, descriptor,
// hash chain), liveness (ping, death links) and debugging operations.
#pragma once

#include <functional>

#include <android/hidl/base/1.0/types.h>
#include <hidl/HidlSupport.h>
#include <hidl/Status.h>

namespace android::hidl::base::V1_0 {

using ::android::sp;
using ::android::hardware::hidl_array;
using ::android::hardware::hidl_death_recipient;
using ::android::hardware::hidl_handle;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;

// RefBase is a virtual base so that a class reaching it by several paths still has a single
// reference count. The operations are virtual but not pure, so an implementation overrides only
// those it needs.
struct IBase : virtual public ::android::RefBase {
    static const char* descriptor;

    // Local implementations keep this default; BpHwBase overrides it with true.
    virtual bool isRemote() const { return false; }

    using interfaceChain_cb = std::function<void(const hidl_vec<hidl_string>& descriptors)>;
    // Results arrive through the callback, since Return<void> carries only the status of the call.
    virtual Return<void> interfaceChain(interfaceChain_cb _hidl_cb);
    virtual Return<void> debug(const hidl_handle& fd, const hidl_vec<hidl_string>& options);
    using interfaceDescriptor_cb = std::function<void(const hidl_string& descriptor)>;
    virtual Return<void> interfaceDescriptor(interfaceDescriptor_cb _hidl_cb);
    using getHashChain_cb = std::function<void(const hidl_vec<hidl_array<uint8_t, 32>>& hashchain)>;
    // Every hash in the chain has a fixed length of 32 bytes, the same type as kIBaseHash.
    virtual Return<void> getHashChain(getHashChain_cb _hidl_cb);
    virtual Return<void> setHALInstrumentation();
    // The Return wrapper reports whether the call worked, and the bool inside whether the link was
    // made. The cookie is handed back to the recipient on death.
    virtual Return<bool> linkToDeath(const sp<hidl_death_recipient>& recipient, uint64_t cookie);
    virtual Return<void> ping();
    using getDebugInfo_cb = std::function<void(const DebugInfo& info)>;
    virtual Return<void> getDebugInfo(getDebugInfo_cb _hidl_cb);
    virtual Return<void> notifySyspropsChanged();
    // Takes no cookie, so a link is identified by its recipient alone.
    virtual Return<bool> unlinkToDeath(const sp<hidl_death_recipient>& recipient);

    virtual ~IBase() = default;

    // Source and target are the same type here, so no narrower interface is involved.
    static Return<sp<IBase>> castFrom(const sp<IBase>& parent, bool emitError = false);
};

// The published hash of this interface's definition.
extern const hidl_array<uint8_t, 32> kIBaseHash;

// Transaction codes of the base operations, above every interface's own codes.
enum BaseTransaction : uint32_t {
    // The codes that follow count up from this one, ending with 0x0f000008 for
    // kNotifySyspropsChangedCode. They are sent between processes, so reordering or inserting
    // entries would make two sides disagree. The death-link operations have no code.
    kInterfaceChainCode = 0x0f000001,
    kDebugCode,
    kInterfaceDescriptorCode,
    kGetHashChainCode,
    kSetHALInstrumentationCode,
    kPingCode,
    kGetDebugInfoCode,
    kNotifySyspropsChangedCode,
};

}  // namespace android::hidl::base::V1_0

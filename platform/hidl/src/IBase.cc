// Defaults of the base interface.

#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HidlBinderSupport.h>

namespace android::hidl::base::V1_0 {

// Supplies the answers an interface object gives when nothing more specific is implemented.
// Queries hand their result to a callback that runs before the method returns, while the remaining
// operations just report success or a simple boolean. The descriptor and the hash below describe
// this one interface, and the two chain queries each deliver a single entry for it.
const char* IBase::descriptor = "android.hidl.base@1.0::IBase";

const hidl_array<uint8_t, 32> kIBaseHash = {{0xec, 0x7f, 0xd7, 0x9e, 0xd0, 0x2d, 0xfa, 0x85,
                                             0xbc, 0x49, 0x94, 0x26, 0xad, 0xae, 0x3e, 0xbe,
                                             0x23, 0xef, 0x05, 0x24, 0xf3, 0xcd, 0x69, 0x57,
                                             0x13, 0x93, 0x24, 0xb8, 0x3b, 0x18, 0xca, 0x4c}};

Return<void> IBase::interfaceChain(interfaceChain_cb cb) {
    // The vector is a temporary that dies after this statement, so a callback that needs the names
    // later has to copy them.
    cb(hidl_vec<hidl_string>{descriptor});
    return Return<void>();
}

Return<void> IBase::debug(const hidl_handle&, const hidl_vec<hidl_string>&) { return Return<void>(); }

Return<void> IBase::interfaceDescriptor(interfaceDescriptor_cb cb) {
    cb(descriptor);
    return Return<void>();
}

Return<void> IBase::getHashChain(getHashChain_cb cb) {
    // One hash for the one name that interfaceChain reports, so index 0 means the same interface
    // in both lists.
    cb(hidl_vec<hidl_array<uint8_t, 32>>{kIBaseHash});
    return Return<void>();
}

Return<void> IBase::setHALInstrumentation() { return Return<void>(); }

Return<bool> IBase::linkToDeath(const sp<hidl_death_recipient>& recipient, uint64_t) {
    // The result only tells whether a recipient was given; the cookie is ignored.
    return recipient != nullptr;
}

Return<void> IBase::ping() { return Return<void>(); }

Return<void> IBase::getDebugInfo(getDebugInfo_cb cb) {
    DebugInfo info;
    // These are fixed values: a pid of -1 and a pointer of 0 identify no process or object.
    info.pid = -1;
    info.ptr = 0;
    info.arch = DebugInfo::Architecture::IS_32BIT;
    cb(info);
    return Return<void>();
}

Return<void> IBase::notifySyspropsChanged() {
    ::android::hardware::report_sysprop_change();
    return Return<void>();
}

Return<bool> IBase::unlinkToDeath(const sp<hidl_death_recipient>& recipient) {
    return recipient != nullptr;
}

// The parent already has the target type, so no check is made and a null parent comes back as
// null.
Return<sp<IBase>> IBase::castFrom(const sp<IBase>& parent, bool) { return parent; }

}  // namespace android::hidl::base::V1_0

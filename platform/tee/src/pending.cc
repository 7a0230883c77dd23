// Services whose implementation follows; they answer TEE_ERROR_NOT_IMPLEMENTED until then.

#include <tee_dev.h>
#include <teeq_ext.h>

#include <cerrno>

extern "C" {

// Answers each call with a fixed failure and touches no argument, so the caller's output buffers
// and lengths stay as they were.
TEE_Result TEEQ_DeriveKeyKDF(const void*, uint32_t, const void*, uint32_t, uint32_t, TEE_ObjectHandle) {
    return TEE_ERROR_NOT_IMPLEMENTED;
}
TEE_Result TEEQ_WrapSecureObject(const void*, uint32_t, void*, uint32_t*, const SecureObjectTarget*) {
    return TEE_ERROR_NOT_IMPLEMENTED;
}
TEE_Result TEEQ_UnwrapSecureObject(const void*, uint32_t, void*, uint32_t*) {
    return TEE_ERROR_NOT_IMPLEMENTED;
}
TEE_Result TEEQ_CheckSecureObjectCreator(const void*, uint32_t, const SecureObjectTarget*) {
    return TEE_ERROR_NOT_IMPLEMENTED;
}
TEE_Result TEEQ_WrappedWithREK(TEEQ_REKRequest*) { return TEE_ERROR_NOT_IMPLEMENTED; }
TEE_Result TEEQ_GetIrsFlagValue(const uint32_t*, uint32_t*) { return TEE_ERROR_NOT_IMPLEMENTED; }
// Fails as for a device node that does not exist.
int tee_dev_open(const char*, int) { errno = ENOENT; return -1; }
// tee_dev_open gives out no descriptor, so whatever is passed here or to tee_dev_close is reported
// as a bad one.
int tee_dev_ioctl(int, unsigned long, void*) { errno = EBADF; return -1; }
int tee_dev_close(int) { errno = EBADF; return -1; }

}  // extern "C"

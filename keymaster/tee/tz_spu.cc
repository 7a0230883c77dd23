/*
 * Answers the secure-processor key operations with fixed results and carries signing and
 * verification to the crypto-manager driver. tz_spu_sign and tz_spu_verify each open the driver,
 * issue one ioctl through cm_ice_sign or cm_ice_verify, and close it again. They share the
 * descriptor g_cm_fd, so an open must be paired with a close before the next one. The tz_spu
 * signing calls report 1 for success, while the cm calls report 0.
 */
#include "tee/tz_spu.h"

#include <errno.h>
#include <fcntl.h>
#include <tee_dev.h>
#include <tee_internal_api.h>

#include <climits>
#include <cstring>

#include "log/km_log.h"

namespace {

constexpr int kPkeySignatureSize = 104;

int g_cm_fd = -1;

// Pointers travel as integers, so the buffers must stay valid until the ioctl returns.
// signature_len is left at 0 for the caller to fill, because its meaning differs between signing
// and verifying.
crypto_manager_request cm_request(uint32_t command, uint32_t handle0, uint32_t handle1, const uint8_t* data,
                                  uint32_t len, const uint8_t* sig) {
    crypto_manager_request r;
    memset(&r, 0, sizeof(r));
    r.command = command;
    r.handle[0] = handle0;
    r.handle[1] = handle1;
    r.data = reinterpret_cast<uintptr_t>(data);
    r.data_len = len;
    r.signature = reinterpret_cast<uintptr_t>(sig);
    return r;
}

// The second attempt can work because cm_drv_close keeps the descriptor when it fails. Its result
// is ignored, so a close failure does not change the signing or verification answer.
void cm_close_retrying() {
    if (cm_drv_close() != 0) {
        KM_LOGE("%sFailed to close CryptoManager Driver \n Tying again ...");
        cm_drv_close();
    }
}

}  // namespace

// Clears the output even though nothing is generated, so a caller never reads a stale reference.
int tz_spu_generate_key(const uint8_t*, size_t, uint64_t* key_ref) {
    if (key_ref) *key_ref = 0;
    return TZ_SPU_UNIMPLEMENTED;
}
int tz_spu_import_key(const uint8_t*, size_t) { return TZ_SPU_UNIMPLEMENTED; }
int tz_spu_export_key(const uint8_t*, size_t, uint8_t** out, size_t* out_len) {
    if (out) *out = nullptr;
    if (out_len) *out_len = 0;
    return TZ_SPU_UNIMPLEMENTED;
}
int tz_spu_load_key(const uint8_t*, size_t) { return TZ_SPU_UNIMPLEMENTED; }
int tz_spu_generate_attestation_key(const uint8_t*, size_t) { return TZ_SPU_UNIMPLEMENTED; }
int tz_spu_get_attestation_key(const uint8_t*, size_t) { return TZ_SPU_UNIMPLEMENTED; }
int tz_spu_sign_hash(const uint8_t*, size_t, const uint8_t*, uint8_t*, size_t*) { return TZ_SPU_UNIMPLEMENTED; }

int tz_spu_sign(const uint32_t handle[2], const uint8_t* data, size_t len, uint8_t* sig, size_t* sig_len) {
    if (cm_drv_open() != 0) {
        KM_LOGE("%sFailed to open CryptoManager Driver");
        return 0;
    }
    int answer = 0;
    // n carries the caller's capacity in, and *sig_len is updated from it only on success. A
    // capacity that does not fit in 32 bits is passed as 0.
    uint32_t n = sig_len && *sig_len <= UINT32_MAX ? static_cast<uint32_t>(*sig_len) : 0;
    if (len > UINT32_MAX ||
        cm_ice_sign(handle[0], handle[1], data, static_cast<uint32_t>(len), sig, &n) != 0) {
        KM_LOGE("%sFailed to IEE_sign");
    } else {
        *sig_len = n;
        answer = 1;
    }
    cm_close_retrying();
    KM_LOGW("%stz_spu_sign(%d)", answer);
    return answer;
}

int tz_spu_verify(const uint32_t handle[2], const uint8_t* data, size_t len, const uint8_t* sig, size_t sig_len) {
    if (cm_drv_open() != 0) {
        KM_LOGE("%sFailed to open CryptoManager Driver");
        return 0;
    }
    int answer = 0;
    // The lengths are checked first, so an oversized one fails before the casts could shorten it.
    if (len > UINT32_MAX || sig_len > UINT32_MAX ||
        cm_ice_verify(handle[0], handle[1], data, static_cast<uint32_t>(len), sig, static_cast<uint32_t>(sig_len)) !=
            0) {
        KM_LOGE("%sFailed to IEE_verify");
    } else {
        answer = 1;
    }
    cm_close_retrying();
    KM_LOGW("%stz_spu_verify(%d)", answer);
    return answer;
}

// Sizes other than these three give 0, so callers can take 0 as unsupported.
int tz_spu_sig_size(int bits) {
    switch (bits) {
        case 256:
            return 64;
        case 384:
            return 96;
        case 521:
            return 136;
        default:
            return 0;
    }
}

int tz_spu_pkey_sign(const uint8_t*, size_t, uint8_t*, size_t*) { return 0; }
int tz_spu_pkey_size() { return kPkeySignatureSize; }

int cm_drv_open() {
    g_cm_fd = tee_dev_open(TEE_DEV_CRYPTO_MANAGER, O_RDWR);
    if (g_cm_fd < 0) {
        tee_printf("[CM] TA: ERROR: cm_drv_open: errno: %d\n", errno);
        // As an int this is -65536; the callers here test only for a nonzero result.
        return static_cast<int>(0xFFFF0000u);
    }
    tee_printf("[CM] TA: driver open: success\n");
    return 0;
}

int cm_drv_close() {
    if (tee_dev_close(g_cm_fd) != 0) {
        tee_printf("[CM] TA: ERROR: cm_drv_close: errno: %d\n", errno);
        return static_cast<int>(0xFFFF0000u);
    }
    // Reset only after a successful close, which leaves the descriptor in place for a retry.
    g_cm_fd = -1;
    tee_printf("[CM] TA: driver close: success\n");
    return 0;
}

int cm_ice_sign(uint32_t handle0, uint32_t handle1, const uint8_t* data, uint32_t len, uint8_t* sig,
                uint32_t* sig_len) {
    crypto_manager_request r = cm_request(CRYPTO_MANAGER_ICE_SIGN, handle0, handle1, data, len, sig);
    // For signing this field holds the address of the length, so the driver can report the size it
    // produced.
    r.signature_len = reinterpret_cast<uintptr_t>(sig_len);
    int result = tee_dev_ioctl(g_cm_fd, CRYPTO_MANAGER_ICE_SIGN, &r);
    if (result != 0) tee_printf("[CM] TA: ERROR: ICE_SIGN: ioctl error: %d, ret: 0x%x\n", errno, result);
    return result;
}

int cm_ice_verify(uint32_t handle0, uint32_t handle1, const uint8_t* data, uint32_t len, const uint8_t* sig,
                  uint32_t sig_len) {
    crypto_manager_request r = cm_request(CRYPTO_MANAGER_ICE_VERIFY, handle0, handle1, data, len, sig);
    // For verifying the field holds the length itself, since nothing is written back.
    r.signature_len = sig_len;
    int result = tee_dev_ioctl(g_cm_fd, CRYPTO_MANAGER_ICE_VERIFY, &r);
    if (result != 0) tee_printf("[CM] TA: ERROR: ICE_VERIFY: ioctl error: %d, ret: 0x%x\n", errno, result);
    return result;
}

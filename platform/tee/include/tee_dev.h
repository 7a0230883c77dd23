// TEE device nodes. Trusted applications reach the TEE's drivers through these calls, never
// through the host's /dev: the simulated device answers for "/dev/gatekeeper_driver" and
// "/dev/crypto_manager" (see <muraven/device.h> for the values tests set).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TEE_DEV_GATEKEEPER       "/dev/gatekeeper_driver"
#define TEE_DEV_CRYPTO_MANAGER   "/dev/crypto_manager"

// Gatekeeper: request 1 fills the 36-byte record below.
#define GATEKEEPER_IOCTL_GET_HMAC_KEY 1u
typedef struct {
    uint8_t key[32];      // auth-token HMAC key
    uint32_t status;      // 0 or 1 success
} gatekeeper_key_record;

// Crypto manager: requests 19 (sign) and 20 (verify) with the 48-byte record below.
#define CRYPTO_MANAGER_ICE_SIGN   19u
#define CRYPTO_MANAGER_ICE_VERIFY 20u
typedef struct {
    uint32_t command;
    uint32_t reserved0;
    uint32_t handle[2];        // the key's secure-processor handle
    uint64_t data;             // address of the data
    uint32_t data_len;
    uint32_t reserved1;
    uint64_t signature;        // address of the signature
    uint64_t signature_len;    // verify: the length; sign: address of the caller's uint32_t length
} crypto_manager_request;

// open/ioctl/close on a TEE device node, with the POSIX conventions: -1 and errno on failure
// (ENOENT for a node the device lacks, EIO when a test told the node to fail).
int tee_dev_open(const char* path, int flags);
int tee_dev_ioctl(int fd, unsigned long request, void* arg);
int tee_dev_close(int fd);

#ifdef __cplusplus
}
#endif

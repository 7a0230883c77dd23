// MURAVEN vendor extensions of the TEE internal API: the shared-memory check, device-bound key
// derivation, secure objects sealed for a named application, sealing under the root encryption
// key (REK), and the device's integrity flags.
#pragma once

#include <tee_internal_api.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Shared-memory check ------------------------------------------------------------------------

#define TEEQ_MEM_READ   1u
#define TEEQ_MEM_WRITE  2u

// 0 when the whole range [buffer, buffer + size) lies in memory that the normal-world client
// shared with the current invocation, with every access kind asked (TEEQ_MEM_READ, TEEQ_MEM_WRITE
// or both). An input reference is readable, an output reference writable, an in/out reference
// both. Private memory of the application (its heap, stack, globals, or buffers another
// application passed in a TA-to-TA call) answers TEE_ERROR_ACCESS_DENIED.
TEE_Result TEEQ_IsREESharedMemory(uint32_t access, const void* buffer, uint32_t size);

// ---- Device-bound key derivation --------------------------------------------------------------

// Derives keySize bytes from the device's hardware root key, the input and the salt (the salt
// may be NULL with saltLen 0), and stores them as the secret value of `key`, a transient object
// whose maximum size holds keySize * 8 bits. The same input and salt on the same device always
// give the same key; no other device can derive it.
TEE_Result TEEQ_DeriveKeyKDF(const void* input, uint32_t inputLen, const void* salt,
                             uint32_t saltLen, uint32_t keySize, TEE_ObjectHandle key);

// ---- Secure objects ---------------------------------------------------------------------------

#define TEEQ_SO_KIND_NONE   1u   // no application named: the creator itself is the target
#define TEEQ_SO_KIND_NAMED  4u   // the application or driver named by `uuid`

// The 36-byte descriptor of a secure object's target (wrap) or expected creator (check).
typedef struct {
    uint32_t kind;
    uint8_t uuid[16];     // in the byte order of the UUID's text form
    char group[16];       // NUL-padded: "vorlane_ta" for trusted applications
} SecureObjectTarget;

#ifdef __cplusplus
static_assert(sizeof(SecureObjectTarget) == 36, "SecureObjectTarget is 36 bytes");
#endif

// A secure object is at most this many bytes longer than its content.
#define TEEQ_SO_OVERHEAD 40u

// Seals `data` for the target under the device key and records the calling application as the
// creator. *outLen holds the capacity on entry and the object's length on return
// (TEE_ERROR_SHORT_BUFFER with the needed length when the capacity is too small).
TEE_Result TEEQ_WrapSecureObject(const void* data, uint32_t dataLen, void* out, uint32_t* outLen,
                                 const SecureObjectTarget* target);
// Opens an object made for the calling application on this device; *outLen holds the capacity
// on entry and the content's length on return. Anything else (another target, another device,
// an altered object) answers TEE_ERROR_ACCESS_DENIED or TEE_ERROR_MAC_INVALID.
TEE_Result TEEQ_UnwrapSecureObject(const void* object, uint32_t objectLen, void* out,
                                   uint32_t* outLen);
// 0 when the object was made on this device by the application named in `creator` (kind 4);
// TEE_ERROR_ACCESS_DENIED when another application made it, TEE_ERROR_BAD_FORMAT when the
// object is malformed or not from this device.
TEE_Result TEEQ_CheckSecureObjectCreator(const void* object, uint32_t objectLen,
                                         const SecureObjectTarget* creator);

// ---- Sealing under the root encryption key ----------------------------------------------------

#define TEEQ_REK_MAX_SALT       60u
#define TEEQ_REK_MAX_IV         12u
#define TEEQ_REK_MAX_AAD        32u
#define TEEQ_REK_MAX_DATA       4096u
#define TEEQ_REK_MAX_TAG        16u
#define TEEQ_REK_SEAL           0u
#define TEEQ_REK_OPEN           1u

// The request record of TEEQ_WrappedWithREK (8340 bytes, lengths little-endian).
// Seal: plaintext in, ciphertext and tag out (ciphertextLen holds the capacity on entry).
// Open: ciphertext and tag in, plaintext out (plaintextLen holds the capacity on entry); the
// tag is checked and returned unchanged.
typedef struct {
    uint8_t salt[60];
    uint32_t saltLen;
    uint8_t iv[12];
    uint32_t ivLen;
    uint8_t aad[32];
    uint32_t aadLen;
    uint8_t plaintext[4096];
    uint32_t plaintextLen;
    uint8_t ciphertext[4096];
    uint32_t ciphertextLen;
    uint8_t tag[16];
    uint32_t tagLen;
    uint32_t operation;
} TEEQ_REKRequest;

#ifdef __cplusplus
static_assert(sizeof(TEEQ_REKRequest) == 8340, "REK request record is 8340 bytes");
#endif

// AES-256-GCM under a key derived from the device's root encryption key and the salt.
TEE_Result TEEQ_WrappedWithREK(TEEQ_REKRequest* request);

// ---- Integrity flags --------------------------------------------------------------------------

#define TEEQ_IRS_FLAG_COMPROMISED 5u

// Reads the device flag *flagId into *value (0 for a flag the device never set).
TEE_Result TEEQ_GetIrsFlagValue(const uint32_t* flagId, uint32_t* value);

// ---- Platform algorithms ----------------------------------------------------------------------

// AES-CBC with the platform's padding: PKCS#7 added when encrypting, checked and removed when
// decrypting (TEE_ERROR_BAD_FORMAT on bad padding).
#define TEEQ_ALG_AES_CBC_PAD 0x12000110u

#ifdef __cplusplus
}
#endif

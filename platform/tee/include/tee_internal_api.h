// MURAVEN TEE internal API: the GlobalPlatform TEE Internal Core API subset that trusted
// applications call (entry points, parameters, memory, random numbers, time, transient objects,
// digest and cipher operations, TA-to-TA sessions), plus the runtime's console output.
//
// Sizes of parameters, attributes and operation buffers are 32-bit, as in the Internal Core API
// 1.1; the memory functions take size_t so that any length converts without a cast.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Results and origins ----------------------------------------------------------------------

typedef uint32_t TEE_Result;

#define TEE_SUCCESS                 0x00000000u
#define TEE_ERROR_GENERIC           0xFFFF0000u
#define TEE_ERROR_ACCESS_DENIED     0xFFFF0001u
#define TEE_ERROR_CANCEL            0xFFFF0002u
#define TEE_ERROR_ACCESS_CONFLICT   0xFFFF0003u
#define TEE_ERROR_EXCESS_DATA       0xFFFF0004u
#define TEE_ERROR_BAD_FORMAT        0xFFFF0005u
#define TEE_ERROR_BAD_PARAMETERS    0xFFFF0006u
#define TEE_ERROR_BAD_STATE         0xFFFF0007u
#define TEE_ERROR_ITEM_NOT_FOUND    0xFFFF0008u
#define TEE_ERROR_NOT_IMPLEMENTED   0xFFFF0009u
#define TEE_ERROR_NOT_SUPPORTED     0xFFFF000Au
#define TEE_ERROR_NO_DATA           0xFFFF000Bu
#define TEE_ERROR_OUT_OF_MEMORY     0xFFFF000Cu
#define TEE_ERROR_BUSY              0xFFFF000Du
#define TEE_ERROR_COMMUNICATION     0xFFFF000Eu
#define TEE_ERROR_SECURITY          0xFFFF000Fu
#define TEE_ERROR_SHORT_BUFFER      0xFFFF0010u
#define TEE_ERROR_TARGET_DEAD       0xFFFF3024u
#define TEE_ERROR_MAC_INVALID       0xFFFF3071u
#define TEE_ERROR_SIGNATURE_INVALID 0xFFFF3072u

#define TEE_ORIGIN_API          0x00000001u
#define TEE_ORIGIN_COMMS        0x00000002u
#define TEE_ORIGIN_TEE          0x00000003u
#define TEE_ORIGIN_TRUSTED_APP  0x00000004u

#define TEE_TIMEOUT_INFINITE    0xFFFFFFFFu

// ---- Identities -------------------------------------------------------------------------------

typedef struct {
    uint32_t timeLow;
    uint16_t timeMid;
    uint16_t timeHiAndVersion;
    uint8_t clockSeqAndNode[8];
} TEE_UUID;

#define TEE_LOGIN_PUBLIC            0x00000000u
#define TEE_LOGIN_USER              0x00000001u
#define TEE_LOGIN_GROUP             0x00000002u
#define TEE_LOGIN_APPLICATION       0x00000004u
#define TEE_LOGIN_TRUSTED_APP       0xF0000000u

typedef struct {
    uint32_t login;
    TEE_UUID uuid;
} TEE_Identity;

// ---- Parameters -------------------------------------------------------------------------------

typedef union {
    struct {
        void* buffer;
        uint32_t size;
    } memref;
    struct {
        uint32_t a;
        uint32_t b;
    } value;
} TEE_Param;

#define TEE_PARAM_TYPE_NONE          0u
#define TEE_PARAM_TYPE_VALUE_INPUT   1u
#define TEE_PARAM_TYPE_VALUE_OUTPUT  2u
#define TEE_PARAM_TYPE_VALUE_INOUT   3u
#define TEE_PARAM_TYPE_MEMREF_INPUT  5u
#define TEE_PARAM_TYPE_MEMREF_OUTPUT 6u
#define TEE_PARAM_TYPE_MEMREF_INOUT  7u

#define TEE_NUM_PARAMS 4

#define TEE_PARAM_TYPES(t0, t1, t2, t3) \
    ((uint32_t)(t0) | ((uint32_t)(t1) << 4) | ((uint32_t)(t2) << 8) | ((uint32_t)(t3) << 12))
#define TEE_PARAM_TYPE_GET(types, index) (((types) >> ((index) * 4)) & 0xFu)

// ---- Handles ----------------------------------------------------------------------------------

typedef struct __TEE_TASessionHandle* TEE_TASessionHandle;
typedef struct __TEE_ObjectHandle* TEE_ObjectHandle;
typedef struct __TEE_OperationHandle* TEE_OperationHandle;

#define TEE_HANDLE_NULL 0

// ---- Trusted-application entry points and property block --------------------------------------

// Marks what a trusted application exports. Applications are built with hidden visibility
// (vendor_trusted_app), so only the entry points and the property block are visible to the
// loader, and two applications' globals never meet.
#define TA_EXPORT __attribute__((visibility("default")))

TA_EXPORT TEE_Result TA_CreateEntryPoint(void);
TA_EXPORT void TA_DestroyEntryPoint(void);
TA_EXPORT TEE_Result TA_OpenSessionEntryPoint(uint32_t paramTypes, TEE_Param params[TEE_NUM_PARAMS],
                                              void** sessionContext);
TA_EXPORT void TA_CloseSessionEntryPoint(void* sessionContext);
TA_EXPORT TEE_Result TA_InvokeCommandEntryPoint(void* sessionContext, uint32_t commandID,
                                                uint32_t paramTypes,
                                                TEE_Param params[TEE_NUM_PARAMS]);

// The 112-byte property block the loader reads (section "TA_property", little-endian words).
// The numeric words mean what the loader defines; each application declares its own values.
typedef struct {
    uint8_t uuid[16];        // in the byte order of the UUID's text form
    uint8_t flags[4];
    uint32_t word20;
    uint32_t word24;
    char version[20];        // NUL-padded
    char description[20];    // NUL-padded
    uint32_t word68;
    uint32_t word72;
    uint32_t word76;
    uint32_t word80;
    char group[28];          // NUL-padded, "vorlane_ta" for trusted applications
} TA_PropertyBlock;

#ifdef __cplusplus
static_assert(sizeof(TA_PropertyBlock) == 112, "property block is 112 bytes");
#define TA_PROPERTY_LINKAGE extern "C"
#else
_Static_assert(sizeof(TA_PropertyBlock) == 112, "property block is 112 bytes");
#define TA_PROPERTY_LINKAGE
#endif

// Defines the application's property block: `TA_PROPERTY_BLOCK = { ... };`
#define TA_PROPERTY_BLOCK                                                                     \
    TA_PROPERTY_LINKAGE TA_EXPORT const TA_PropertyBlock ta_property_block                    \
        __attribute__((section("TA_property"), used))

// ---- Memory -----------------------------------------------------------------------------------

#define TEE_MALLOC_FILL_ZERO  0x00000000u
#define TEE_MALLOC_NO_FILL    0x00000001u
#define TEE_MALLOC_NO_SHARE   0x00000002u

// Zero-filled unless TEE_MALLOC_NO_FILL is given; NULL for size 0 or when memory runs out.
void* TEE_Malloc(size_t size, uint32_t hint);
void* TEE_Realloc(void* buffer, size_t newSize);
void TEE_Free(void* buffer);
void TEE_MemMove(void* dest, const void* src, size_t size);
void TEE_MemFill(void* buffer, uint32_t x, size_t size);
int32_t TEE_MemCompare(const void* buffer1, const void* buffer2, size_t size);

// ---- Random numbers, time, panic ---------------------------------------------------------------

void TEE_GenerateRandom(void* randomBuffer, uint32_t randomBufferLen);

typedef struct {
    uint32_t seconds;
    uint32_t millis;
} TEE_Time;

// Time since the device started (or as the simulated device's clock is set).
void TEE_GetSystemTime(TEE_Time* time);

// Ends the calling application: logs the code and aborts the process.
void TEE_Panic(TEE_Result panicCode) __attribute__((noreturn));

// ---- Transient objects and attributes ----------------------------------------------------------

#define TEE_TYPE_AES               0xA0000010u
#define TEE_TYPE_HMAC_SHA1         0xA0000002u
#define TEE_TYPE_HMAC_SHA256       0xA0000004u
#define TEE_TYPE_GENERIC_SECRET    0xA0000000u

#define TEE_ATTR_SECRET_VALUE      0xC0000000u

typedef struct {
    uint32_t attributeID;
    union {
        struct {
            void* buffer;
            uint32_t length;
        } ref;
        struct {
            uint32_t a;
            uint32_t b;
        } value;
    } content;
} TEE_Attribute;

typedef struct {
    uint32_t objectType;
    uint32_t objectSize;      // bits of the secret held
    uint32_t maxObjectSize;   // bits
    uint32_t objectUsage;
    uint32_t dataSize;
    uint32_t dataPosition;
    uint32_t handleFlags;
} TEE_ObjectInfo;

#define TEE_HANDLE_FLAG_INITIALIZED 0x00020000u

TEE_Result TEE_AllocateTransientObject(uint32_t objectType, uint32_t maxObjectSize,
                                       TEE_ObjectHandle* object);
void TEE_FreeTransientObject(TEE_ObjectHandle object);
void TEE_ResetTransientObject(TEE_ObjectHandle object);
void TEE_CloseObject(TEE_ObjectHandle object);
TEE_Result TEE_PopulateTransientObject(TEE_ObjectHandle object, const TEE_Attribute* attrs,
                                       uint32_t attrCount);
void TEE_InitRefAttribute(TEE_Attribute* attr, uint32_t attributeID, const void* buffer,
                          uint32_t length);
void TEE_InitValueAttribute(TEE_Attribute* attr, uint32_t attributeID, uint32_t a, uint32_t b);
// Copies the attribute out; TEE_ERROR_SHORT_BUFFER with the needed size when `size` is too small.
TEE_Result TEE_GetObjectBufferAttribute(TEE_ObjectHandle object, uint32_t attributeID,
                                        void* buffer, uint32_t* size);
TEE_Result TEE_GetObjectInfo1(TEE_ObjectHandle object, TEE_ObjectInfo* info);

// ---- Operations -------------------------------------------------------------------------------

#define TEE_MODE_ENCRYPT  0u
#define TEE_MODE_DECRYPT  1u
#define TEE_MODE_SIGN     2u
#define TEE_MODE_VERIFY   3u
#define TEE_MODE_MAC      4u
#define TEE_MODE_DIGEST   5u
#define TEE_MODE_DERIVE   6u

#define TEE_ALG_AES_ECB_NOPAD  0x10000010u
#define TEE_ALG_AES_CBC_NOPAD  0x10000110u
#define TEE_ALG_MD5            0x50000001u
#define TEE_ALG_SHA1           0x50000002u
#define TEE_ALG_SHA224         0x50000003u
#define TEE_ALG_SHA256         0x50000004u
#define TEE_ALG_SHA384         0x50000005u
#define TEE_ALG_SHA512         0x50000006u

TEE_Result TEE_AllocateOperation(TEE_OperationHandle* operation, uint32_t algorithm,
                                 uint32_t mode, uint32_t maxKeySize);
void TEE_FreeOperation(TEE_OperationHandle operation);
void TEE_ResetOperation(TEE_OperationHandle operation);
TEE_Result TEE_SetOperationKey(TEE_OperationHandle operation, TEE_ObjectHandle key);

void TEE_DigestUpdate(TEE_OperationHandle operation, const void* chunk, uint32_t chunkSize);
TEE_Result TEE_DigestDoFinal(TEE_OperationHandle operation, const void* chunk, uint32_t chunkLen,
                             void* hash, uint32_t* hashLen);

void TEE_CipherInit(TEE_OperationHandle operation, const void* IV, uint32_t IVLen);
TEE_Result TEE_CipherUpdate(TEE_OperationHandle operation, const void* srcData, uint32_t srcLen,
                            void* destData, uint32_t* destLen);
TEE_Result TEE_CipherDoFinal(TEE_OperationHandle operation, const void* srcData, uint32_t srcLen,
                             void* destData, uint32_t* destLen);

// ---- TA-to-TA sessions ------------------------------------------------------------------------

TEE_Result TEE_OpenTASession(const TEE_UUID* destination, uint32_t cancellationRequestTimeout,
                             uint32_t paramTypes, TEE_Param params[TEE_NUM_PARAMS],
                             TEE_TASessionHandle* session, uint32_t* returnOrigin);
void TEE_CloseTASession(TEE_TASessionHandle session);
TEE_Result TEE_InvokeTACommand(TEE_TASessionHandle session, uint32_t cancellationRequestTimeout,
                               uint32_t commandID, uint32_t paramTypes,
                               TEE_Param params[TEE_NUM_PARAMS], uint32_t* returnOrigin);

// ---- Runtime library: console output -----------------------------------------------------------

// Prints formatted text on the TEE console (one line per call; a trailing newline is optional).
int tee_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif

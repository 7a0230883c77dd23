// Request and answer element tags of the service key manager, and its own UUID (the creator and
// target of device-root-key blobs).
#pragma once

#include <cstdint>

#define SKM_TAG_CSR_BLOB_DATA 8u   // CSR blob: the complete inner container
#define SKM_TAG_DRK_BLOB 15u       // the device-root-key blob as 0xB811 sealed it
#define SKM_TAG_KEY_INFO 16u       // 0xB914: key info (5 bytes); first generation: the 128-byte request
#define SKM_TAG_ATTRIBUTES 17u     // optional certificate attributes
#define SKM_TAG_DC 18u             // the DC text; in 0xB914 the first UID part
#define SKM_TAG_UID 19u            // the UID text
#define SKM_TAG_CSR_SIGNATURE 25u  // CSR blob: signature over element 8
#define SKM_TAG_CERTIFICATE 27u    // a certificate, or the new public key inside the signing request
#define SKM_TAG_CLIENT_FIELD 28u   // copied into the signing request unchanged
#define SKM_TAG_SERVICE_NAME 36u
#define SKM_TAG_UID_PART2 39u

#define SKM_FIELD_MAX 32u  // the DC and UID parts of a request keep at most 32 bytes

// 00000000-0000-0000-0000-000000534b4d: thirteen zero bytes, then "SKM".
inline constexpr uint8_t kSkmUuid[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x53, 0x4b, 0x4d};

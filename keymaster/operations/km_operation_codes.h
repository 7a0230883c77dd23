// The further keymaster results of the operation and authorization code, in the published
// numbering, and the values of the enumerated tags the engines read.
#pragma once

#include <cstdint>

#include "km_errors.h"
#include "attestation/km_attest_errors.h"

// These codes are all negative and success is 0, so code such as km_rsa_begin tests `r != 0` and
// passes the value up unchanged. The list is not in numeric order, so search it before adding a
// number.
constexpr int32_t KM_ERROR_UNSUPPORTED_PURPOSE = -2;
constexpr int32_t KM_ERROR_UNSUPPORTED_ALGORITHM = -4;
constexpr int32_t KM_ERROR_UNSUPPORTED_BLOCK_MODE = -7;
constexpr int32_t KM_ERROR_INCOMPATIBLE_BLOCK_MODE = -8;
constexpr int32_t KM_ERROR_INCOMPATIBLE_PADDING_MODE = -11;
constexpr int32_t KM_ERROR_INCOMPATIBLE_DIGEST = -13;
constexpr int32_t KM_ERROR_UNSUPPORTED_KEY_FORMAT = -17;
constexpr int32_t KM_ERROR_KEY_NOT_YET_VALID = -24;
constexpr int32_t KM_ERROR_KEY_EXPIRED = -25;
constexpr int32_t KM_ERROR_UNSUPPORTED_TAG = -39;
constexpr int32_t KM_ERROR_IMPORT_PARAMETER_MISMATCH = -44;
constexpr int32_t KM_ERROR_MISSING_MIN_MAC_LENGTH = -58;
constexpr int32_t KM_ERROR_UNSUPPORTED_MIN_MAC_LENGTH = -59;
constexpr int32_t KM_ERROR_ATTESTATION_CHALLENGE_MISSING = -63;
constexpr int32_t KM_ERROR_ROLLBACK_RESISTANCE_UNAVAILABLE = -67;
constexpr int32_t KM_ERROR_UNSUPPORTED_KEY_SIZE = -6;
constexpr int32_t KM_ERROR_UNSUPPORTED_MAC_LENGTH = -9;
constexpr int32_t KM_ERROR_UNSUPPORTED_PADDING_MODE = -10;
constexpr int32_t KM_ERROR_UNSUPPORTED_DIGEST = -12;
constexpr int32_t KM_ERROR_INVALID_OPERATION_HANDLE = -28;
constexpr int32_t KM_ERROR_TOO_MANY_OPERATIONS = -31;
constexpr int32_t KM_ERROR_INVALID_TAG = -40;
constexpr int32_t KM_ERROR_OPERATION_CANCELLED = -46;
constexpr int32_t KM_ERROR_INVALID_NONCE = -52;
constexpr int32_t KM_ERROR_MISSING_MAC_LENGTH = -53;
constexpr int32_t KM_ERROR_CALLER_NONCE_PROHIBITED = -55;
constexpr int32_t KM_ERROR_INVALID_MAC_LENGTH = -57;
constexpr int32_t KM_ERROR_UNSUPPORTED_EC_CURVE = -61;
constexpr int32_t KM_ERROR_NO_USER_CONFIRMATION = -71;
constexpr int32_t KM_ERROR_INCOMPATIBLE_MGF_DIGEST = -78;
constexpr int32_t KM_ERROR_UNSUPPORTED_MGF_DIGEST = -79;

// Values of the enumerated tags the engines read.
enum km_algorithm : uint32_t { KM_ALGORITHM_RSA = 1, KM_ALGORITHM_EC = 3, KM_ALGORITHM_AES = 32,
                               // No algorithm has the value 0, so a wiped context matches none of
                               // them; a second km_symm_release relies on this to skip its HMAC
                               // branch.
                               KM_ALGORITHM_TRIPLE_DES = 33, KM_ALGORITHM_HMAC = 128 };
// ENCRYPT is 0, the same as a zeroed field, so whether the tag was present has to come from the
// scan's count and not from the value. km_rsa_finish treats WRAP_KEY as DECRYPT and signs for each
// purpose its switch does not name, so a new purpose needs its own case there.
enum km_purpose : uint32_t { KM_PURPOSE_ENCRYPT = 0, KM_PURPOSE_DECRYPT = 1, KM_PURPOSE_SIGN = 2,
                             KM_PURPOSE_VERIFY = 3, KM_PURPOSE_DERIVE_KEY = 4, KM_PURPOSE_WRAP_KEY = 5, KM_PURPOSE_AGREE_KEY = 6,
                             KM_PURPOSE_ATTEST_KEY = 7 };
enum km_block_mode : uint32_t { KM_MODE_ECB = 1, KM_MODE_CBC = 2, KM_MODE_CTR = 3, KM_MODE_GCM = 32 };
// PKCS#1 v1.5 has separate values for encryption and signing. km_rsa_finish adds its 11-byte
// overhead to the length check for the signing value alone; an overlong encryption input is left
// for EVP_PKEY_encrypt to refuse.
enum km_padding : uint32_t { KM_PAD_NONE = 1, KM_PAD_RSA_OAEP = 2, KM_PAD_RSA_PSS = 3,
                             KM_PAD_RSA_PKCS1_1_5_ENCRYPT = 4, KM_PAD_RSA_PKCS1_1_5_SIGN = 5, KM_PAD_PKCS7 = 64 };
enum km_digest : uint32_t { KM_DIGEST_NONE = 0, KM_DIGEST_MD5 = 1, KM_DIGEST_SHA1 = 2, KM_DIGEST_SHA_2_224 = 3,
                            KM_DIGEST_SHA_2_256 = 4, KM_DIGEST_SHA_2_384 = 5, KM_DIGEST_SHA_2_512 = 6 };

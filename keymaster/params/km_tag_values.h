// Values of the enumerated tags the engines read, in the published keymaster numbering.
#pragma once

#include <cstdint>

// Gives names to the numbers that enumerated tags carry, each enum on uint32_t so that it has the
// width km_params.h uses for ENUM and ENUM_REP values.
enum km_algorithm : uint32_t { KM_ALGORITHM_RSA = 1, KM_ALGORITHM_EC = 3, KM_ALGORITHM_AES = 32,
                               KM_ALGORITHM_TRIPLE_DES = 33, KM_ALGORITHM_HMAC = 128 };
// ENCRYPT is 0, so a zero purpose is a real value and cannot stand for "no purpose".
enum km_purpose : uint32_t { KM_PURPOSE_ENCRYPT = 0, KM_PURPOSE_DECRYPT = 1, KM_PURPOSE_SIGN = 2,
                             KM_PURPOSE_VERIFY = 3, KM_PURPOSE_DERIVE_KEY = 4, KM_PURPOSE_WRAP_KEY = 5, KM_PURPOSE_AGREE_KEY = 6,
                             KM_PURPOSE_ATTEST_KEY = 7 };
enum km_block_mode : uint32_t { KM_MODE_ECB = 1, KM_MODE_CBC = 2, KM_MODE_CTR = 3, KM_MODE_GCM = 32 };
enum km_padding : uint32_t { KM_PAD_NONE = 1, KM_PAD_RSA_OAEP = 2, KM_PAD_RSA_PSS = 3,
                             KM_PAD_RSA_PKCS1_1_5_ENCRYPT = 4, KM_PAD_RSA_PKCS1_1_5_SIGN = 5, KM_PAD_PKCS7 = 64 };
// NONE is a digest value of its own, numbered 0; an absent tag shows in the lookup's count, not
// here.
enum km_digest : uint32_t { KM_DIGEST_NONE = 0, KM_DIGEST_MD5 = 1, KM_DIGEST_SHA1 = 2, KM_DIGEST_SHA_2_224 = 3,
                            KM_DIGEST_SHA_2_256 = 4, KM_DIGEST_SHA_2_384 = 5, KM_DIGEST_SHA_2_512 = 6 };

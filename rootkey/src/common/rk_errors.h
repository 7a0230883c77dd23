// Result codes of the device-root-key applications' common library. Functions return 0 (a few
// a length) or one of these; the key and algorithm layer keeps its small codes (-2 to -70).
#pragma once

enum : int {
    RK_OK = 0,

    // Key and algorithm layer.
    RK_ERR_BAD_ARG = -2,
    RK_ERR_SPKI = -7,
    RK_ERR_PRIVATE_DER = -8,
    RK_ERR_SHORT_BUFFER = -22,
    RK_ERR_ALLOC = -33,
    RK_ERR_EXPORT = -36,
    RK_ERR_SIGN = -37,
    RK_ERR_RSA_OP = -38,
    RK_ERR_VERIFY_RUN = -39,
    RK_ERR_COMPONENT = -41,
    RK_ERR_SIGNATURE_MISMATCH = -42,
    RK_ERR_GCM = -62,
    RK_ERR_EC_POPULATE = -68,
    RK_ERR_KEY_EXPORT = -70,

    // TLV container (and the service-name lookup).
    RK_ERR_TLV_INVALID = -10002,
    RK_ERR_TLV_OVERFLOW = -10003,

    // Command and certificate layer.
    RK_ERR_UNSUPPORTED = -12001,
    RK_ERR_INVALID_ARGUMENT = -12002,
    RK_ERR_LENGTH = -12003,
    RK_ERR_NO_MEMORY = -12004,
    RK_ERR_CERT_NOT_VERIFIED = -12007,
    RK_ERR_WRONG_TAG = -12008,
    RK_ERR_DIGEST_LENGTH = -12012,
    RK_ERR_LOG_CIPHER = -12013,
    RK_ERR_SERVICE_NOT_REGISTERED = -12014,
    RK_ERR_SIZE_RANGE = -12015,     // an element size of the DRK blob; a service key length
    RK_ERR_SIGN_ALGORITHM = -12016, // the requested signature algorithm is no OBJECT IDENTIFIER
    RK_ERR_CERT_BUILD = -12017,     // a certificate name or extension failed to build

    // The keybox could not be sealed for the keymaster.
    RK_ERR_KEYBOX_SEAL = -10102,

    // White-box wrappers: an engine result of implausible length (engine codes arrive as
    // 13000 + code, positive).
    RK_ERR_VWBC_OUTPUT_SIZE = -13020,

    // Certificate profile checks; the X.509 parser's codes are reported below -14000.
    RK_ERR_CERT_BASE = -14000,
    RK_ERR_ATTR_NOT_FOUND = -14002,
    RK_ERR_CA_KEY_STRUCTURE = -14003,
    RK_ERR_CA_KEY_BITS = -14004,
    RK_ERR_SIGNATURE_OID = -14008,
    RK_ERR_CERT_VERSION = -14009,
    RK_ERR_SIGNATURE_PARAMETERS = -14011,
    RK_ERR_ISSUER_OR_UID = -14012,
    RK_ERR_CALENDAR_DATE = -14013,
    RK_ERR_EXTENSIONS = -14015,

    // TEE results are folded below this base; -20001 is kept for a refused creator.
    RK_ERR_TEE_BASE = -20000,
    RK_ERR_CREATOR = -20001,
};

// A failed TEE call as the applications report it: the low 16 bits of the TEE result below
// -20000, so that every platform failure lands below the application's own codes.
inline int rk_tee_error(unsigned int teeResult) {
    return RK_ERR_TEE_BASE - static_cast<int>(teeResult & 0xFFFFu);
}

// A request element that the dispatcher could not fetch: the TLV code moved into the command
// layer's range (-10002 becomes -22002), so the client can tell it from the handler's own codes.
#define RK_TLV_TO_COMMAND_OFFSET 12000
inline int rk_element_error(int tlvCode) { return tlvCode - RK_TLV_TO_COMMAND_OFFSET; }

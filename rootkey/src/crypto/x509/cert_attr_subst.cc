/*
 * Keeps one global table with a slot for each attribute type, which certificate and key generation
 * read. parseAttrs empties it and refills it from a request's TLV bytes, setAttrSubst fills a
 * single slot, and getAttrSubst and getTlvExponent read it back. The slots hold borrowed pointers,
 * so the bytes behind them must outlive every read.
 */
#include "crypto/x509/cert_attr_subst.h"

#include "common/log/log.h"
#include "common/rk_errors.h"
#include "common/tlv/tlv.h"
#include "crypto/x509/asn1_reader.h"

namespace {

// The position of a type in this list is its index in g_attrSubst, so the table grows with the
// list.
constexpr uint32_t kSlotTypes[] = {ATTR_EXPONENT,     ATTR_SIGN_ALGORITHM, ATTR_KEY_USAGE,
                                   ATTR_DN_QUALIFIER, ATTR_EXT_KEY_USAGE,  ATTR_SUBJECT_ALT_NAME};
constexpr size_t kSlotCount = sizeof kSlotTypes / sizeof kSlotTypes[0];
// What parseAttrs reads, in this order; extKeyUsage comes only through setAttrSubst.
constexpr uint32_t kParsedTypes[] = {ATTR_EXPONENT, ATTR_SIGN_ALGORITHM, ATTR_KEY_USAGE, ATTR_DN_QUALIFIER,
                                     ATTR_SUBJECT_ALT_NAME};
constexpr size_t kMaxExponentBytes = 4;
constexpr uint32_t kSmallExponent = 3;

AttrSubst g_attrSubst[kSlotCount];

int slot_index(uint32_t type) {
    for (size_t i = 0; i < kSlotCount; ++i)
        if (kSlotTypes[i] == type) return static_cast<int>(i);
    return -1;
}

}  // namespace

AttrSubst* getAttrSubstPtr(uint32_t type) {
    int index = slot_index(type);
    if (index < 0) {
        LOG_E("%s : unsupported attrs type - %d.", "getAttrSubstPtr", static_cast<int>(type));
        return nullptr;
    }
    return &g_attrSubst[index];
}

int setAttrSubst(uint32_t type, const uint8_t* value, uint32_t length) {
    // slot_index is tried first so that an unknown type logs only this function's message, not
    // also that of getAttrSubstPtr.
    AttrSubst* slot = slot_index(type) >= 0 ? getAttrSubstPtr(type) : nullptr;
    if (slot == nullptr) {
        LOG_E("%s : Invalid argument.", "setAttrSubst");
        return RK_ERR_INVALID_ARGUMENT;
    }
    *slot = AttrSubst{length, value};
    return RK_OK;
}

int getAttrSubst(uint32_t type, const uint8_t** value, uint32_t* length) {
    AttrSubst* slot = value != nullptr && length != nullptr ? getAttrSubstPtr(type) : nullptr;
    if (slot == nullptr) {
        LOG_E("%s : Invalid argument.", "getAttrSubst");
        return RK_ERR_INVALID_ARGUMENT;
    }
    if (slot->value == nullptr) {
        LOG_E("%s : Attr's data is invalid.", "getAttrSubst");
        return RK_ERR_INVALID_ARGUMENT;
    }
    *value = slot->value;
    *length = slot->length;
    return RK_OK;
}

void clearAttrSubst() {
    for (AttrSubst& slot : g_attrSubst) slot = AttrSubst{0, nullptr};
}

int parseAttrs(const uint8_t* attributes, size_t length) {
    clearAttrSubst();
    for (uint32_t type : kParsedTypes) {
        uint16_t valueLength = 0;
        const uint8_t* value = nullptr;
        // A tag that tlvGet cannot deliver is skipped; its slot stays empty because the table was
        // cleared above.
        if (tlvGet(attributes, length, static_cast<uint8_t>(type), &valueLength, &value) != RK_OK) continue;
        g_attrSubst[slot_index(type)] = AttrSubst{valueLength, value};
    }
    return RK_OK;
}

uint32_t getTlvExponent() {
    const uint8_t* value = nullptr;
    uint32_t length = 0;
    if (getAttrSubst(ATTR_EXPONENT, &value, &length) != RK_OK) return ATTR_DEFAULT_EXPONENT;
    Asn1Header header;
    // The bytes 02 01 03 pass and give 3. An INTEGER of five content bytes is refused, since it
    // would not fit the 32-bit exponent built below.
    if (asn1ParseHeader(value, length, &header) != 0 || !asn1IsUniversal(header, ASN1_TAG_INTEGER) ||
        header.length > kMaxExponentBytes) {
        LOG_I("%s : exponent attribute corrupted.", "getTlvExponent");
        return ATTR_DEFAULT_EXPONENT;
    }
    uint32_t exponent = 0;
    for (uint32_t i = 0; i < header.length; ++i) exponent = exponent << 8 | header.contents[i];
    return exponent == kSmallExponent ? kSmallExponent : ATTR_DEFAULT_EXPONENT;
}

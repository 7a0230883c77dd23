/*
 * Decodes one fixed layout of EC private key without the library's general decoder. read_fields
 * splits the DER into scalar, curve identifier and point, group_of finds the shared group for the
 * identifier, and the key is put together from these. A null result means only that this path does
 * not apply or the library refused the values.
 */
#include "operations/km_ec_private_key.h"

#include <openssl/objects.h>

#include <cstring>

#include "der/km_der.h"

namespace {

constexpr uint32_t kDerBitString = 3;
constexpr uint32_t kDerObject = 6;
constexpr uint32_t kParametersTag = 0 | KM_DER_CONTEXT | KM_DER_CONSTRUCTED;
constexpr uint32_t kPublicKeyTag = 1 | KM_DER_CONTEXT | KM_DER_CONSTRUCTED;
constexpr uint8_t kUncompressedPoint = 0x04;

// The curves keys are made on. The library's decoder builds a group from its identifier on
// every decode, which costs more than signing; the groups here are built once and copied.
const int kNamedCurves[] = {NID_secp224r1, NID_X9_62_prime256v1, NID_secp384r1, NID_secp521r1};
constexpr size_t kNumCurves = sizeof(kNamedCurves) / sizeof(kNamedCurves[0]);
// Each group is built when its curve is first met and then stays for the life of the process. A
// build that failed leaves nullptr and is tried again next time.
EC_GROUP* g_groups[kNumCurves];

const EC_GROUP* group_of(const km_cbs& oid) {
    for (size_t i = 0; i < kNumCurves; i++) {
        const ASN1_OBJECT* object = OBJ_nid2obj(kNamedCurves[i]);
        const unsigned char* bytes = object ? OBJ_get0_data(object) : nullptr;
        // Compares the identifier's content bytes, without tag and length. Testing the length
        // first keeps memcmp within both buffers.
        if (!bytes || static_cast<size_t>(OBJ_length(object)) != oid.len || memcmp(bytes, oid.data, oid.len) != 0) {
            continue;
        }
        if (!g_groups[i]) g_groups[i] = EC_GROUP_new_by_curve_name(kNamedCurves[i]);
        return g_groups[i];
    }
    return nullptr;
}

struct key_fields {
    km_cbs scalar;
    km_cbs oid;
    km_cbs point;
};

bool read_fields(const uint8_t* der, size_t len, key_fields* fields) {
    km_cbs input, key, version, params, public_key, bits;
    uint8_t unused = 0;
    km_cbs_init(&input, der, len);
    // Every read takes one element off the front, and the tests for zero length refuse extra bytes
    // at each level of nesting. The bit string starts with its count of unused bits, which must be
    // 0; what remains for P-256 is 65 bytes, 0x04 and two coordinates of 32. The fields point into
    // `der`, so they are valid only as long as it is.
    return km_cbs_get_asn1(&input, &key, KM_DER_SEQUENCE) && input.len == 0 &&
           km_cbs_get_asn1(&key, &version, KM_DER_INTEGER) && version.len == 1 && version.data[0] == 1 &&
           km_cbs_get_asn1(&key, &fields->scalar, KM_DER_OCTET_STRING) && fields->scalar.len > 0 &&
           km_cbs_get_asn1(&key, &params, kParametersTag) && km_cbs_get_asn1(&params, &fields->oid, kDerObject) &&
           params.len == 0 && km_cbs_get_asn1(&key, &public_key, kPublicKeyTag) &&
           km_cbs_get_asn1(&public_key, &bits, kDerBitString) && public_key.len == 0 && key.len == 0 &&
           km_cbs_get_u8(&bits, &unused) && unused == 0 && bits.len > 1 && bits.data[0] == kUncompressedPoint &&
           (fields->point = bits, true);
}

}  // namespace

EC_KEY* km_decode_named_ec_private_key(const uint8_t* der, size_t len) {
    key_fields fields;
    if (!der || !read_fields(der, len, &fields)) return nullptr;
    const EC_GROUP* group = group_of(fields.oid);
    if (!group) return nullptr;
    EC_KEY* ec = EC_KEY_new();
    // The same steps as the library's decoder: the group, the scalar as given, then the point,
    // which must lie on the curve.
    if (!ec || EC_KEY_set_group(ec, group) != 1 || EC_KEY_oct2priv(ec, fields.scalar.data, fields.scalar.len) != 1 ||
        EC_KEY_oct2key(ec, fields.point.data, fields.point.len, nullptr) != 1) {
        EC_KEY_free(ec);
        return nullptr;
    }
    EC_KEY_set_conv_form(ec, POINT_CONVERSION_UNCOMPRESSED);
    return ec;
}

// COSE_Key parsing against the key type, algorithm and curve a caller expects.
#include <vcbor/cose.h>

namespace vcbor {
namespace {

// Parses an encoded key and accepts it only when its type, algorithm and curve equal the caller's;
// the X25519 variant builds on that check and then copies out the public key and identifier. A
// missing or non-integer label counts as a mismatch.
bool label_equals(const cbor_item_t* map, int64_t label, int64_t expected) {
    int64_t value = 0;
    return IntValue(MapGet(map, label), &value) && value == expected;
}

}  // namespace

Item ParseCoseKey(ByteView bytes, int64_t kty, int64_t alg, int64_t crv, std::string* error) {
    ParseResult parsed = Parse(bytes);
    if (!parsed.item) {
        *error = "Failed to parse COSE_Key: " + parsed.error;
        return Item();
    }
    if (!IsMap(parsed.item.get())) {
        *error = "COSE_Key is not a map";
        return Item();
    }
    const cbor_item_t* map = parsed.item.get();
    if (!label_equals(map, kCoseKeyKty, kty) || !label_equals(map, kCoseKeyAlg, alg) ||
        !label_equals(map, kCoseKeyCrv, crv)) {
        *error = "Unexpected key type:";
        return Item();
    }
    // The item is a member of parsed, so without the move it would be copied, taking another
    // reference.
    return std::move(parsed.item);
}

bool ParseX25519CoseKey(ByteView bytes, Bytes* x, Bytes* kid, std::string* error) {
    Item key = ParseCoseKey(bytes, kCoseKtyOkp, kCoseAlgEcdhEsHkdf256, kCoseCrvX25519, error);
    if (!key) return false;
    const cbor_item_t* x_item = MapGet(key.get(), kCoseKeyX);
    if (!IsBstr(x_item) || BstrValue(x_item).size() != 32) {
        *error = "Invalid X25519 public key";
        return false;
    }
    // The identifier may have any length, even zero; only its kind is checked.
    const cbor_item_t* kid_item = MapGet(key.get(), kCoseKeyKid);
    if (!IsBstr(kid_item)) {
        *error = "Missing key identifier";
        return false;
    }
    // These views point into key, which is released on return, hence the copies. The outputs are
    // written only after every check has passed.
    ByteView xv = BstrValue(x_item);
    ByteView kv = BstrValue(kid_item);
    x->assign(xv.begin(), xv.end());
    kid->assign(kv.begin(), kv.end());
    return true;
}

}  // namespace vcbor

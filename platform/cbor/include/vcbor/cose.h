// COSE structures (RFC 8152) on top of the CBOR items: keys, COSE_Mac0 with HMAC-SHA256,
// COSE_Sign1 with Ed25519 (and ES256 for checking), COSE_Encrypt with AES-256-GCM and one
// recipient, and the X25519 + HKDF-SHA256 key derivation over a COSE_KDF_Context. Every
// function answers the item it built or an error text; none throws.
#pragma once

#include <vcbor/item.h>

#include <cstdint>
#include <string>

namespace vcbor {

// COSE labels and values this layer uses.
constexpr int64_t kCoseKeyKty = 1;
constexpr int64_t kCoseKeyKid = 2;
constexpr int64_t kCoseKeyAlg = 3;
constexpr int64_t kCoseKeyCrv = -1;
constexpr int64_t kCoseKeyX = -2;
constexpr int64_t kCoseKeyY = -3;
constexpr int64_t kCoseHeaderAlg = 1;
constexpr int64_t kCoseHeaderKid = 4;
constexpr int64_t kCoseHeaderIv = 5;
constexpr int64_t kCoseHeaderEphemeralKey = -1;
constexpr int64_t kCoseKtyOkp = 1;
constexpr int64_t kCoseKtyEc2 = 2;
constexpr int64_t kCoseAlgEs256 = -7;
constexpr int64_t kCoseAlgEdDsa = -8;
constexpr int64_t kCoseAlgHmac256 = 5;
constexpr int64_t kCoseAlgA256Gcm = 3;
constexpr int64_t kCoseAlgEcdhEsHkdf256 = -25;
constexpr int64_t kCoseCrvP256 = 1;
constexpr int64_t kCoseCrvX25519 = 4;
constexpr int64_t kCoseCrvEd25519 = 6;

constexpr size_t kMacTagSize = 32;
constexpr size_t kEd25519PrivateKeySize = 64;
constexpr size_t kEd25519SignatureSize = 64;
constexpr size_t kAesGcmKeySize = 32;
constexpr size_t kAesGcmTagSize = 16;

// A MAC over a byte string: writes a 32-byte tag and answers true, or fails. `context` is the
// function's own (a key it refers to, say); the function's error is never shown.
struct MacFunction {
    bool (*mac)(const void* context, const uint8_t* data, size_t len, uint8_t tag[kMacTagSize]);
    const void* context;
};

// COSE_Key: the map in `bytes`, whose labels kty, alg and crv are integers equal to the
// expected ones ("Unexpected key type:" otherwise). Other labels are not checked.
Item ParseCoseKey(ByteView bytes, int64_t kty, int64_t alg, int64_t crv, std::string* error);
// An X25519 COSE_Key (kty OKP, alg ECDH-ES + HKDF-256, crv X25519) with a 32-byte x and a key
// identifier; the two byte strings are copied out.
bool ParseX25519CoseKey(ByteView bytes, Bytes* x, Bytes* kid, std::string* error);

// COSE_Mac0 [h'A10105', {}, payload, tag] with the tag of TagCoseMac0. The only error is
// "Error computing public key MAC".
Item constructCoseMac0(const MacFunction& mac, ByteView external_aad, ByteView payload, std::string* error);
// The HMAC 256/256 tag over MAC_structure ["MAC0", h'A10105', external_aad, payload].
bool TagCoseMac0(const MacFunction& mac, ByteView external_aad, ByteView payload, uint8_t tag[kMacTagSize],
                 std::string* error);

// COSE_Sign1 [protected, {}, payload, signature] with Ed25519: the protected map gets label
// 1 = -8 and is canonicalised and encoded. "Invalid signing key" when the key is not 64
// bytes, "Signing failed" when signing fails.
Item constructCoseSign1(ByteView private_key, const Item& protected_map, ByteView payload, ByteView external_aad,
                        std::string* error);
Item constructCoseSign1(ByteView private_key, ByteView payload, ByteView external_aad, std::string* error);
// Checks a COSE_Sign1 (EdDSA or ES256) against the encoded COSE_Key `signing_key`, or, when it
// is empty, against the key in its own payload; answers the payload.
bool VerifyCoseSign1(const cbor_item_t* sign1, ByteView signing_key, ByteView external_aad, Bytes* payload,
                     std::string* error);

// COSE_Encrypt [h'A10103', {5: nonce}, ciphertext || tag, recipients] with AES-256-GCM under
// `key`, its AAD the Enc_structure ["Encrypt", h'A10103', external_aad].
Item constructCoseEncrypt(ByteView key, ByteView nonce, ByteView plaintext, ByteView external_aad,
                          const Item& recipients, std::string* error);

// The COSE_KDF_Context of an X25519 agreement for A256GCM:
// [3, [h'client', h'', sender], [h'server', h'', receiver], [256, h'']].
Bytes X25519KdfContext(ByteView sender_public, ByteView receiver_public);
// X25519 between our private key and the peer's public key, then HKDF-SHA256 (empty salt, the
// context above as info) to 32 bytes. The sender's public key goes into PartyUInfo. Errors
// "Missing input key parameters", "ECDH operation failed", "ECDH HKDF failed".
bool x25519_HKDF_DeriveKey(ByteView own_public, ByteView own_private, ByteView peer_public, bool own_is_sender,
                           uint8_t out_key[kAesGcmKeySize], std::string* error);

}  // namespace vcbor

// COSE_Encrypt with AES-256-GCM and one recipient, and the X25519 + HKDF-SHA256 key agreement
// of its recipient (RFC 8152 sections 5.1, 5.3, 11.1 and 12.4.1).
#include <vcbor/cose.h>

#include <halvex/curve25519.h>
#include <halvex/hkdf.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace vcbor {
namespace {

// Encrypts a payload under a ready 32-byte key, and separately derives such a key from an X25519
// agreement; the caller carries the key from one to the other. Encryption encodes the protected
// header and external AAD into one structure, gives it to the cipher as AAD, and builds the
// message around the result. Derivation feeds the shared secret and a context holding both public
// keys to HKDF. Failures give an empty item or false, with the error text set.
constexpr uint8_t kProtectedA256Gcm[] = {0xA1, 0x01, 0x03};
constexpr uint64_t kKeyDataLengthBits = 256;

// Leaves the ciphertext with the tag right behind it in out: 100 plaintext bytes give 116, the tag
// starting at offset 100.
bool aes_256_gcm_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext, Bytes* out) {
    // EVP takes lengths as int, so a larger size would not survive the casts below.
    if (plaintext.size() > static_cast<size_t>(INT32_MAX) - kAesGcmTagSize || aad.size() > INT32_MAX) return false;
    out->assign(plaintext.size() + kAesGcmTagSize, 0);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    int final_len = 0;
    // The order matters: cipher, nonce length, then key and nonce, because the nonce is read at
    // the length set before. The tag can be fetched only after the final call.
    bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data()) == 1 &&
              (aad.empty() || EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1) &&
              EVP_EncryptUpdate(ctx, out->data(), &len, plaintext.data(), static_cast<int>(plaintext.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx, out->data() + len, &final_len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kAesGcmTagSize, out->data() + plaintext.size()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) Wipe(*out);
    return ok;
}

}  // namespace

Item constructCoseEncrypt(ByteView key, ByteView nonce, ByteView plaintext, ByteView external_aad,
                          const Item& recipients, std::string* error) {
    // Any nonce length but zero passes. GCM needs a nonce that is new for each message under one
    // key, which the caller must see to.
    if (key.size() != kAesGcmKeySize || nonce.empty()) {
        *error = "Invalid encryption key or nonce";
        return Item();
    }
    if (!recipients || !IsArray(recipients.get())) {
        *error = "Invalid recipients";
        return Item();
    }
    // A decryptor must rebuild these exact bytes, or the tag will not match.
    Bytes enc_structure = Encode(
        Array({Tstr("Encrypt"), Bstr(kProtectedA256Gcm, sizeof kProtectedA256Gcm), Bstr(external_aad)}));
    Bytes ciphertext;
    if (enc_structure.empty() || !aes_256_gcm_seal(key, nonce, enc_structure, plaintext, &ciphertext)) {
        *error = "Encryption failed";
        return Item();
    }
    Item encrypt = Array({Bstr(kProtectedA256Gcm, sizeof kProtectedA256Gcm),
                          MapBuilder().add(kCoseHeaderIv, Bstr(nonce)).finish(), Bstr(ciphertext), recipients});
    if (!encrypt) *error = "Encryption failed";
    return encrypt;
}

Bytes X25519KdfContext(ByteView sender_public, ByteView receiver_public) {
    static const uint8_t kClient[] = {'c', 'l', 'i', 'e', 'n', 't'};
    static const uint8_t kServer[] = {'s', 'e', 'r', 'v', 'e', 'r'};
    return Encode(Array({Uint(kCoseAlgA256Gcm),
                         Array({Bstr(kClient, sizeof kClient), Bstr(nullptr, 0), Bstr(sender_public)}),
                         Array({Bstr(kServer, sizeof kServer), Bstr(nullptr, 0), Bstr(receiver_public)}),
                         Array({Uint(kKeyDataLengthBits), Bstr(nullptr, 0)})}));
}

bool x25519_HKDF_DeriveKey(ByteView own_public, ByteView own_private, ByteView peer_public, bool own_is_sender,
                           uint8_t out_key[kAesGcmKeySize], std::string* error) {
    if (own_public.size() != 32 || own_private.size() != 32 || peer_public.size() != 32) {
        *error = "Missing input key parameters";
        return false;
    }
    uint8_t shared[32];
    if (X25519(shared, own_private.data(), peer_public.data()) != 1) {
        OPENSSL_cleanse(shared, sizeof shared);
        *error = "ECDH operation failed";
        return false;
    }
    // Both sides must derive from the same bytes. The sender passes true and the receiver false,
    // so each arrives at sender first, receiver second.
    Bytes context = own_is_sender ? X25519KdfContext(own_public, peer_public) : X25519KdfContext(peer_public, own_public);
    bool ok = !context.empty() && HKDF(out_key, kAesGcmKeySize, EVP_sha256(), shared, sizeof shared, nullptr, 0,
                                       context.data(), context.size()) == 1;
    OPENSSL_cleanse(shared, sizeof shared);
    if (!ok) {
        // No partly written key is left behind; the earlier error returns do not touch out_key.
        OPENSSL_cleanse(out_key, kAesGcmKeySize);
        *error = "ECDH HKDF failed";
    }
    return ok;
}

}  // namespace vcbor

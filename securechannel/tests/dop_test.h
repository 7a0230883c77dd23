// securechannel tests: the data commands as a normal-world client drives them, and the three
// message forms computed independently with the crypto library, so that what the application
// makes is checked against the format and not against itself.
#pragma once

#include <gtest/gtest.h>
#include <muraven/runtime.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <tee_internal_api.h>
#include <teeq_ext.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/auth_v2_test.h"

namespace tvktest {

// A data command on the dop_record: handle, input, capacity.
inline Cmd dop(uint32_t code, int32_t handle, const Bytes& in = {}, uint32_t capacity = 8192) {
    Cmd c(code, handle);
    c.put(DOP_INPUT, in).word(DOP_INPUT_LEN, static_cast<uint32_t>(in.size())).word(DOP_OUTPUT_LEN, capacity);
    return c.run();
}
inline int32_t dop_status(const Cmd& c) { return c.i32(DOP_STATUS); }
inline uint32_t out_len(const Cmd& c) { return static_cast<uint32_t>(c.i32(DOP_OUTPUT_LEN)); }
inline Bytes output(const Cmd& c) { return c.get(DOP_OUTPUT, out_len(c) > 8192 ? 8192 : out_len(c)); }

inline Bytes pattern(size_t n, uint8_t seed = 1) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i * 13);
    return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes slice(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

// The codes of one form in one family: one-shot encrypt and decrypt, then the six stream steps.
struct FormCodes {
    const char* name;
    uint32_t encrypt, decrypt, enc_init, enc_update, enc_final, dec_init, dec_update, dec_final;
    uint32_t header;   // bytes the encrypt init returns
    uint32_t trailer;  // bytes the final adds
};
constexpr FormCodes kChannelEtm = {"channel encrypt-then-MAC", 0x612, 0x613, 0x626, 0x627, 0x628, 0x629, 0x62A, 0x62B, 16, 68};
constexpr FormCodes kChannelFresh = {"channel fresh block", 0x616, 0x617, 0x61A, 0x61B, 0x61C, 0x61D, 0x61E, 0x61F, 80, 16};
constexpr FormCodes kChannelChallenge = {"channel challenge", 0x614, 0x615, 0x620, 0x621, 0x622, 0x623, 0x624, 0x625, 16, 16};
constexpr FormCodes kOpEtm = {"operation encrypt-then-MAC", 0x370, 0x380, 0x390, 0x391, 0x392, 0x400, 0x401, 0x402, 16, 68};
constexpr FormCodes kOpFresh = {"operation fresh block", 0x373, 0x383, 0x374, 0x375, 0x376, 0x384, 0x385, 0x386, 80, 16};
constexpr FormCodes kOpChallenge = {"operation challenge", 0x450, 0x460, 0x470, 0x471, 0x472, 0x480, 0x481, 0x482, 16, 16};

// A message made as a stream: the encrypt init's header, each chunk's output, the final's.
// Returns the message, or an empty one with the failing step's status in *failed.
inline Bytes stream_encrypt(const FormCodes& f, int32_t handle, const Bytes& plain, size_t chunk,
                            int32_t* failed = nullptr) {
    Cmd init = Cmd(f.enc_init, handle).run();
    if (dop_status(init) != 1) {
        if (failed) *failed = dop_status(init);
        return {};
    }
    Bytes msg = init.get(DOP_OUTPUT, f.header);
    size_t at = 0;
    while (plain.size() - at > chunk) {
        Cmd u = dop(f.enc_update, handle, slice(plain, at, chunk));
        if (dop_status(u) != 1) {
            if (failed) *failed = dop_status(u);
            return {};
        }
        Bytes o = output(u);
        msg.insert(msg.end(), o.begin(), o.end());
        at += chunk;
    }
    Cmd fin = dop(f.enc_final, handle, slice(plain, at, plain.size() - at));
    if (dop_status(fin) != 1) {
        if (failed) *failed = dop_status(fin);
        return {};
    }
    Bytes o = output(fin);
    msg.insert(msg.end(), o.begin(), o.end());
    return msg;
}

// A message taken apart as a stream: header, ciphertext chunks, then the rest with the trailer
// (at least one ciphertext byte in it). The plaintext, and the last status in *last.
inline Bytes stream_decrypt(const FormCodes& f, int32_t handle, const Bytes& msg, size_t chunk, int32_t* last) {
    *last = dop_status(Cmd(f.dec_init, handle).put(DOP_INPUT, slice(msg, 0, f.header)).run());
    if (*last != 1) return {};
    Bytes plain;
    size_t at = f.header;
    while (msg.size() - at > chunk + f.trailer) {
        Cmd u = dop(f.dec_update, handle, slice(msg, at, chunk));
        *last = dop_status(u);
        if (*last != 1) return plain;
        Bytes o = output(u);
        plain.insert(plain.end(), o.begin(), o.end());
        at += chunk;
    }
    Cmd fin = dop(f.dec_final, handle, slice(msg, at, msg.size() - at));
    *last = dop_status(fin);
    if (*last == 1) {
        Bytes o = output(fin);
        plain.insert(plain.end(), o.begin(), o.end());
    }
    return plain;
}

// A form carried from one end to the other: a long stream into a stream, one-shot into a stream
// cut small, and a stream into one-shot. `before` runs before each message (a challenge
// exchange, for the form that needs one).
template <typename Before>
void expect_interchangeable(const FormCodes& f, int32_t from, int32_t to, const Bytes& plain, Before before) {
    const Bytes small(plain.begin(), plain.begin() + 500);
    int32_t last = 0;
    before();
    Bytes msg = stream_encrypt(f, from, plain, 4000);
    ASSERT_EQ(msg.size(), plain.size() + f.header + f.trailer);
    EXPECT_EQ(stream_decrypt(f, to, msg, 5000, &last), plain);
    EXPECT_EQ(last, 1);
    before();
    Cmd one = dop(f.encrypt, from, small);
    EXPECT_EQ(stream_decrypt(f, to, output(one), 33, &last), small);
    EXPECT_EQ(last, 1);
    before();
    Cmd back = dop(f.decrypt, to, stream_encrypt(f, from, small, 64));
    EXPECT_EQ(dop_status(back), 1);
    EXPECT_EQ(output(back), small);
}

// The wrap marker as a decrypting stream meets it: an honest marked message comes out whole; one
// whose first ciphertext byte was altered (counter mode underneath, so the first plaintext byte
// flips with it and hides the marker) releases every chunk before the final, like any other
// stream, and the final fails: MAC mismatch (-6) or tag failure (-16).
template <typename Before>
void expect_streams_ignore_marker(const FormCodes& f, int32_t from, int32_t to, const Bytes& marked,
                                  Before before) {
    int32_t last = 0;
    before();
    EXPECT_EQ(stream_decrypt(f, to, output(dop(f.encrypt, from, marked)), 4, &last), marked);
    EXPECT_EQ(last, 1);
    before();
    Bytes altered = output(dop(f.encrypt, from, marked));
    altered[f.header] ^= 0x01;
    Bytes flipped = marked;
    flipped[0] ^= 0x01;
    const Bytes got = stream_decrypt(f, to, altered, 4, &last);
    EXPECT_EQ(last, f.trailer == 68 ? -6 : -16);
    ASSERT_GE(got.size(), 6u);
    EXPECT_EQ(got, slice(flipped, 0, got.size()));
}

// A wrapped object opened as the target application, after its creator was checked to be this
// application; empty when either fails.
inline Bytes open_as_target(const std::string& target, const Bytes& object) {
    muraven::AsApp as(*muraven::parse_uuid(target));
    SecureObjectTarget creator{};
    creator.kind = TEEQ_SO_KIND_NAMED;
    const uint8_t self[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x30};
    std::memcpy(creator.uuid, self, 16);
    std::memcpy(creator.group, "vorlane_ta", 11);
    const auto size = static_cast<uint32_t>(object.size());
    if (TEEQ_CheckSecureObjectCreator(object.data(), size, &creator) != TEE_SUCCESS) return {};
    Bytes out(8192);
    uint32_t len = static_cast<uint32_t>(out.size());
    if (TEEQ_UnwrapSecureObject(object.data(), size, out.data(), &len) != TEE_SUCCESS) return {};
    out.resize(len);
    return out;
}

// ---- the forms computed with the crypto library ----------------------------------------------

inline Bytes hmac_sha512(const Bytes& key32, const Bytes& data) {
    Bytes out(64);
    unsigned len = 0;
    HMAC(EVP_sha512(), key32.data(), 32, data.data(), data.size(), out.data(), &len);
    return out;
}

// AES-256-GCM with a 16-byte IV: ciphertext || tag.
inline Bytes gcm_seal(const Bytes& key, const Bytes& iv, const Bytes& aad, const Bytes& plain) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(plain.size() + 16);
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 16, nullptr);
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), iv.data());
    if (!aad.empty()) EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size()));
    if (!plain.empty()) EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + plain.size(), &n);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plain.size());
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// The plaintext, or an empty vector with *ok false when the tag does not match.
inline Bytes gcm_open(const Bytes& key, const Bytes& iv, const Bytes& aad, const Bytes& sealed, bool* ok) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const size_t n_ct = sealed.size() - 16;
    Bytes out(n_ct + 16);
    int n = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 16, nullptr);
    EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), iv.data());
    if (!aad.empty()) EVP_DecryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size()));
    if (n_ct != 0) EVP_DecryptUpdate(ctx, out.data(), &n, sealed.data(), static_cast<int>(n_ct));
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<uint8_t*>(sealed.data() + n_ct));
    *ok = EVP_DecryptFinal_ex(ctx, out.data() + n_ct, &n) == 1;
    EVP_CIPHER_CTX_free(ctx);
    out.resize(n_ct);
    return *ok ? out : Bytes{};
}

// Encrypt-then-MAC: IV || GCM ciphertext without its tag || counter || HMAC-SHA512.
inline Bytes etm_seal(const Bytes& key, const Bytes& iv, uint32_t counter, const Bytes& plain) {
    Bytes ct = gcm_seal(key, iv, {}, plain);
    ct.resize(plain.size());
    Bytes msg = concat({iv, ct, Bytes{uint8_t(counter), uint8_t(counter >> 8), uint8_t(counter >> 16), uint8_t(counter >> 24)}});
    Bytes mac = hmac_sha512(key, msg);
    return concat({msg, mac});
}

}  // namespace tvktest

// Digest and cipher operations against published vectors (FIPS 180-4 examples, FIPS-197
// appendix C, SP 800-38A F.2), and the platform's padded AES-CBC.

#include "hex_util.h"

#include <tee_internal_api.h>
#include <teeq_ext.h>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

// The helpers run a complete digest or cipher operation through the TEE API, and the tests compare
// the output with known answers or expect a certain error. Both helpers split their input between
// an update and a final call, so data carried over between calls is tested too. Setup steps are
// checked with EXPECT inside the helpers, while cipher returns the status of the processing itself
// so that tests can ask for a refusal. Each operation and key object is freed by the helper or
// test that holds it.
Bytes digest(uint32_t algorithm, const Bytes& data) {
    TEE_OperationHandle op = TEE_HANDLE_NULL;
    EXPECT_EQ(TEE_AllocateOperation(&op, algorithm, TEE_MODE_DIGEST, 0), TEE_SUCCESS);
    // Room for 64 bytes; the final call sets len to the real length, 20 for SHA-1 or 32 for
    // SHA-256, and the vector is trimmed to it.
    Bytes out(64);
    uint32_t len = 64;
    // The first byte goes in alone and the rest with the final call, "a" then "bc". The data must
    // not be empty, because size minus one would wrap around.
    TEE_DigestUpdate(op, data.data(), 1);
    EXPECT_EQ(TEE_DigestDoFinal(op, data.data() + 1, static_cast<uint32_t>(data.size() - 1), out.data(), &len),
              TEE_SUCCESS);
    out.resize(len);
    TEE_FreeOperation(op);
    return out;
}

TEST(OperationsTest, DigestsMatchPublishedExamples) {
    const Bytes abc = {'a', 'b', 'c'};
    EXPECT_EQ(digest(TEE_ALG_SHA1, abc), hex("a9993e364706816aba3e25717850c26c9cd0d89d"));
    EXPECT_EQ(digest(TEE_ALG_SHA256, abc),
              hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));

    TEE_OperationHandle op = TEE_HANDLE_NULL;
    ASSERT_EQ(TEE_AllocateOperation(&op, TEE_ALG_SHA256, TEE_MODE_DIGEST, 0), TEE_SUCCESS);
    // Twenty bytes would hold a SHA-1 digest but not the 32 of SHA-256; the refused call reports
    // the size it needs in len.
    uint8_t small[20];
    uint32_t len = sizeof small;
    EXPECT_EQ(TEE_DigestDoFinal(op, abc.data(), 3, small, &len), TEE_ERROR_SHORT_BUFFER);
    EXPECT_EQ(len, 32u);
    TEE_FreeOperation(op);
    EXPECT_EQ(TEE_AllocateOperation(&op, TEE_ALG_SHA256, TEE_MODE_ENCRYPT, 0), TEE_ERROR_NOT_SUPPORTED);
}

// Sizes are given to the API in bits, so a 16-byte key asks for 128. The caller owns the returned
// handle and must free it.
TEE_ObjectHandle aes_key(const Bytes& key) {
    TEE_ObjectHandle object = TEE_HANDLE_NULL;
    EXPECT_EQ(TEE_AllocateTransientObject(TEE_TYPE_AES, static_cast<uint32_t>(key.size() * 8), &object),
              TEE_SUCCESS);
    TEE_Attribute attr;
    TEE_InitRefAttribute(&attr, TEE_ATTR_SECRET_VALUE, key.data(), static_cast<uint32_t>(key.size()));
    EXPECT_EQ(TEE_PopulateTransientObject(object, &attr, 1), TEE_SUCCESS);
    return object;
}

TEE_Result cipher(uint32_t algorithm, uint32_t mode, const Bytes& key, const Bytes& iv, const Bytes& in,
                  Bytes* out) {
    TEE_ObjectHandle k = aes_key(key);
    TEE_OperationHandle op = TEE_HANDLE_NULL;
    EXPECT_EQ(TEE_AllocateOperation(&op, algorithm, mode, static_cast<uint32_t>(key.size() * 8)), TEE_SUCCESS);
    EXPECT_EQ(TEE_SetOperationKey(op, k), TEE_SUCCESS);
    // The operation holds its own copy of the key once it is set, so the object can go before any
    // data is processed.
    TEE_FreeTransientObject(k);
    // ECB takes no initialisation vector, so an empty one is passed as null with length 0.
    TEE_CipherInit(op, iv.empty() ? nullptr : iv.data(), static_cast<uint32_t>(iv.size()));
    // The spare 32 bytes leave room for padding, which adds at most one block of 16.
    out->assign(in.size() + 32, 0);
    // Split across update and final to exercise the held-back bytes.
    uint32_t first = static_cast<uint32_t>(in.size() / 2 + 3 > in.size() ? in.size() : in.size() / 2 + 3);
    uint32_t n1 = static_cast<uint32_t>(out->size());
    // The split avoids block boundaries: 32 bytes go in as 19 and 13, 16 as 11 and 5. Inputs too
    // short for that, such as 1 byte, go in whole and leave the final call with nothing.
    TEE_Result r = TEE_CipherUpdate(op, in.data(), first, out->data(), &n1);
    // n1 now holds what the update wrote, so the final call appends after it and is offered only
    // the room that is left.
    uint32_t n2 = static_cast<uint32_t>(out->size() - n1);
    if (r == TEE_SUCCESS)
        r = TEE_CipherDoFinal(op, in.data() + first, static_cast<uint32_t>(in.size() - first), out->data() + n1, &n2);
    TEE_FreeOperation(op);
    // After a failure the output is emptied, so partial plaintext or ciphertext is not mistaken
    // for a result.
    out->resize(r == TEE_SUCCESS ? n1 + n2 : 0);
    return r;
}

TEST(OperationsTest, AesMatchesFips197AndSp80038a) {
    Bytes out;
    // FIPS-197 appendix C.1 and C.3.
    const Bytes plain = hex("00112233445566778899aabbccddeeff");
    ASSERT_EQ(cipher(TEE_ALG_AES_ECB_NOPAD, TEE_MODE_ENCRYPT, hex("000102030405060708090a0b0c0d0e0f"), {}, plain, &out),
              TEE_SUCCESS);
    EXPECT_EQ(out, hex("69c4e0d86a7b0430d8cdb78070b4c55a"));
    const Bytes key256 = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    ASSERT_EQ(cipher(TEE_ALG_AES_ECB_NOPAD, TEE_MODE_ENCRYPT, key256, {}, plain, &out), TEE_SUCCESS);
    EXPECT_EQ(out, hex("8ea2b7ca516745bfeafc49904b496089"));

    // SP 800-38A F.2.1 (CBC-AES128), two blocks.
    const Bytes key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes iv = hex("000102030405060708090a0b0c0d0e0f");
    const Bytes p = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    const Bytes c = hex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
    ASSERT_EQ(cipher(TEE_ALG_AES_CBC_NOPAD, TEE_MODE_ENCRYPT, key, iv, p, &out), TEE_SUCCESS);
    EXPECT_EQ(out, c);
    ASSERT_EQ(cipher(TEE_ALG_AES_CBC_NOPAD, TEE_MODE_DECRYPT, key, iv, c, &out), TEE_SUCCESS);
    EXPECT_EQ(out, p);
    // Seventeen bytes leave one over after a whole block, and this mode has no padding to fill it
    // up.
    EXPECT_EQ(cipher(TEE_ALG_AES_CBC_NOPAD, TEE_MODE_ENCRYPT, key, iv, Bytes(17, 1), &out),
              TEE_ERROR_BAD_PARAMETERS);
}

TEST(OperationsTest, PaddedCbcAddsAndChecksPkcs7) {
    const Bytes key(32, 0x0F), iv(16, 0x01);
    for (size_t n : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{100}}) {
        Bytes plain(n, 0x61), sealed, opened;
        ASSERT_EQ(cipher(TEEQ_ALG_AES_CBC_PAD, TEE_MODE_ENCRYPT, key, iv, plain, &sealed), TEE_SUCCESS);
        // Padding is always added, even to whole blocks, so that it can be removed without doubt:
        // 0 bytes become 16, 15 become 16, 16 become 32 and 100 become 112.
        EXPECT_EQ(sealed.size(), (n / 16 + 1) * 16);
        ASSERT_EQ(cipher(TEEQ_ALG_AES_CBC_PAD, TEE_MODE_DECRYPT, key, iv, sealed, &opened), TEE_SUCCESS);
        EXPECT_EQ(opened, plain);
    }
    // A block that decrypts to bad padding is refused.
    Bytes garbage, opened;
    // Encrypting a zero block without padding, under the same key and vector, makes the padded
    // decryption see a last byte of 0. Valid padding lengths are 1 to 16, so it must refuse.
    ASSERT_EQ(cipher(TEE_ALG_AES_CBC_NOPAD, TEE_MODE_ENCRYPT, key, iv, Bytes(16, 0x00), &garbage), TEE_SUCCESS);
    EXPECT_EQ(cipher(TEEQ_ALG_AES_CBC_PAD, TEE_MODE_DECRYPT, key, iv, garbage, &opened), TEE_ERROR_BAD_FORMAT);
}

TEST(OperationsTest, ObjectsHoldOneSecretOfAllowedSize) {
    TEE_ObjectHandle object = TEE_HANDLE_NULL;
    // AES keys have 128, 192 or 256 bits, so 100 is refused at allocation.
    EXPECT_EQ(TEE_AllocateTransientObject(TEE_TYPE_AES, 100, &object), TEE_ERROR_NOT_SUPPORTED);
    ASSERT_EQ(TEE_AllocateTransientObject(TEE_TYPE_AES, 256, &object), TEE_SUCCESS);
    uint8_t key[32] = {1};
    TEE_Attribute attr;
    TEE_InitRefAttribute(&attr, TEE_ATTR_SECRET_VALUE, key, 20);  // not an AES key size
    EXPECT_EQ(TEE_PopulateTransientObject(object, &attr, 1), TEE_ERROR_BAD_PARAMETERS);
    uint32_t size = 32;
    // The refused key left nothing behind: the object still has no secret and can be filled below.
    EXPECT_EQ(TEE_GetObjectBufferAttribute(object, TEE_ATTR_SECRET_VALUE, key, &size), TEE_ERROR_ITEM_NOT_FOUND);
    // The 256 bits given at allocation are a maximum, so a 128-bit key is accepted.
    TEE_InitRefAttribute(&attr, TEE_ATTR_SECRET_VALUE, key, 16);
    ASSERT_EQ(TEE_PopulateTransientObject(object, &attr, 1), TEE_SUCCESS);
    size = 8;
    EXPECT_EQ(TEE_GetObjectBufferAttribute(object, TEE_ATTR_SECRET_VALUE, key, &size), TEE_ERROR_SHORT_BUFFER);
    // The short-buffer error replaces the offered 8 with the size needed.
    EXPECT_EQ(size, 16u);
    TEE_ResetTransientObject(object);
    // size is 16 by now, enough for the old key, so the error can only mean that the reset removed
    // the secret. The handle itself stays valid until it is freed.
    EXPECT_EQ(TEE_GetObjectBufferAttribute(object, TEE_ATTR_SECRET_VALUE, key, &size), TEE_ERROR_ITEM_NOT_FOUND);
    TEE_FreeTransientObject(object);
}

}  // namespace

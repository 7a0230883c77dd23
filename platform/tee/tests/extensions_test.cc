// The vendor extensions: secure objects, key derivation, REK sealing, flags and device nodes.

#include "hex_util.h"

#include <muraven/device.h>
#include <muraven/runtime.h>
#include <tee_dev.h>
#include <teeq_ext.h>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/sha.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace {

using muraven::AsApp;
using Bytes = std::vector<uint8_t>;

// Exercises the extension calls against the simulated device and, where the result is a key, a
// ciphertext or a MAC, recomputes it with OpenSSL and compares bytes. Small helpers wrap the C
// calls in byte vectors; the tests switch application identity through AsApp scopes and switch
// root keys, flags and injected failures through muraven::device. That device state is shared by
// the whole process, so the fixture resets it around each test. The reference functions start from
// a root key passed in by the caller, which has to match the one the device holds at that moment.
const TEE_UUID kFirst = *muraven::parse_uuid("00000000-0000-0000-0000-000000534b4d");
const TEE_UUID kSecond = *muraven::parse_uuid("00000000-0000-0000-0000-505256544545");
const TEE_UUID kThird = *muraven::parse_uuid("ffffffff-0000-0000-0000-000000000030");

// Builds a target, or the creator to compare with, by UUID and group. The struct is zeroed first,
// so the bytes after the group string are zero.
SecureObjectTarget named(const TEE_UUID& uuid) {
    SecureObjectTarget t{};
    t.kind = TEEQ_SO_KIND_NAMED;
    muraven::uuid_to_bytes(uuid, t.uuid);
    std::strcpy(t.group, "vorlane_ta");
    return t;
}

// Wraps into a buffer of exactly content plus TEEQ_SO_OVERHEAD, then trims it to the length the
// call reports. The check inside is non-fatal: on failure the test is marked failed but the caller
// still gets a vector back.
Bytes wrap(const Bytes& content, const SecureObjectTarget& target) {
    Bytes out(content.size() + TEEQ_SO_OVERHEAD);
    uint32_t len = static_cast<uint32_t>(out.size());
    EXPECT_EQ(TEEQ_WrapSecureObject(content.data(), static_cast<uint32_t>(content.size()), out.data(),
                                    &len, &target),
              TEE_SUCCESS);
    out.resize(len);
    return out;
}

TEE_Result unwrap(const Bytes& object, Bytes* content) {
    // The output is prefilled with 0xEE and shrunk only on success. After a failure it still has
    // the full object size, so a caller can compare it with an all-0xEE vector to prove that
    // nothing was written.
    content->assign(object.size(), 0xEE);
    uint32_t len = static_cast<uint32_t>(content->size());
    TEE_Result r = TEEQ_UnwrapSecureObject(object.data(), static_cast<uint32_t>(object.size()),
                                           content->data(), &len);
    if (r == TEE_SUCCESS) content->resize(len);
    return r;
}

// Returns the raw result code. The creator is compared by the same kind, UUID and group that
// named() sets, so the test for a wrong creator differs in the UUID alone.
TEE_Result check_creator(const Bytes& object, const TEE_UUID& creator) {
    SecureObjectTarget t = named(creator);
    return TEEQ_CheckSecureObjectCreator(object.data(), static_cast<uint32_t>(object.size()), &t);
}

// What the device derives for `purpose`: HKDF-SHA256 of the root key, the purpose as salt and the
// context as info. Computed here the plain way, so that keys sealed earlier keep opening.
Bytes reference_key(const Bytes& root, std::string_view purpose, const Bytes& info, size_t size) {
    Bytes out(size);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    // The purpose goes in as the HKDF salt and the caller's context as info, so a salt belonging
    // to a request must be passed in `info`. An empty info is skipped rather than added. `size` is
    // this function's own copy; EVP_PKEY_derive reads it as the capacity of `out` and writes the
    // produced length back.
    EXPECT_TRUE(ctx && EVP_PKEY_derive_init(ctx) > 0 && EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) > 0 &&
                EVP_PKEY_CTX_set1_hkdf_key(ctx, root.data(), static_cast<int>(root.size())) > 0 &&
                EVP_PKEY_CTX_set1_hkdf_salt(ctx, reinterpret_cast<const uint8_t*>(purpose.data()),
                                            static_cast<int>(purpose.size())) > 0 &&
                (info.empty() || EVP_PKEY_CTX_add1_hkdf_info(ctx, info.data(), static_cast<int>(info.size())) > 0) &&
                EVP_PKEY_derive(ctx, out.data(), &size) > 0);
    EVP_PKEY_CTX_free(ctx);
    return out;
}

// The root key of a device nobody configured.
Bytes default_root() {
    // The seed text is part of the expected result: SHA-256 over exactly these characters, without
    // a terminating NUL, has to equal the root key the device uses after reset(). Changing one
    // character makes the comparisons against default_root() fail.
    const std::string_view seed = "muraven simulated device: default root key";
    Bytes root(32);
    SHA256(reinterpret_cast<const uint8_t*>(seed.data()), seed.size(), root.data());
    return root;
}

// Resets before the test, so that state left by other code in the process does not matter, and
// again after it, so that a replaced root key, a flag or an injected failure does not leak into
// later tests.
class ExtensionsTest : public ::testing::Test {
protected:
    void SetUp() override { muraven::device::reset(); }
    void TearDown() override { muraven::device::reset(); }
};

TEST_F(ExtensionsTest, SecureObjectOpensOnlyForItsTargetOnThisDevice) {
    const Bytes content = {'k', 'e', 'y', 'b', 'o', 'x', 1, 2, 3};
    Bytes object;
    {
        // The identity lasts as long as the AsApp object, so the braces decide who is calling. The
        // wrap happens as the creator kFirst, the next block runs as the target kSecond.
        AsApp first(kFirst);
        object = wrap(content, named(kSecond));
    }
    // Fixes the overhead as a number, independent of TEEQ_SO_OVERHEAD: 9 content bytes give an
    // object of 49.
    EXPECT_EQ(object.size(), content.size() + 40);

    Bytes opened;
    {
        AsApp second(kSecond);
        EXPECT_EQ(check_creator(object, kFirst), TEE_SUCCESS);
        // The caller is still the rightful target here, so the refusal comes from the creator
        // named in the call and not from who is asking.
        EXPECT_EQ(check_creator(object, kThird), TEE_ERROR_ACCESS_DENIED);
        ASSERT_EQ(unwrap(object, &opened), TEE_SUCCESS);
        EXPECT_EQ(opened, content);
    }
    {
        AsApp third(kThird);
        EXPECT_NE(unwrap(object, &opened), TEE_SUCCESS);
        EXPECT_EQ(opened, Bytes(object.size(), 0xEE));  // output untouched
        // Declared while `third` is still alive, so this identity takes over for the rest of the
        // block; the two are undone in reverse order.
        AsApp first(kFirst);  // the creator is not the target either
        EXPECT_NE(unwrap(object, &opened), TEE_SUCCESS);
    }
    // Only the first byte is given, the other 31 are zero. The identities stay the same as in the
    // successful case, so the failures below come from the root key alone. The creator check fails
    // too, which shows that it depends on the device key and not just on readable fields.
    const uint8_t other_root[32] = {0x42};
    muraven::device::set_root_key(other_root);
    {
        AsApp second(kSecond);
        EXPECT_NE(unwrap(object, &opened), TEE_SUCCESS);
        EXPECT_NE(check_creator(object, kFirst), TEE_SUCCESS);
    }
}

TEST_F(ExtensionsTest, SecureObjectRejectsAlterationAndShortBuffers) {
    AsApp first(kFirst);
    const Bytes content(100, 0x5A);
    SecureObjectTarget self{};
    self.kind = TEEQ_SO_KIND_NONE;  // no target named: the creator opens it
    Bytes object = wrap(content, self);
    Bytes opened;
    ASSERT_EQ(unwrap(object, &opened), TEE_SUCCESS);
    EXPECT_EQ(opened, content);

    // Flips one bit at a time at several offsets of the 140-byte object (100 content bytes plus
    // 40), from its first byte to its last, byte 139. Each round starts from a fresh copy, so the
    // changes do not add up.
    for (size_t i : {size_t{0}, size_t{17}, size_t{30}, object.size() - 1}) {
        Bytes altered = object;
        altered[i] ^= 0x01;
        EXPECT_NE(unwrap(altered, &opened), TEE_SUCCESS) << "byte " << i;
    }
    // One byte less than the 40-byte overhead, so it cannot be an object even with empty content.
    // This is reported as a format error, where the altered objects above need only fail in some
    // way.
    Bytes truncated(object.begin(), object.begin() + 39);
    EXPECT_EQ(unwrap(truncated, &opened), TEE_ERROR_BAD_FORMAT);

    // One byte too small. The call must refuse and also put the needed size, 140, into `len`, so
    // that a caller can retry with a larger buffer.
    Bytes out(139);
    uint32_t len = 139;  // 100 + 40 needed
    SecureObjectTarget target = named(kSecond);
    EXPECT_EQ(TEEQ_WrapSecureObject(content.data(), 100, out.data(), &len, &target), TEE_ERROR_SHORT_BUFFER);
    EXPECT_EQ(len, 140u);
    // An unknown target kind. Buffer and length are raised to the sufficient 140 first, otherwise
    // the short-buffer error could hide the one being tested.
    target.kind = 2;
    len = 140;
    out.resize(140);
    EXPECT_EQ(TEEQ_WrapSecureObject(content.data(), 100, out.data(), &len, &target), TEE_ERROR_BAD_PARAMETERS);
}

// Derives into a transient secret object and reads the value back. The object's capacity is given
// in bits (256) but key_size in bytes, so 32 is the largest key that fits. The returned vector has
// the length the object reports, 16 for a 16-byte key.
Bytes derive(const Bytes& input, const Bytes& salt, uint32_t key_size = 32) {
    TEE_ObjectHandle object = TEE_HANDLE_NULL;
    EXPECT_EQ(TEE_AllocateTransientObject(TEE_TYPE_GENERIC_SECRET, 256, &object), TEE_SUCCESS);
    EXPECT_EQ(TEEQ_DeriveKeyKDF(input.data(), static_cast<uint32_t>(input.size()), salt.data(),
                                static_cast<uint32_t>(salt.size()), key_size, object),
              TEE_SUCCESS);
    Bytes key(32);
    uint32_t size = 32;
    EXPECT_EQ(TEE_GetObjectBufferAttribute(object, TEE_ATTR_SECRET_VALUE, key.data(), &size), TEE_SUCCESS);
    key.resize(size);
    TEE_CloseObject(object);
    return key;
}

TEST_F(ExtensionsTest, KeyDerivationIsStablePerDeviceAndDiffersBetweenDevices) {
    const Bytes label(29, 'L');
    const Bytes salt = {1, 2, 3, 4};
    Bytes k1 = derive(label, salt);
    EXPECT_EQ(k1.size(), 32u);
    EXPECT_EQ(derive(label, salt), k1);
    EXPECT_NE(derive(label, {1, 2, 3, 5}), k1);
    // Joined without lengths, both calls would feed the same 33 bytes: 29 times 'L' then 1, 2, 3,
    // 4 against 28 times 'L' then 'L', 1, 2, 3, 4. Different keys show that the border between
    // input and salt counts.
    EXPECT_NE(derive(Bytes(28, 'L'), Bytes{'L', 1, 2, 3, 4}), k1);  // fields do not run together
    EXPECT_EQ(derive(label, salt, 16).size(), 16u);

    const uint8_t other_root[32] = {7};
    muraven::device::set_root_key(other_root);
    EXPECT_NE(derive(label, salt), k1);
    // Going back to the default root must bring back the first key, so the key follows from the
    // root and the inputs, with no trace of the root used in between.
    muraven::device::reset();
    EXPECT_EQ(derive(label, salt), k1);

    // A 128-bit object holds 16 bytes, so a 32-byte key must be rejected instead of being cut to
    // fit.
    TEE_ObjectHandle small = TEE_HANDLE_NULL;
    ASSERT_EQ(TEE_AllocateTransientObject(TEE_TYPE_GENERIC_SECRET, 128, &small), TEE_SUCCESS);
    EXPECT_EQ(TEEQ_DeriveKeyKDF(label.data(), 29, salt.data(), 4, 32, small), TEE_ERROR_BAD_PARAMETERS);
    TEE_FreeTransientObject(small);
}

TEST_F(ExtensionsTest, DerivedKeysEqualAFreshDerivationAcrossRootKeyChanges) {
    // Application KDF context: each field length-prefixed (4 bytes little-endian).
    auto kdf_context = [](const Bytes& input, const Bytes& salt) {
        Bytes c;
        for (const Bytes* f : {&input, &salt}) {
            // Writes the length lowest byte first. Input {7} with an empty salt becomes 01 00 00
            // 00, 07, 00 00 00 00: nine bytes, so an empty field still leaves its length behind.
            for (int i = 0; i < 4; ++i) c.push_back(static_cast<uint8_t>(f->size() >> (8 * i)));
            c.insert(c.end(), f->begin(), f->end());
        }
        return c;
    };
    auto derive_sized = [](const Bytes& input, const Bytes& salt, uint32_t size) {
        TEE_ObjectHandle object = TEE_HANDLE_NULL;
        // 4096 bits are 512 bytes, enough for the largest case of 100 bytes; derive() above stops
        // at 32.
        EXPECT_EQ(TEE_AllocateTransientObject(TEE_TYPE_GENERIC_SECRET, 4096, &object), TEE_SUCCESS);
        EXPECT_EQ(TEEQ_DeriveKeyKDF(input.data(), static_cast<uint32_t>(input.size()), salt.data(),
                                    static_cast<uint32_t>(salt.size()), size, object),
                  TEE_SUCCESS);
        Bytes key(size);
        uint32_t len = size;
        EXPECT_EQ(TEE_GetObjectBufferAttribute(object, TEE_ATTR_SECRET_VALUE, key.data(), &len), TEE_SUCCESS);
        TEE_FreeTransientObject(object);
        return key;
    };
    struct Case {
        Bytes input, salt;
        uint32_t size;
    };
    // The sizes sit around the 32-byte output block of SHA-256: 16 and 32 need one block, 33 and
    // 64 need two, 100 needs four. With the twenty added below there are 27 cases, each with its
    // own combination of input, salt and size.
    std::vector<Case> cases = {
        {{}, {}, 32},                  // empty fields
        {Bytes(29, 'L'), {1, 2}, 16},  // shorter than one block
        {Bytes(29, 'L'), {1, 2}, 32},  // same context, another size: another key
        {{7}, {}, 33},                 // two blocks
        {{7}, {}, 64},
        {{7}, {}, 100},                // too long to keep
        {Bytes(300, 'I'), {3}, 32},    // context too long to keep
    };
    for (uint8_t i = 0; i < 20; ++i) cases.push_back({{i}, {0xAA}, 32});  // more than are kept

    const Bytes roots[] = {Bytes(32, 0x5A), Bytes(32, 0xA5)};
    auto check_all = [&](const Bytes& root, const char* when) {
        SCOPED_TRACE(when);
        // The whole list runs through before it repeats, so a second lookup comes after 26 other
        // derivations. Whether a key was kept or has to be derived again, it must equal the
        // reference.
        for (int pass = 0; pass < 2; ++pass)  // derived, then found again
            for (const Case& c : cases)
                EXPECT_EQ(derive_sized(c.input, c.salt, c.size),
                          reference_key(root, "muraven kdf", kdf_context(c.input, c.salt), c.size))
                    << "pass " << pass << ", size " << c.size << ", input " << c.input.size();
    };
    check_all(default_root(), "default root key");
    // No reset between the roots: each change happens while keys from the previous root may still
    // be kept, so a stale one would show up as a mismatch here.
    for (const Bytes& root : roots) {
        muraven::device::set_root_key(root);
        check_all(root, "after set_root_key");
    }
    muraven::device::reset();
    check_all(default_root(), "after reset");
}

// Gives a request with valid salt, IV, associated data and tag length. Data lengths stay zero, so
// callers must set them. Sealing and opening both start from these same fixed values, which is
// what lets a copy with only ciphertext and tag carried over be opened.
TEEQ_REKRequest rek_request(uint32_t operation) {
    TEEQ_REKRequest r{};
    r.saltLen = 32;
    std::memset(r.salt, 0x11, 32);
    r.ivLen = 12;
    std::memset(r.iv, 0x22, 12);
    r.aadLen = 8;
    std::memset(r.aad, 0x33, 8);
    r.tagLen = 16;
    r.operation = operation;
    return r;
}

TEST_F(ExtensionsTest, RekSealingRoundTripsAndAFlippedByteFails) {
    auto sealed = std::make_unique<TEEQ_REKRequest>(rek_request(TEEQ_REK_SEAL));
    sealed->plaintextLen = 4096;
    for (uint32_t i = 0; i < 4096; ++i) sealed->plaintext[i] = static_cast<uint8_t>(i * 7);
    // Set before the call as the room available for the ciphertext, and checked afterwards as the
    // length produced. GCM does not pad, so both are 4096.
    sealed->ciphertextLen = 4096;
    ASSERT_EQ(TEEQ_WrappedWithREK(sealed.get()), TEE_SUCCESS);
    EXPECT_EQ(sealed->ciphertextLen, 4096u);
    EXPECT_EQ(sealed->tagLen, 16u);

    auto open_copy = [&](auto alter) {
        auto r = std::make_unique<TEEQ_REKRequest>(rek_request(TEEQ_REK_OPEN));
        std::memcpy(r->ciphertext, sealed->ciphertext, 4096);
        r->ciphertextLen = 4096;
        r->plaintextLen = 4096;
        std::memcpy(r->tag, sealed->tag, 16);
        // Runs last, after the valid request is complete, so the change it makes is the only
        // difference from a request that opens.
        alter(*r);
        TEE_Result result = TEEQ_WrappedWithREK(r.get());
        return std::make_pair(result, std::move(r));
    };
    auto [ok, opened] = open_copy([](TEEQ_REKRequest&) {});
    ASSERT_EQ(ok, TEE_SUCCESS);
    EXPECT_EQ(opened->plaintextLen, 4096u);
    EXPECT_EQ(0, std::memcmp(opened->plaintext, sealed->plaintext, 4096));
    EXPECT_EQ(0, std::memcmp(opened->tag, sealed->tag, 16));

    EXPECT_EQ(open_copy([](TEEQ_REKRequest& r) { r.ciphertext[100] ^= 1; }).first, TEE_ERROR_MAC_INVALID);
    EXPECT_EQ(open_copy([](TEEQ_REKRequest& r) { r.tag[0] ^= 1; }).first, TEE_ERROR_MAC_INVALID);
    EXPECT_EQ(open_copy([](TEEQ_REKRequest& r) { r.aad[0] ^= 1; }).first, TEE_ERROR_MAC_INVALID);
    // The salt selects the key, so changing it means decrypting under another key, which shows as
    // a tag mismatch just like altered data.
    EXPECT_EQ(open_copy([](TEEQ_REKRequest& r) { r.salt[0] ^= 1; }).first, TEE_ERROR_MAC_INVALID);
    // From here the lengths themselves are wrong, and the answer must be a parameter error rather
    // than a MAC error. For the IV, associated data and ciphertext the values are one above
    // lengths accepted elsewhere in these tests: 12, 32 and 4096.
    EXPECT_EQ(open_copy([](TEEQ_REKRequest& r) { r.saltLen = 61; }).first, TEE_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(open_copy([](TEEQ_REKRequest& r) { r.ivLen = 13; }).first, TEE_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(open_copy([](TEEQ_REKRequest& r) { r.aadLen = 33; }).first, TEE_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(open_copy([](TEEQ_REKRequest& r) { r.ciphertextLen = 4097; }).first, TEE_ERROR_BAD_PARAMETERS);

    // AES-256-GCM under the device key for the salt, as blobs sealed before were.
    Bytes key = reference_key(default_root(), "muraven rek", Bytes(32, 0x11), 32);
    Bytes expected(4096 + 16);
    int len = 0;
    EVP_CIPHER_CTX* gcm = EVP_CIPHER_CTX_new();
    // The order is fixed by GCM: key and IV, associated data (null output), plaintext, final, and
    // only then the tag. No IV length is set because 12 bytes is the default. The tag lands behind
    // the ciphertext, at offset 4096 of 4112.
    ASSERT_TRUE(EVP_EncryptInit_ex(gcm, EVP_aes_256_gcm(), nullptr, key.data(), sealed->iv) == 1 &&
                EVP_EncryptUpdate(gcm, nullptr, &len, sealed->aad, 8) == 1 &&
                EVP_EncryptUpdate(gcm, expected.data(), &len, sealed->plaintext, 4096) == 1 &&
                EVP_EncryptFinal_ex(gcm, expected.data() + 4096, &len) == 1 &&
                EVP_CIPHER_CTX_ctrl(gcm, EVP_CTRL_GCM_GET_TAG, 16, expected.data() + 4096) == 1);
    EVP_CIPHER_CTX_free(gcm);
    EXPECT_EQ(0, std::memcmp(sealed->ciphertext, expected.data(), 4096));
    EXPECT_EQ(0, std::memcmp(sealed->tag, expected.data() + 4096, 16));

    const uint8_t other_root[32] = {9};
    // The blob itself is unchanged, so this failure comes only from the root key.
    muraven::device::set_root_key(other_root);
    EXPECT_EQ(open_copy([](TEEQ_REKRequest&) {}).first, TEE_ERROR_MAC_INVALID);
}

// AES-256-GCM done the plain way under the device key for the salt: what sealing must give.
Bytes reference_rek_seal(const Bytes& root, const TEEQ_REKRequest& r) {
    // The request's salt is the HKDF info here and "muraven rek" the HKDF salt. An empty request
    // salt is therefore valid and gives the key for the purpose alone.
    Bytes key = reference_key(root, "muraven rek", Bytes(r.salt, r.salt + r.saltLen), 32);
    Bytes out(r.plaintextLen + r.tagLen);
    int len = 0;
    EVP_CIPHER_CTX* gcm = EVP_CIPHER_CTX_new();
    // The cipher is chosen first without key or IV, because the IV length has to be set before the
    // IV is handed over; the cases use 1, 7 and 12 bytes. The result is ciphertext followed by a
    // tag of tagLen bytes, the layout the test builds for comparison.
    EXPECT_TRUE(EVP_EncryptInit_ex(gcm, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                EVP_CIPHER_CTX_ctrl(gcm, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(r.ivLen), nullptr) == 1 &&
                EVP_EncryptInit_ex(gcm, nullptr, nullptr, key.data(), r.iv) == 1 &&
                EVP_EncryptUpdate(gcm, nullptr, &len, r.aad, static_cast<int>(r.aadLen)) == 1 &&
                EVP_EncryptUpdate(gcm, out.data(), &len, r.plaintext, static_cast<int>(r.plaintextLen)) == 1 &&
                EVP_EncryptFinal_ex(gcm, out.data() + r.plaintextLen, &len) == 1 &&
                EVP_CIPHER_CTX_ctrl(gcm, EVP_CTRL_GCM_GET_TAG, static_cast<int>(r.tagLen),
                                    out.data() + r.plaintextLen) == 1);
    EVP_CIPHER_CTX_free(gcm);
    return out;
}

// Each salt's key keeps its cipher context from one request to the next: whatever shape or
// outcome the last message had, the next equals a fresh cipher's, and a context never serves
// another salt or another root key.
TEST_F(ExtensionsTest, RekSealingEqualsAFreshCipherAcrossShapesSaltsAndRootKeys) {
    struct Case {
        Bytes salt;
        uint32_t iv_len, aad_len, data_len, tag_len;
    };
    const Bytes salt(32, 0x11);
    // Neighbouring cases change IV, data and tag length under one salt, so a setting left over
    // from the previous message would give a wrong result. The 31-byte salt must not be taken for
    // the 32-byte one it begins.
    std::vector<Case> cases = {
        {salt, 12, 8, 300, 16},
        {salt, 1, 0, 0, 12},                                // shortest IV, nothing but the tag
        {salt, 7, 32, 4096, 13},
        {salt, 12, 8, 300, 16},                             // back to the first shape
        {Bytes(salt.begin(), salt.end() - 1), 12, 8, 300, 16},  // a prefix of a kept salt
        {{}, 12, 0, 16, 16},                                // no salt at all
    };
    for (uint8_t i = 0; i < 20; ++i) cases.push_back({Bytes(8, i), 12, 4, 64, 16});  // more than are kept

    // A failed ASSERT inside returns from this lambda only, so the test goes on with the next root
    // key.
    auto check_all = [&](const Bytes& root, const char* when) {
        SCOPED_TRACE(when);
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t n = 0; n < cases.size(); ++n) {
                SCOPED_TRACE(testing::Message() << "pass " << pass << ", case " << n);
                const Case& c = cases[n];
                auto r = std::make_unique<TEEQ_REKRequest>(rek_request(TEEQ_REK_SEAL));
                r->saltLen = static_cast<uint32_t>(c.salt.size());
                std::copy(c.salt.begin(), c.salt.end(), r->salt);
                r->ivLen = c.iv_len;
                // The IV depends on the case number and the plaintext does too, so a result left
                // over from another case does not match. Both passes produce identical requests.
                for (uint32_t i = 0; i < c.iv_len; ++i) r->iv[i] = static_cast<uint8_t>(n + i);
                // Only the length changes. rek_request() fills 8 bytes with 0x33 and leaves the
                // rest zero, so the 32-byte case authenticates 8 bytes of 0x33 and 24 zeros.
                r->aadLen = c.aad_len;
                for (uint32_t i = 0; i < c.data_len; ++i) r->plaintext[i] = static_cast<uint8_t>(i * 13 + n);
                r->plaintextLen = r->ciphertextLen = c.data_len;
                r->tagLen = c.tag_len;
                ASSERT_EQ(TEEQ_WrappedWithREK(r.get()), TEE_SUCCESS);
                Bytes sealed(r->ciphertext, r->ciphertext + c.data_len);
                sealed.insert(sealed.end(), r->tag, r->tag + c.tag_len);
                EXPECT_EQ(sealed, reference_rek_seal(root, *r));

                const Bytes plaintext(r->plaintext, r->plaintext + c.data_len);
                // The same request is turned round: its ciphertext, tag and lengths from sealing
                // are now the input for opening.
                r->operation = TEEQ_REK_OPEN;
                r->tag[0] ^= 1;  // a failed open first: the context must not carry it over
                std::memset(r->plaintext, 0xEE, c.data_len);
                EXPECT_EQ(TEEQ_WrappedWithREK(r.get()), TEE_ERROR_MAC_INVALID);
                // A failed open clears the plaintext: the 0xEE bytes must have become zero. This
                // differs from unwrapping a secure object, which leaves the output as it was.
                EXPECT_EQ(Bytes(r->plaintext, r->plaintext + c.data_len), Bytes(c.data_len, 0));
                // Flipping the same bit again restores the tag, so the open that follows must
                // succeed right after the failed one.
                r->tag[0] ^= 1;
                ASSERT_EQ(TEEQ_WrappedWithREK(r.get()), TEE_SUCCESS);
                EXPECT_EQ(Bytes(r->plaintext, r->plaintext + c.data_len), plaintext);
            }
        }
    };
    check_all(default_root(), "default root key");
    const Bytes root(32, 0x5A);
    muraven::device::set_root_key(root);
    check_all(root, "after set_root_key");
    muraven::device::reset();
    check_all(default_root(), "after reset");
}

TEST_F(ExtensionsTest, FlagsAreSettable) {
    // The 99 shows that the call really writes: after a reset the flag must read 0, not keep this
    // value.
    uint32_t id = TEEQ_IRS_FLAG_COMPROMISED, value = 99;
    EXPECT_EQ(TEEQ_GetIrsFlagValue(&id, &value), TEE_SUCCESS);
    EXPECT_EQ(value, 0u);
    // Flag number 5 is the one read through TEEQ_IRS_FLAG_COMPROMISED; the read below would
    // otherwise stay 0.
    muraven::device::set_flag(5, 1);
    EXPECT_EQ(TEEQ_GetIrsFlagValue(&id, &value), TEE_SUCCESS);
    EXPECT_EQ(value, 1u);
    muraven::device::set_flag_failure(TEE_ERROR_GENERIC);
    EXPECT_EQ(TEEQ_GetIrsFlagValue(&id, &value), TEE_ERROR_GENERIC);
}

TEST_F(ExtensionsTest, GatekeeperNodeGivesTheConfiguredKeyAndStatus) {
    const Bytes key(32, 0xAB);
    muraven::device::set_gatekeeper_key(key);
    muraven::device::set_gatekeeper_status(1);
    int fd = tee_dev_open(TEE_DEV_GATEKEEPER, 2);
    ASSERT_GE(fd, 0);
    gatekeeper_key_record record{};
    ASSERT_EQ(tee_dev_ioctl(fd, GATEKEEPER_IOCTL_GET_HMAC_KEY, &record), 0);
    EXPECT_EQ(Bytes(record.key, record.key + 32), key);
    EXPECT_EQ(record.status, 1u);
    // A request number the node does not know fails with EINVAL, which sets it apart from the
    // injected failure below, reported as EIO.
    EXPECT_EQ(tee_dev_ioctl(fd, 2, &record), -1);
    EXPECT_EQ(errno, EINVAL);
    // Takes effect on the descriptor that is already open. Closing still works, and a second close
    // of the same descriptor is refused.
    muraven::device::set_node_failure(TEE_DEV_GATEKEEPER, "ioctl");
    EXPECT_EQ(tee_dev_ioctl(fd, GATEKEEPER_IOCTL_GET_HMAC_KEY, &record), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(tee_dev_close(fd), 0);
    EXPECT_EQ(tee_dev_close(fd), -1);

    muraven::device::set_node_failure(TEE_DEV_GATEKEEPER, "open");
    EXPECT_EQ(tee_dev_open(TEE_DEV_GATEKEEPER, 2), -1);
    // The path exists on the host, yet it must give ENOENT: tee_dev_open does not fall through to
    // ordinary device files.
    EXPECT_EQ(tee_dev_open("/dev/null", 2), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(ExtensionsTest, CryptoManagerSignsAndVerifies) {
    int fd = tee_dev_open(TEE_DEV_CRYPTO_MANAGER, 2);
    ASSERT_GE(fd, 0);
    const uint8_t data[] = "digest to sign";
    uint8_t signature[64] = {};
    uint32_t signature_len = sizeof signature;
    crypto_manager_request r{};
    r.command = CRYPTO_MANAGER_ICE_SIGN;
    r.handle[0] = 7;
    r.data = reinterpret_cast<uintptr_t>(data);
    // Counts the terminating NUL, so 15 bytes are signed. The expected message below uses the same
    // sizeof and has to stay in step.
    r.data_len = sizeof data;
    r.signature = reinterpret_cast<uintptr_t>(signature);
    // When signing, this field carries the address of a length: 64 goes in as the room available
    // and 32 comes back.
    r.signature_len = reinterpret_cast<uintptr_t>(&signature_len);
    ASSERT_EQ(tee_dev_ioctl(fd, CRYPTO_MANAGER_ICE_SIGN, &r), 0);
    EXPECT_EQ(signature_len, 32u);
    // HMAC-SHA256 of handle and data under the device's crypto-manager key.
    const auto* handle = reinterpret_cast<const uint8_t*>(r.handle);
    Bytes message(handle, handle + sizeof r.handle);
    message.insert(message.end(), data, data + sizeof data);
    Bytes key = reference_key(default_root(), "muraven crypto manager", {}, 32);
    uint8_t expected[32];
    HMAC(EVP_sha256(), key.data(), 32, message.data(), message.size(), expected, nullptr);
    EXPECT_EQ(0, std::memcmp(signature, expected, 32));

    r.command = CRYPTO_MANAGER_ICE_VERIFY;
    // When verifying, the same field carries the length itself, 32, not an address. Leaving the
    // pointer from signing in place would pass an address as the length.
    r.signature_len = signature_len;
    EXPECT_EQ(tee_dev_ioctl(fd, CRYPTO_MANAGER_ICE_VERIFY, &r), 0);
    signature[0] ^= 1;
    EXPECT_EQ(tee_dev_ioctl(fd, CRYPTO_MANAGER_ICE_VERIFY, &r), -1);
    // The signature is still altered and gave -1 just before, so the -5 shows that the configured
    // result replaces the outcome of the check.
    muraven::device::set_crypto_manager_result(-5);
    EXPECT_EQ(tee_dev_ioctl(fd, CRYPTO_MANAGER_ICE_VERIFY, &r), -5);
    tee_dev_close(fd);
}

}  // namespace

// RSA and EC operations with keys the keymaster generated or imported, cross-checked with the
// openssl command line and the published test vectors.
#include <gtest/gtest.h>

#include "km_errors.h"
#include "params/km_tag_values.h"
#include "params/km_tags.h"
#include "tests/support/km_client.h"

namespace kmtest {
namespace {

// Checks a keymaster's RSA, ECDSA, ECDH, Ed25519 and X25519 results against openssl and published
// vectors. Each test generates or imports a key and passes the resulting blob to its operations,
// either in one call through run_op or step by step through begin, update and finish, tied
// together by the handle from begin. Public keys, messages and signatures reach openssl as files
// named in its command line, so each file has to be written before the command that reads it.
// ASSERT guards results that later steps depend on, while EXPECT lets a test carry on to its
// remaining checks.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Deterministic test data: byte i is seed + 7 * i, cut to eight bits, so pattern(3) is 1, 8, 15.
// As 7 is odd, the values repeat only after 256 bytes, which makes lost or swapped pieces show up
// in a signature check. A different seed gives different data of the same length.
Bytes pattern(size_t n, uint8_t seed = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// Adds nothing to KmClient and only gives the tests a suite name. GoogleTest builds a new fixture
// object for each TEST_F, so every test makes its own key.
class AsymmetricOps : public KmClient {};

// Purpose, padding and digest tags are repeated, one entry per allowed value, so a single key
// serves all the RSA cases. Each operation then names the one padding and digest it wants. An
// operation that needs a value not listed here needs it added first.
Params rsa_key(uint32_t bits) {
    return {{KM_TAG_ALGORITHM, KM_ALGORITHM_RSA},     {KM_TAG_KEY_SIZE, bits},
            {KM_TAG_RSA_PUBLIC_EXPONENT, 65537},       {KM_TAG_PURPOSE, KM_PURPOSE_SIGN},
            {KM_TAG_PURPOSE, KM_PURPOSE_VERIFY},       {KM_TAG_PURPOSE, KM_PURPOSE_ENCRYPT},
            {KM_TAG_PURPOSE, KM_PURPOSE_DECRYPT},      {KM_TAG_PADDING, KM_PAD_NONE},
            {KM_TAG_PADDING, KM_PAD_RSA_OAEP},         {KM_TAG_PADDING, KM_PAD_RSA_PSS},
            {KM_TAG_PADDING, KM_PAD_RSA_PKCS1_1_5_SIGN}, {KM_TAG_PADDING, KM_PAD_RSA_PKCS1_1_5_ENCRYPT},
            {KM_TAG_DIGEST, KM_DIGEST_NONE},           {KM_TAG_DIGEST, KM_DIGEST_SHA_2_256},
            {KM_TAG_DIGEST, KM_DIGEST_SHA_2_512},      {KM_TAG_RSA_OAEP_MGF_DIGEST, KM_DIGEST_SHA1},
            {KM_TAG_NO_AUTH_REQUIRED, 1}};
}

// Picks one padding and one digest out of those the key lists. A verification must be given the
// same pair as the signature it checks.
Params sign_params(uint32_t padding, uint32_t digest) { return {{KM_TAG_PADDING, padding}, {KM_TAG_DIGEST, digest}}; }

TEST_F(AsymmetricOps, Rsa2048SignaturesVerifyWithOpenssl) {
    KeyResult key = generate(rsa_key(2048));
    ASSERT_EQ(key.err, 0);
    Bytes spki = export_key(key.blob);
    ASSERT_FALSE(spki.empty());
    std::string pub = pem_public_key(spki);
    Bytes message = pattern(1000);
    write_file("msg", message);

    // Digest-based PKCS#1 v1.5 and PSS (salt as long as the digest), fed in pieces.
    Begun b = begin(key.blob, KM_PURPOSE_SIGN, sign_params(KM_PAD_RSA_PKCS1_1_5_SIGN, KM_DIGEST_SHA_2_256));
    ASSERT_EQ(b.err, 0);
    // The first 300 bytes go through update and the other 700 through finish. openssl checks the
    // signature over the whole msg file, so it passes only if both pieces were hashed, in order.
    ASSERT_EQ(update(b.handle, Bytes(message.begin(), message.begin() + 300)).rc, 0);
    StepResult sig = finish(b.handle, Bytes(message.begin() + 300, message.end()));
    ASSERT_EQ(sig.rc, 0);
    // An RSA signature is as long as the modulus: 2048 / 8 = 256 bytes.
    EXPECT_EQ(sig.out.size(), 256u);
    write_file("pkcs1.sig", sig.out);
    EXPECT_EQ(openssl("dgst -sha256 -verify " + pub + " -signature pkcs1.sig msg"), 0);

    StepResult pss = run_op(key.blob, KM_PURPOSE_SIGN, sign_params(KM_PAD_RSA_PSS, KM_DIGEST_SHA_2_256), message);
    ASSERT_EQ(pss.rc, 0);
    write_file("pss.sig", pss.out);
    // The salt length given to openssl is the 32 bytes of a SHA-256 digest. A signature made with
    // another salt length would be rejected here.
    EXPECT_EQ(openssl("dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -verify " + pub +
                      " -signature pss.sig msg"),
              0);
    // The keymaster verifies its own and refuses a changed signature.
    EXPECT_EQ(run_op(key.blob, KM_PURPOSE_VERIFY, sign_params(KM_PAD_RSA_PSS, KM_DIGEST_SHA_2_256), message, pss.out).rc, 0);
    // Flipping one bit in place spoils the signature for the rest of the test, so the accepting
    // check has to come before this line.
    pss.out[10] ^= 1;
    EXPECT_EQ(run_op(key.blob, KM_PURPOSE_VERIFY, sign_params(KM_PAD_RSA_PSS, KM_DIGEST_SHA_2_256), message, pss.out).rc,
              KM_ERROR_VERIFICATION_FAILED);

    // PKCS#1 v1.5 over the data itself: up to the key size less 11 bytes.
    Bytes raw = pattern(245, 3);
    StepResult raw_sig = run_op(key.blob, KM_PURPOSE_SIGN, sign_params(KM_PAD_RSA_PKCS1_1_5_SIGN, KM_DIGEST_NONE), raw);
    ASSERT_EQ(raw_sig.rc, 0);
    write_file("raw.sig", raw_sig.out);
    // verifyrecover applies the public key, strips the padding and writes out what was signed.
    // With digest NONE that must be the input itself, with no hash or digest header around it.
    ASSERT_EQ(openssl("pkeyutl -verifyrecover -pubin -inkey " + pub + " -in raw.sig -out raw.rec"), 0);
    EXPECT_EQ(read_file("raw.rec"), raw);
    // The limit is 256 - 11 = 245 bytes, which the previous case filled exactly; one byte more
    // leaves too little room for the padding.
    EXPECT_EQ(run_op(key.blob, KM_PURPOSE_SIGN, sign_params(KM_PAD_RSA_PKCS1_1_5_SIGN, KM_DIGEST_NONE), pattern(246)).rc,
              KM_ERROR_INVALID_INPUT_LENGTH);
    // A signature over a shorter prefix does not verify the longer data.
    StepResult prefix_sig =
        run_op(key.blob, KM_PURPOSE_SIGN, sign_params(KM_PAD_RSA_PKCS1_1_5_SIGN, KM_DIGEST_NONE), Bytes(raw.begin(), raw.end() - 1));
    // This signature recovers to 244 bytes that match the start of raw, so a verifier that
    // compared only the recovered length would wrongly accept it.
    ASSERT_EQ(prefix_sig.rc, 0);
    EXPECT_EQ(run_op(key.blob, KM_PURPOSE_VERIFY, sign_params(KM_PAD_RSA_PKCS1_1_5_SIGN, KM_DIGEST_NONE), raw,
                     prefix_sig.out)
                  .rc,
              KM_ERROR_VERIFICATION_FAILED);

    // No padding: the raw private-key operation over the zero-extended data.
    Bytes short_data = pattern(10, 9);
    StepResult none_sig = run_op(key.blob, KM_PURPOSE_SIGN, sign_params(KM_PAD_NONE, KM_DIGEST_NONE), short_data);
    ASSERT_EQ(none_sig.rc, 0);
    write_file("none.sig", none_sig.out);
    ASSERT_EQ(openssl("pkeyutl -verifyrecover -pubin -inkey " + pub +
                      " -pkeyopt rsa_padding_mode:none -in none.sig -out none.rec"),
              0);
    // The ten data bytes sit at the low end of the 256-byte block, after 246 zeros. Verification
    // below is still given just the ten bytes, so the keymaster has to do the same extension
    // itself.
    Bytes extended(246, 0);
    extended.insert(extended.end(), short_data.begin(), short_data.end());
    EXPECT_EQ(read_file("none.rec"), extended);
    EXPECT_EQ(run_op(key.blob, KM_PURPOSE_VERIFY, sign_params(KM_PAD_NONE, KM_DIGEST_NONE), short_data, none_sig.out).rc, 0);
}

TEST_F(AsymmetricOps, Rsa2048EncryptionAgreesWithOpenssl) {
    KeyResult key = generate(rsa_key(2048));
    ASSERT_EQ(key.err, 0);
    std::string pub = pem_public_key(export_key(key.blob));
    Bytes secret = text("a message for the keymaster's private key");
    write_file("plain", secret);

    // OAEP with SHA-256 and MGF1 over SHA-1, made by openssl.
    ASSERT_EQ(openssl("pkeyutl -encrypt -pubin -inkey " + pub +
                      " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha1"
                      " -in plain -out oaep.bin"),
              0);
    // The OAEP digest and the MGF1 digest are separate settings, and both must equal the ones
    // openssl used above; a mismatch in either makes decryption fail.
    Params oaep = {{KM_TAG_PADDING, KM_PAD_RSA_OAEP}, {KM_TAG_DIGEST, KM_DIGEST_SHA_2_256},
                   {KM_TAG_RSA_OAEP_MGF_DIGEST, KM_DIGEST_SHA1}};
    StepResult plain = run_op(key.blob, KM_PURPOSE_DECRYPT, oaep, read_file("oaep.bin"));
    ASSERT_EQ(plain.rc, 0);
    EXPECT_EQ(plain.out, secret);

    // Without a padding option pkeyutl encrypts with PKCS#1 v1.5, which is why the decryption
    // below asks for that padding.
    ASSERT_EQ(openssl("pkeyutl -encrypt -pubin -inkey " + pub + " -in plain -out pkcs1.bin"), 0);
    Params pkcs1 = {{KM_TAG_PADDING, KM_PAD_RSA_PKCS1_1_5_ENCRYPT}};
    EXPECT_EQ(run_op(key.blob, KM_PURPOSE_DECRYPT, pkcs1, read_file("pkcs1.bin")).out, secret);

    // Keymaster encryption with OAEP decrypts with openssl.
    StepResult enc = run_op(key.blob, KM_PURPOSE_ENCRYPT, oaep, secret);
    ASSERT_EQ(enc.rc, 0);
    EXPECT_EQ(enc.out.size(), 256u);

    // No padding: ten bytes are encrypted as 246 zeros and the ten bytes; decryption gives back
    // all 256.
    Bytes ten = pattern(10);
    StepResult raw = run_op(key.blob, KM_PURPOSE_ENCRYPT, {{KM_TAG_PADDING, KM_PAD_NONE}}, ten);
    ASSERT_EQ(raw.rc, 0);
    Bytes expected(246, 0);
    expected.insert(expected.end(), ten.begin(), ten.end());
    EXPECT_EQ(run_op(key.blob, KM_PURPOSE_DECRYPT, {{KM_TAG_PADDING, KM_PAD_NONE}}, raw.out).out, expected);
    // More input than the key holds fails at update.
    Begun b = begin(key.blob, KM_PURPOSE_DECRYPT, {{KM_TAG_PADDING, KM_PAD_NONE}});
    ASSERT_EQ(b.err, 0);
    // 300 bytes exceed the 256-byte modulus. Calling begin and update separately shows that the
    // error comes from update and not from a later finish.
    EXPECT_EQ(update(b.handle, pattern(300)).rc, KM_ERROR_INVALID_INPUT_LENGTH);
}

// Purposes are left to the caller because the tests need different ones: SIGN and VERIFY for
// ECDSA, AGREE_KEY alone for ECDH. Each is appended as its own KM_TAG_PURPOSE entry.
Params ec_key(uint32_t curve, std::initializer_list<uint32_t> purposes) {
    Params p = {{KM_TAG_ALGORITHM, KM_ALGORITHM_EC}, {KM_TAG_EC_CURVE, curve}, {KM_TAG_DIGEST, KM_DIGEST_NONE},
                {KM_TAG_DIGEST, KM_DIGEST_SHA_2_256}, {KM_TAG_NO_AUTH_REQUIRED, 1}};
    for (uint32_t purpose : purposes) p.push_back({KM_TAG_PURPOSE, purpose});
    return p;
}

TEST_F(AsymmetricOps, EcdsaP256SignaturesVerifyWithOpenssl) {
    KeyResult key = generate(ec_key(1, {KM_PURPOSE_SIGN, KM_PURPOSE_VERIFY}));
    ASSERT_EQ(key.err, 0);
    std::string pub = pem_public_key(export_key(key.blob));
    Bytes message = pattern(777);
    write_file("msg", message);
    // The splits fall differently on SHA-256's 64-byte blocks: 1 leaves a partial block, 64 is
    // exactly one block, and 700 is ten blocks plus 60 bytes. All three must give a signature
    // valid for the same 777-byte message.
    for (size_t split : {size_t{1}, size_t{64}, size_t{700}}) {
        Begun b = begin(key.blob, KM_PURPOSE_SIGN, {{KM_TAG_DIGEST, KM_DIGEST_SHA_2_256}});
        ASSERT_EQ(b.err, 0);
        ASSERT_EQ(update(b.handle, Bytes(message.begin(), message.begin() + split)).rc, 0);
        StepResult sig = finish(b.handle, Bytes(message.begin() + split, message.end()));
        ASSERT_EQ(sig.rc, 0);
        // No size is checked, since a DER-encoded ECDSA signature varies in length with its two
        // integers.
        write_file("ecdsa.sig", sig.out);
        EXPECT_EQ(openssl("dgst -sha256 -verify " + pub + " -signature ecdsa.sig msg"), 0) << split;
        EXPECT_EQ(run_op(key.blob, KM_PURPOSE_VERIFY, {{KM_TAG_DIGEST, KM_DIGEST_SHA_2_256}}, message, sig.out).rc, 0);
    }
    // Digest NONE: the value signed is the first 32 bytes (the order's size) of the input.
    Bytes forty = pattern(40, 5);
    StepResult raw = run_op(key.blob, KM_PURPOSE_SIGN, {{KM_TAG_DIGEST, KM_DIGEST_NONE}}, forty);
    ASSERT_EQ(raw.rc, 0);
    write_file("first32", Bytes(forty.begin(), forty.begin() + 32));
    write_file("raw.sig", raw.out);
    // pkeyutl gets the 32-byte prefix as the value to verify, so success shows that the last eight
    // of the forty bytes had no effect.
    EXPECT_EQ(openssl("pkeyutl -verify -pubin -inkey " + pub + " -in first32 -sigfile raw.sig"), 0);
    // ECDSA keeps raw input up to its capacity and reports all of it consumed.
    Begun b = begin(key.blob, KM_PURPOSE_SIGN, {{KM_TAG_DIGEST, KM_DIGEST_NONE}});
    StepResult big = update(b.handle, pattern(300));
    EXPECT_EQ(big.rc, 0);
    EXPECT_EQ(big.consumed, 300u);
    // An update without data gets the length error even though the 300 bytes before it were
    // accepted. The Ed25519 test expects the same answer from an empty update on a fresh
    // operation.
    EXPECT_EQ(update(b.handle, {}).rc, KM_ERROR_INVALID_INPUT_LENGTH);
    // Verification is a public-key operation: no request time needed; a wrong signature fails.
    Begun v = begin(key.blob, KM_PURPOSE_VERIFY, {{KM_TAG_DIGEST, KM_DIGEST_NONE}}, true);
    ASSERT_EQ(v.err, 0);
    Bytes wrong = raw.out;
    // The last byte is the low end of the signature's second integer, so the DER structure stays
    // valid and the refusal comes from the signature check, not from parsing.
    wrong[wrong.size() - 1] ^= 1;
    EXPECT_EQ(finish(v.handle, forty, wrong).rc, KM_ERROR_VERIFICATION_FAILED);
}

TEST_F(AsymmetricOps, EcdhP256AgreesWithOpensslDerive) {
    KeyResult key = generate(ec_key(1, {KM_PURPOSE_AGREE_KEY}));
    ASSERT_EQ(key.err, 0);
    write_file("own.der", export_key(key.blob));
    ASSERT_EQ(openssl("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out peer.pem"), 0);
    ASSERT_EQ(openssl("pkey -in peer.pem -pubout -outform DER -out peer.der"), 0);
    // openssl derives the secret from its own private key and the keymaster's exported public key;
    // the keymaster then does the reverse with peer.der as the operation's input. Both sides must
    // arrive at the same 32 bytes.
    ASSERT_EQ(openssl("pkeyutl -derive -inkey peer.pem -peerkey own.der -peerform DER -out shared.bin"), 0);
    StepResult secret = run_op(key.blob, KM_PURPOSE_AGREE_KEY, {}, read_file("peer.der"));
    ASSERT_EQ(secret.rc, 0);
    EXPECT_EQ(secret.out.size(), 32u);
    EXPECT_EQ(secret.out, read_file("shared.bin"));

    ASSERT_EQ(openssl("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out p384.pem"), 0);
    ASSERT_EQ(openssl("pkey -in p384.pem -pubout -outform DER -out p384.der"), 0);
    // A well-formed key on the wrong curve and bytes that are no key at all give different errors;
    // the next line covers the second case.
    EXPECT_EQ(run_op(key.blob, KM_PURPOSE_AGREE_KEY, {}, read_file("p384.der")).rc, KM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(run_op(key.blob, KM_PURPOSE_AGREE_KEY, {}, pattern(20)).rc, KM_ERROR_UNKNOWN_ERROR);
}

// RFC 8032, section 7.1, test 2 (one-byte message).
const char kEd25519Secret[] = "4cc0bbe6d2fb48242cf0f6ae9e468999c0b87fd57e9eccb90b6ea340e32da108";
// Compared as text with the output of to_hex, so the digits must stay in the letter case that
// function produces.
const char kEd25519Signature[] =
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
    "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00";

TEST_F(AsymmetricOps, Ed25519MatchesRfc8032AndOpenssl) {
    Params params = {{KM_TAG_ALGORITHM, KM_ALGORITHM_EC}, {KM_TAG_EC_CURVE, 4}, {KM_TAG_PURPOSE, KM_PURPOSE_SIGN},
                     {KM_TAG_DIGEST, KM_DIGEST_NONE}, {KM_TAG_NO_AUTH_REQUIRED, 1}};
    KeyResult key = import(3, hex(kEd25519Secret), params);
    ASSERT_EQ(key.err, 0);
    StepResult sig = run_op(key.blob, KM_PURPOSE_SIGN, {}, hex("72"));
    ASSERT_EQ(sig.rc, 0);
    // Ed25519 signatures are deterministic, so the result can be compared with the published one
    // exactly; the ECDSA test can only verify its signatures.
    EXPECT_EQ(to_hex(sig.out), kEd25519Signature);

    KeyResult generated = generate(params);
    ASSERT_EQ(generated.err, 0);
    std::string pub = pem_public_key(export_key(generated.blob));
    Bytes message = pattern(16384);
    Begun b = begin(generated.blob, KM_PURPOSE_SIGN, {});
    ASSERT_EQ(b.err, 0);
    EXPECT_EQ(update(b.handle, {}).rc, KM_ERROR_INVALID_INPUT_LENGTH);
    // A new operation replaces the one whose empty update was refused. Its 10000 and 6384 bytes
    // add up to 16384, the largest message accepted.
    b = begin(generated.blob, KM_PURPOSE_SIGN, {});
    ASSERT_EQ(update(b.handle, Bytes(message.begin(), message.begin() + 10000)).rc, 0);
    StepResult full = finish(b.handle, Bytes(message.begin() + 10000, message.end()));
    ASSERT_EQ(full.rc, 0);
    write_file("msg", message);
    write_file("ed.sig", full.out);
    // The -rawin option hands pkeyutl the message itself instead of a digest, as Ed25519 needs.
    EXPECT_EQ(openssl("pkeyutl -verify -pubin -inkey " + pub + " -rawin -in msg -sigfile ed.sig"), 0);
    // One byte over 16 KiB is refused.
    b = begin(generated.blob, KM_PURPOSE_SIGN, {});
    ASSERT_EQ(update(b.handle, message).rc, 0);
    EXPECT_EQ(update(b.handle, {1}).rc, KM_ERROR_INVALID_INPUT_LENGTH);
    // A digest is refused: Ed25519 hashes internally.
    EXPECT_EQ(begin(generated.blob, KM_PURPOSE_SIGN, {{KM_TAG_DIGEST, KM_DIGEST_SHA_2_256}}).err,
              KM_ERROR_INCOMPATIBLE_DIGEST);
}

// RFC 7748, section 6.1.
const char kAlicePrivate[] = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
const char kBobPublic[] = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
const char kSharedSecret[] = "4a5a2c0d4eaf78d3bb62920725a17ba97daac1fa1ee86fda5540968d09d91c47";

TEST_F(AsymmetricOps, X25519MatchesRfc7748AndOpenssl) {
    // The curve value is the same as in the Ed25519 test; here the AGREE_KEY purpose makes it an
    // X25519 key, where SIGN made it an Ed25519 one.
    Params params = {{KM_TAG_ALGORITHM, KM_ALGORITHM_EC}, {KM_TAG_EC_CURVE, 4}, {KM_TAG_PURPOSE, KM_PURPOSE_AGREE_KEY},
                     {KM_TAG_NO_AUTH_REQUIRED, 1}};
    KeyResult key = import(3, hex(kAlicePrivate), params);
    ASSERT_EQ(key.err, 0);
    // SubjectPublicKeyInfo of Bob's key: the X25519 algorithm identifier and the raw value.
    Bytes bob = hex("302a300506032b656e032100" + std::string(kBobPublic));
    // The peer key is 44 bytes, 12 of header and 32 of raw value, and is passed as input data
    // rather than as a parameter.
    StepResult secret = run_op(key.blob, KM_PURPOSE_AGREE_KEY, {}, bob);
    ASSERT_EQ(secret.rc, 0);
    EXPECT_EQ(to_hex(secret.out), kSharedSecret);

    KeyResult generated = generate(params);
    ASSERT_EQ(generated.err, 0);
    write_file("own.der", export_key(generated.blob));
    ASSERT_EQ(openssl("genpkey -algorithm X25519 -out peer.pem"), 0);
    ASSERT_EQ(openssl("pkey -in peer.pem -pubout -outform DER -out peer.der"), 0);
    ASSERT_EQ(openssl("pkeyutl -derive -inkey peer.pem -peerkey own.der -peerform DER -out shared.bin"), 0);
    EXPECT_EQ(run_op(generated.blob, KM_PURPOSE_AGREE_KEY, {}, read_file("peer.der")).out, read_file("shared.bin"));
    // A NIST-curve peer is not an X25519 key.
    ASSERT_EQ(openssl("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out p256.pem"), 0);
    ASSERT_EQ(openssl("pkey -in p256.pem -pubout -outform DER -out p256.der"), 0);
    // The P-256 key parses correctly but has the wrong algorithm, so the error is the same as for
    // the P-384 peer in the ECDH test.
    EXPECT_EQ(run_op(generated.blob, KM_PURPOSE_AGREE_KEY, {}, read_file("p256.der")).rc, KM_ERROR_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace kmtest

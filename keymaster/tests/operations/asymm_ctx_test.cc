// The RSA and EC operation context: key sizes and curves, begin-time checks of padding, MGF
// digest and key, buffering and hashing at update, and inputs and signatures sealed for a peer.
#include <muraven/device.h>
#include <muraven/runtime.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <platform/log_capture.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "operations/km_asymm_ctx.h"
#include "operations/km_ec.h"
#include "operations/km_key_cache.h"
#include "km_errors.h"
#include "params/km_tag_values.h"
#include "operations/km_operation.h"
#include "operations/km_rsa.h"
#include "params/km_params.h"
#include "tee/tz_secure_object.h"
#include "tests/support/km_operation_fixture.h"

namespace {

using kmtest::Bytes;
using kmtest::Params;
using kmtest::TestKey;

// Exercises the asymmetric context from begin to finish: asymmetric_init turns a key blob and
// begin parameters into a library context, updates buffer or hash the input, and the RSA or EC
// finish step signs or verifies. AsymmOp plays the engine's part and owns the operation record.
// Begins also go through a process-wide cache that keeps decoded keys by type and bytes, and
// set-up contexts per key and settings; the tests check that it is used and that it does not mix
// up entries. The cache outlives a test, so tests that count on an empty one clear it first.
const TEE_UUID kKeymaster = *muraven::parse_uuid("00000000-0000-0000-0000-4b45594d5354");
const TEE_UUID kPeer = *muraven::parse_uuid("00000000-0000-0000-0000-50524f564953");

// The 16-byte form in which a peer is named in parameters and blobs.
Bytes uuid_bytes(const TEE_UUID& uuid) {
    Bytes b(16);
    muraven::uuid_to_bytes(uuid, b.data());
    return b;
}

// A private key of the library's making, DER-encoded as a key blob holds it.
Bytes private_key(const char* type, const char* arg = nullptr, size_t bits = 0) {
    // A curve name goes in as text and an RSA size as size_t, the type the variadic call reads for
    // it; types such as ED25519 take no argument.
    EVP_PKEY* pkey = arg ? EVP_PKEY_Q_keygen(nullptr, nullptr, type, arg)
                         : bits ? EVP_PKEY_Q_keygen(nullptr, nullptr, type, bits) : EVP_PKEY_Q_keygen(nullptr, nullptr, type);
    unsigned char* der = nullptr;
    int len = i2d_PrivateKey(pkey, &der);
    // i2d_PrivateKey allocates the buffer itself because der starts as null; a length of zero or
    // less gives empty bytes.
    Bytes out(der, der + (len > 0 ? len : 0));
    OPENSSL_free(der);
    EVP_PKEY_free(pkey);
    return out;
}

const Bytes& rsa1024() {
    // Made once and kept for the whole run, so that tests share the same bytes and with them the
    // same cache entries.
    static const Bytes key = private_key("RSA", nullptr, 1024);
    return key;
}
const Bytes& p256() {
    static const Bytes key = private_key("EC", "P-256");
    return key;
}
const Bytes& p384() {
    static const Bytes key = private_key("EC", "P-384");
    return key;
}
// A P-256 key whose public point, the last 64 bytes of the encoding, is another key's.
Bytes p256_with_foreign_point() {
    Bytes key = p256();
    Bytes other = private_key("EC", "P-256");
    // Both encodings have the same length, so copying the 64 bytes leaves a well-formed structure
    // that fails only the check of scalar against point.
    std::copy(other.end() - 64, other.end(), key.end() - 64);
    return key;
}
// A P-256 key whose public point is p256()'s but whose private scalar (the 32 bytes after the
// version) is another key's.
Bytes p256_with_foreign_scalar() {
    Bytes key = p256();
    Bytes other = private_key("EC", "P-256");
    // The scalar starts at 7, after two bytes of sequence header, three of version and two of
    // octet string header, and ends at 7 + 32 = 39.
    std::copy(other.begin() + 7, other.begin() + 39, key.begin() + 7);
    return key;
}
const Bytes& ed25519() {
    static const Bytes key = private_key("ED25519");
    return key;
}

Params rsa_key(const Params& extra = {}) {
    Params p = {{KM_TAG_ALGORITHM, KM_ALGORITHM_RSA}, {KM_TAG_KEY_SIZE, 1024}};
    p.insert(p.end(), extra.begin(), extra.end());
    return p;
}
// Only the curve is named; the size is derived from it, such as 256 for curve 1.
Params ec_key(uint32_t curve) { return {{KM_TAG_ALGORITHM, KM_ALGORITHM_EC}, {KM_TAG_EC_CURVE, curve}}; }

// An operation record whose context the test sets up as an engine's begin would.
struct AsymmOp {
    // op is declared first because ctx is taken from it during member initialisation.
    KM_OPERATION* op = KM_OPERATION_new();
    km_asymm_ctx* ctx = km_operation_ctx<km_asymm_ctx>(op);

    // Purpose and algorithm are added here, so begin must not hold them: a second purpose is
    // refused with KM_ERROR_INVALID_ARGUMENT.
    int init(TestKey& key, uint32_t purpose, const Params& begin) {
        km_param_set_free(op->par);
        op->par = kmtest::make_params(begin);
        kmtest::add_params(op->par, {{KM_TAG_PURPOSE, purpose}, {KM_TAG_ALGORITHM, key.algorithm()}});
        return asymmetric_init(ctx, key.blob, op->par);
    }
    int update(const Bytes& in, uint32_t* consumed = nullptr) {
        KM_OPERATION_ARGS* args = KM_OPERATION_ARGS_new();
        args->in = km_set_ASN1_OCTET_STRING(in.data(), in.size());
        int r = asymm_update(op, args);
        // Read before args is freed, and reported even when the update failed.
        if (consumed) *consumed = args->consumed;
        KM_OPERATION_ARGS_free(args);
        return r;
    }
    Bytes buffered() const { return Bytes(ctx->data, ctx->data + ctx->len); }
    ~AsymmOp() {
        // The context is released first, while the record it is reached through still exists.
        km_asymm_release(op);
        KM_OPERATION_free(op);
    }
};

// One begin: the key, purpose and begin parameters, and what asymmetric_init gives.
struct BeginCase {
    const char* what;
    TestKey* key;
    uint32_t purpose;
    Params begin;
    int expected;
    const char* function = nullptr;  // of the failure's log line, where it is checked
    const char* failure = nullptr;
};

class KmAsymmCtx : public kmtest::OperationTest {};

TEST_F(KmAsymmCtx, KeySizesAndCurves) {
    // expected is a size in bits or an error code, as get_ec_key_size returns both through one
    // int, for RSA as well as EC.
    struct Case {
        const char* what;
        uint32_t algorithm;
        Params key;
        int expected;
    } cases[] = {
        {"RSA size", KM_ALGORITHM_RSA, {{KM_TAG_KEY_SIZE, 2048}}, 2048},
        {"RSA without size", KM_ALGORITHM_RSA, {}, KM_ERROR_UNSUPPORTED_KEY_SIZE},
        {"RSA size 0", KM_ALGORITHM_RSA, {{KM_TAG_KEY_SIZE, 0}}, KM_ERROR_INVALID_ARGUMENT},
        {"P-256 from its curve", KM_ALGORITHM_EC, {{KM_TAG_EC_CURVE, 1}}, 256},
        {"P-521 with its size", KM_ALGORITHM_EC, {{KM_TAG_EC_CURVE, 3}, {KM_TAG_KEY_SIZE, 521}}, 521},
        {"P-256 curve with size 384", KM_ALGORITHM_EC, {{KM_TAG_EC_CURVE, 1}, {KM_TAG_KEY_SIZE, 384}}, KM_ERROR_INVALID_ARGUMENT},
        {"curve 25519 with size 253", KM_ALGORITHM_EC, {{KM_TAG_EC_CURVE, 4}, {KM_TAG_KEY_SIZE, 253}}, 256},
        {"curve 25519 alone", KM_ALGORITHM_EC, {{KM_TAG_EC_CURVE, 4}}, 256},
        {"neither size nor curve", KM_ALGORITHM_EC, {}, KM_ERROR_UNSUPPORTED_KEY_SIZE},
        {"size without curve", KM_ALGORITHM_EC, {{KM_TAG_KEY_SIZE, 256}}, KM_ERROR_UNSUPPORTED_EC_CURVE},
        {"curve 5", KM_ALGORITHM_EC, {{KM_TAG_EC_CURVE, 5}}, KM_ERROR_UNSUPPORTED_EC_CURVE},
        {"size 300", KM_ALGORITHM_EC, {{KM_TAG_EC_CURVE, 1}, {KM_TAG_KEY_SIZE, 300}}, KM_ERROR_UNSUPPORTED_KEY_SIZE},
    };
    // A size can fail by itself or against its curve: 300 is refused as an unsupported size, while
    // 384 with curve 1 is refused as a conflict. Curve 25519 is the exception, where the given
    // size of 253 still yields 256.
    for (const Case& c : cases) {
        km_stack* set = kmtest::make_params(c.key);
        EXPECT_EQ(get_ec_key_size(set, c.algorithm), c.expected) << c.what;
        km_param_set_free(set);
    }
    EXPECT_EQ(km_ec_size_to_curve(384), 2);
    // A size that belongs to no curve gives -1, and 255 does not stand for curve 25519.
    EXPECT_EQ(km_ec_size_to_curve(255), -1);
}

TEST_F(KmAsymmCtx, BeginTimeChecks) {
    const Params oaep = {{KM_TAG_PADDING, KM_PAD_RSA_OAEP}, {KM_TAG_DIGEST, KM_DIGEST_SHA_2_256}};
    auto mgf = [&](uint32_t digest) {
        Params p = oaep;
        p.push_back({KM_TAG_RSA_OAEP_MGF_DIGEST, digest});
        return p;
    };
    // This key lists SHA-256 as its MGF digest. A begin that names none falls back to SHA-1, which
    // is not listed, so it fails on this key and passes on the key below, which lists nothing.
    TestKey sha256_mgf(rsa1024(), rsa_key({{KM_TAG_RSA_OAEP_MGF_DIGEST, KM_DIGEST_SHA_2_256}}));
    TestKey rsa(rsa1024(), rsa_key());
    TestKey hardware(rsa1024(), rsa_key({{KM_TAG_SPU_KEY, 1}}));
    TestKey garbage(Bytes(40, 7), rsa_key());
    TestKey ed(ed25519(), ec_key(4));
    TestKey p256_key(p256(), ec_key(1));
    TestKey p384_key(p384(), ec_key(2));
    TestKey mismatched(p256_with_foreign_point(), ec_key(1));
    // An MGF digest the code does not know, such as 9, is unsupported, while a known one missing
    // from the key's list is incompatible. Verification on curve 25519 decodes the blob as an EC
    // key, so the Ed25519 key that signs here fails there.
    const BeginCase cases[] = {
        {"RSA without padding", &rsa, KM_PURPOSE_DECRYPT, {}, KM_ERROR_UNSUPPORTED_PADDING_MODE},
        {"OAEP without MGF digest, key lists only SHA-256", &sha256_mgf, KM_PURPOSE_DECRYPT, oaep,
         KM_ERROR_UNSUPPORTED_MGF_DIGEST},
        {"OAEP naming the listed MGF digest", &sha256_mgf, KM_PURPOSE_DECRYPT, mgf(KM_DIGEST_SHA_2_256), 0},
        {"OAEP naming an unlisted MGF digest", &sha256_mgf, KM_PURPOSE_DECRYPT, mgf(KM_DIGEST_SHA_2_512),
         KM_ERROR_INCOMPATIBLE_MGF_DIGEST},
        {"OAEP naming an unknown MGF digest", &sha256_mgf, KM_PURPOSE_DECRYPT, mgf(9), KM_ERROR_UNSUPPORTED_MGF_DIGEST},
        {"OAEP defaulting to SHA-1", &rsa, KM_PURPOSE_DECRYPT, oaep, 0},
        {"PKCS#1 signing with SHA-256", &rsa, KM_PURPOSE_SIGN,
         {{KM_TAG_PADDING, KM_PAD_RSA_PKCS1_1_5_SIGN}, {KM_TAG_DIGEST, KM_DIGEST_SHA_2_256}}, 0},
        {"key bytes that do not decode", &garbage, KM_PURPOSE_DECRYPT, {{KM_TAG_PADDING, KM_PAD_NONE}}, KM_ERROR_UNKNOWN_ERROR},
        {"key held by the secure processor", &hardware, KM_PURPOSE_DECRYPT, {{KM_TAG_PADDING, KM_PAD_NONE}},
         KM_ERROR_UNIMPLEMENTED},
        {"Ed25519 with a digest", &ed, KM_PURPOSE_SIGN, {{KM_TAG_DIGEST, KM_DIGEST_SHA_2_256}}, KM_ERROR_UNSUPPORTED_DIGEST},
        {"Ed25519 signing", &ed, KM_PURPOSE_SIGN, {}, 0},
        {"curve-25519 verification decodes as a NIST key", &ed, KM_PURPOSE_VERIFY, {}, KM_ERROR_UNKNOWN_ERROR},
        {"ECDSA with SHA-256", &p256_key, KM_PURPOSE_SIGN, {{KM_TAG_DIGEST, KM_DIGEST_SHA_2_256}}, 0},
        {"ECDSA on P-384", &p384_key, KM_PURPOSE_SIGN, {{KM_TAG_DIGEST, KM_DIGEST_SHA_2_384}}, 0},
        {"EC key whose public point is not its own", &mismatched, KM_PURPOSE_SIGN,
         {{KM_TAG_DIGEST, KM_DIGEST_SHA_2_256}}, KM_ERROR_UNKNOWN_ERROR},
        {"purpose without a library operation", &p256_key, KM_PURPOSE_ATTEST_KEY, {}, KM_ERROR_UNKNOWN_ERROR},
    };
    for (const BeginCase& c : cases) {
        // A fresh record per case, so the null check below sees what this begin left.
        AsymmOp op;
        EXPECT_EQ(op.init(*c.key, c.purpose, c.begin), c.expected) << c.what;
        if (c.expected != 0) {
            EXPECT_EQ(op.ctx->pkey_ctx, nullptr) << c.what << ": nothing kept on failure";
        }
    }
    AsymmOp twice;
    TestKey& key = rsa;
    km_param_set_free(twice.op->par);
    twice.op->par = kmtest::make_params({{KM_TAG_PURPOSE, 1}, {KM_TAG_ALGORITHM, 1}});
    // init would add one purpose of its own, so this set is built by hand. A copy is pushed and
    // not freed here, since it then belongs to the set.
    KM_PARAM* extra = km_dup_param(km_get_km_param(twice.op->par, KM_TAG_PURPOSE, 0));
    km_sk_push(twice.op->par, extra);
    EXPECT_EQ(asymmetric_init(twice.ctx, key.blob, twice.op->par), KM_ERROR_INVALID_ARGUMENT) << "purpose twice";
}

TEST_F(KmAsymmCtx, UpdateBuffersOrHashesTheInput) {
    TestKey rsa(rsa1024(), rsa_key());
    AsymmOp decrypt;
    ASSERT_EQ(decrypt.init(rsa, KM_PURPOSE_DECRYPT, {{KM_TAG_PADDING, KM_PAD_NONE}}), 0);
    // 1024 / 8 = 128 bytes, the size of the modulus. The test sets it because only asymmetric_init
    // has run and not an engine's begin.
    decrypt.ctx->cap = 128;
    uint32_t consumed = 0;
    EXPECT_EQ(decrypt.update(Bytes(100, 1), &consumed), 0);
    EXPECT_EQ(consumed, 100u);
    // 100 + 29 = 129 exceeds 128. The whole piece is refused and no part of it is taken, so the
    // length stays 100.
    EXPECT_EQ(decrypt.update(Bytes(29, 2)), KM_ERROR_INVALID_INPUT_LENGTH) << "RSA input beyond the key's size";
    EXPECT_EQ(decrypt.ctx->len, 100u);

    TestKey ec(p256(), ec_key(1));
    AsymmOp raw;
    ASSERT_EQ(raw.init(ec, KM_PURPOSE_SIGN, {}), 0);
    raw.ctx->cap = 72;
    Bytes input(300);
    // Rising values show that it is the first 72 bytes that are kept and not the last.
    for (size_t i = 0; i < input.size(); i++) input[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(raw.update(input, &consumed), 0);
    EXPECT_EQ(consumed, 300u) << "ECDSA input is all consumed";
    EXPECT_EQ(raw.buffered(), Bytes(input.begin(), input.begin() + 72)) << "and kept up to the capacity";

    AsymmOp hashed;
    // With a digest the input goes into the digest context, so no buffer capacity is set here.
    ASSERT_EQ(hashed.init(ec, KM_PURPOSE_SIGN, {{KM_TAG_DIGEST, KM_DIGEST_SHA_2_256}}), 0);
    EXPECT_EQ(hashed.update(input, &consumed), 0);
    EXPECT_EQ(consumed, 300u);
    EXPECT_EQ(hashed.ctx->len, 0u) << "hashed, not buffered";

    TestKey ed(ed25519(), ec_key(4));
    AsymmOp message;
    ASSERT_EQ(message.init(ed, KM_PURPOSE_SIGN, {}), 0);
    ASSERT_EQ(message.update(input), 0);
    // Two updates of 300 bytes add up to 600. Ed25519 signs the message in one piece, so it is
    // collected in full and counted by msg_len, with no capacity set.
    ASSERT_EQ(message.update(input), 0);
    EXPECT_EQ(message.ctx->msg_len, 600u) << "curve 25519 keeps the whole message";
}

TEST_F(KmAsymmCtx, InputAndSignatureSealedForThePeer) {
    Bytes peer = uuid_bytes(kPeer), keymaster = uuid_bytes(kKeymaster);
    TestKey ec(p256(), ec_key(1));
    AsymmOp op;
    // With a peer named at begin, update unwraps its input and refuses plain data.
    ASSERT_EQ(op.init(ec, KM_PURPOSE_SIGN, {{KM_TAG_SEALED_DATA_PEER, peer}}), 0);
    op.ctx->cap = 72;

    Bytes data = {'t', 'o', ' ', 's', 'i', 'g', 'n'};
    km_blob plain = {data.data(), data.size()};
    km_blob to_keymaster = {keymaster.data(), keymaster.size()};
    km_bytes sealed = {nullptr, 0};
    {
        // The scope ends before the update, so that the object is sealed as the peer and opened as
        // the keymaster.
        muraven::AsApp as(kPeer);
        ASSERT_EQ(tz_wrap_object(&plain, &sealed, &to_keymaster), 0);
    }
    muraven::AsApp as(kKeymaster);
    uint32_t consumed = 0;
    EXPECT_EQ(op.update(Bytes(sealed.data, sealed.data + sealed.len), &consumed), 0);
    // consumed counts the sealed bytes the caller sent, not the 7 bytes of plaintext inside.
    EXPECT_EQ(consumed, sealed.len);
    EXPECT_EQ(op.buffered(), data) << "the peer's sealed input is signed as its plaintext";
    EXPECT_EQ(op.update(data), KM_ERROR_UNKNOWN_ERROR) << "input that is not sealed by the peer";
    free(sealed.data);

    uint8_t signature[KM_ASYMM_BUFFER_SIZE] = {1, 2, 3, 4};
    // len goes in as the plain length and comes back as the sealed length; the object replaces the
    // signature in the same buffer.
    uint32_t len = 4;
    ASSERT_EQ(wrap_sealed_signature(signature, &len, peer.data(), static_cast<uint32_t>(peer.size())), 0);
    EXPECT_GT(len, 4u);
    km_blob object = {signature, len};
    km_bytes opened = {nullptr, 0};
    muraven::AsApp as_peer(kPeer);
    // On opening, the third argument names the party that sealed the object, here the keymaster.
    ASSERT_EQ(tz_unwrap_object(&object, &opened, &to_keymaster), 0);
    EXPECT_EQ(Bytes(opened.data, opened.data + opened.len), (Bytes{1, 2, 3, 4}));
    free(opened.data);

    uint8_t big[KM_ASYMM_BUFFER_SIZE] = {};
    // Sealing makes the data longer, so a signature that already fills the buffer leaves no room
    // for it.
    len = KM_ASYMM_BUFFER_SIZE;
    EXPECT_EQ(wrap_sealed_signature(big, &len, peer.data(), static_cast<uint32_t>(peer.size())), KM_ERROR_UNKNOWN_ERROR)
        << "a sealed signature must fit the result buffer";
}

// Two operations begun on the same key share the key object kept from the first decode; each
// signs with it, also after the other one ended.
TEST_F(KmAsymmCtx, KeptKeysServeOperationsAtOnce) {
    TestKey ec(p256(), ec_key(1));
    const Params sha256 = {{KM_TAG_DIGEST, KM_DIGEST_SHA_2_256}};
    // Held by pointer so that it can be ended before the second one signs.
    auto first = std::make_unique<AsymmOp>();
    AsymmOp second;
    ASSERT_EQ(first->init(ec, KM_PURPOSE_SIGN, sha256), 0);
    ASSERT_EQ(second.init(ec, KM_PURPOSE_SIGN, sha256), 0);
    EXPECT_EQ(EVP_PKEY_CTX_get0_pkey(first->ctx->pkey_ctx), EVP_PKEY_CTX_get0_pkey(second.ctx->pkey_ctx))
        << "the second begin takes the key kept from the first";

    const Bytes message = {'k', 'e', 'p', 't'};
    // len is the buffer's capacity on entry and the signature's length on return.
    auto sign = [&](AsymmOp& op) {
        EXPECT_EQ(op.update(message), 0);
        uint8_t sig[KM_ASYMM_BUFFER_SIZE];
        uint32_t len = sizeof(sig);
        EXPECT_EQ(km_ec_sv_finish(op.ctx, sig, &len), 0);
        return Bytes(sig, sig + len);
    };
    Bytes first_sig = sign(*first);
    // Ending the first operation must drop only its own hold on the shared key, which the second
    // still signs with.
    first.reset();
    Bytes second_sig = sign(second);

    // The decoder advances the pointer it is given, so it gets one of its own.
    const uint8_t* der = p256().data();
    EVP_PKEY* pub = d2i_AutoPrivateKey(nullptr, &der, static_cast<long>(p256().size()));
    ASSERT_NE(pub, nullptr);
    for (const Bytes* sig : {&first_sig, &second_sig}) {
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        EXPECT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, pub), 1);
        EXPECT_EQ(EVP_DigestVerify(md, sig->data(), sig->size(), message.data(), message.size()), 1);
        EVP_MD_CTX_free(md);
    }
    EVP_PKEY_free(pub);
}

// Keys are kept by all of their bytes and their type, and only after passing the key check: a
// key sharing the public part of a kept key, a key that failed its check once, and kept bytes
// decoded as another type are each decoded and checked again.
TEST_F(KmAsymmCtx, KeptKeysAreNotConfused) {
    // same_point has the genuine public point and foreign_point the genuine scalar, so a lookup by
    // either part alone would take them for the genuine key.
    TestKey genuine(p256(), ec_key(1));
    TestKey same_point(p256_with_foreign_scalar(), ec_key(1));
    TestKey foreign_point(p256_with_foreign_point(), ec_key(1));
    TestKey ed(ed25519(), ec_key(4));
    // Both failures return KM_ERROR_UNKNOWN_ERROR; only the log text tells a decoding failure from
    // a failed check.
    const char* undecodable = "Failed to get EVP_PKEY";
    const char* failed_check = "Failed to create EVP_PKEY_CTX or to check key";
    struct Case {
        const char* what;
        TestKey* key;
        uint32_t purpose;
        const char* failure;  // nullptr: the begin succeeds
    } cases[] = {
        {"genuine key, decoded and kept", &genuine, KM_PURPOSE_SIGN, nullptr},
        {"same public point, other scalar", &same_point, KM_PURPOSE_SIGN, failed_check},
        {"genuine key, kept", &genuine, KM_PURPOSE_SIGN, nullptr},
        {"foreign public point", &foreign_point, KM_PURPOSE_SIGN, failed_check},
        {"foreign public point again", &foreign_point, KM_PURPOSE_SIGN, failed_check},
        {"Ed25519 key, decoded and kept", &ed, KM_PURPOSE_SIGN, nullptr},
        {"the Ed25519 bytes as a NIST key", &ed, KM_PURPOSE_VERIFY, undecodable},
    };
    // The order matters: the genuine key is kept before its look-alikes arrive, and the foreign
    // point is begun twice to show that the failed key was not kept the first time.
    for (const Case& c : cases) {
        // A new capture per case, so that an earlier case's message cannot satisfy this one.
        platform::log::Capture capture;
        AsymmOp op;
        EXPECT_EQ(op.init(*c.key, c.purpose, {}), c.failure ? KM_ERROR_UNKNOWN_ERROR : 0) << c.what;
        if (c.failure) {
            EXPECT_TRUE(kmtest::logged(capture, "ERR", "make_key_context", c.failure)) << c.what;
        }
    }
}

// A signature made through asymmetric_init and the engine's signing step.
Bytes sign_with(TestKey& key, const Params& begin, const Bytes& message) {
    AsymmOp op;
    EXPECT_EQ(op.init(key, KM_PURPOSE_SIGN, begin), 0);
    EXPECT_EQ(op.update(message), 0);
    uint8_t sig[KM_ASYMM_BUFFER_SIZE];
    uint32_t len = sizeof(sig);
    // The first argument of the RSA step selects signing with 1 and verification with 0.
    int r = key.algorithm() == KM_ALGORITHM_RSA ? km_rsa_sv_finish(1, op.ctx, sig, &len)
                                                : km_ec_sv_finish(op.ctx, sig, &len);
    // A failed signature comes back empty and then fails the verification in the caller.
    return r == 0 ? Bytes(sig, sig + len) : Bytes{};
}

// Returns the first non-zero code of begin, update and finish; 0 means the signature verified. sig
// is taken by value because the finish step gets a writable buffer.
int verify_with(TestKey& key, const Params& begin, const Bytes& message, Bytes sig) {
    AsymmOp op;
    int r = op.init(key, KM_PURPOSE_VERIFY, begin);
    if (r == 0) r = op.update(message);
    uint32_t len = static_cast<uint32_t>(sig.size());
    if (r != 0) return r;
    return key.algorithm() == KM_ALGORITHM_RSA ? km_rsa_sv_finish(0, op.ctx, sig.data(), &len)
                                               : km_ec_sv_finish(op.ctx, sig.data(), &len);
}

// The library's own verification, with the padding (RSA) and digest named.
bool library_verifies(const Bytes& private_der, int padding, const EVP_MD* md, const Bytes& message, const Bytes& sig) {
    const uint8_t* der = private_der.data();
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &der, static_cast<long>(private_der.size()));
    EVP_MD_CTX* md_ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pkey_ctx = nullptr;
    // The chain stops at the first failure, so a key that did not decode is not used. PSS is
    // checked with a salt as long as the digest, 32 bytes for SHA-256, so the signing side has to
    // use that salt length too.
    bool ok = key && EVP_DigestVerifyInit(md_ctx, &pkey_ctx, md, nullptr, key) == 1 &&
              (padding == 0 || EVP_PKEY_CTX_set_rsa_padding(pkey_ctx, padding) == 1) &&
              (padding != RSA_PKCS1_PSS_PADDING || EVP_PKEY_CTX_set_rsa_pss_saltlen(pkey_ctx, EVP_MD_get_size(md)) == 1) &&
              EVP_DigestVerify(md_ctx, sig.data(), sig.size(), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(md_ctx);
    EVP_PKEY_free(key);
    return ok;
}

// A begin on key bytes and settings set up before copies the context kept from then. Each
// settings' signature verifies under its own padding and digest, and the keymaster's own
// verification of it succeeds, both when the contexts are set up anew and when they are copied:
// a context kept for other settings would sign with the wrong digest or padding, or refuse.
TEST_F(KmAsymmCtx, KeptContextsServeTheirOwnSettingsOnly) {
    // The key bytes are shared with other tests of the process, which may have left contexts
    // behind; without the clear the first round might copy instead of setting up.
    km_key_cache_clear();
    TestKey rsa(rsa1024(), rsa_key());
    TestKey ec(p256(), ec_key(1));
    auto with = [](uint32_t padding, uint32_t digest) {
        return Params{{KM_TAG_PADDING, padding}, {KM_TAG_DIGEST, digest}};
    };
    struct Case {
        const char* what;
        TestKey* key;
        // Refers to the static key bytes, which outlive the table.
        const Bytes& der;
        Params begin;
        int lib_padding;  // 0 for EC
        const EVP_MD* md;
    } cases[] = {
        {"RSA PKCS#1 SHA-256", &rsa, rsa1024(), with(KM_PAD_RSA_PKCS1_1_5_SIGN, KM_DIGEST_SHA_2_256), RSA_PKCS1_PADDING,
         EVP_sha256()},
        {"RSA PSS SHA-256", &rsa, rsa1024(), with(KM_PAD_RSA_PSS, KM_DIGEST_SHA_2_256), RSA_PKCS1_PSS_PADDING, EVP_sha256()},
        {"RSA PKCS#1 SHA-512", &rsa, rsa1024(), with(KM_PAD_RSA_PKCS1_1_5_SIGN, KM_DIGEST_SHA_2_512), RSA_PKCS1_PADDING,
         EVP_sha512()},
        {"ECDSA SHA-256", &ec, p256(), {{KM_TAG_DIGEST, KM_DIGEST_SHA_2_256}}, 0, EVP_sha256()},
        {"ECDSA SHA-384", &ec, p256(), {{KM_TAG_DIGEST, KM_DIGEST_SHA_2_384}}, 0, EVP_sha384()},
    };
    const Bytes message = {'s', 'e', 't', 't', 'i', 'n', 'g', 's'};
    for (int round = 0; round < 2; round++) {
        for (const Case& c : cases) {
            std::string what = std::string(c.what) + (round == 0 ? ", set up" : ", copied");
            Bytes sig = sign_with(*c.key, c.begin, message);
            EXPECT_TRUE(library_verifies(c.der, c.lib_padding, c.md, message, sig)) << what;
            EXPECT_EQ(verify_with(*c.key, c.begin, message, sig), 0) << what;
        }
    }
    km_key_id id;
    // Signatures would verify without a cache too, so the kept context is looked up directly. The
    // id and settings must match those of the ECDSA SHA-256 signing case field by field.
    ASSERT_TRUE(km_key_id_of(EVP_PKEY_EC, p256().data(), p256().size(), &id));
    const km_ctx_settings ecdsa_sha256 = {KM_ALGORITHM_EC, 1, KM_PURPOSE_SIGN, KM_DIGEST_SHA_2_256, 0};
    EVP_PKEY_CTX* kept = km_key_cache_find_context(&id, &ecdsa_sha256);
    EXPECT_NE(kept, nullptr) << "the second round was served by kept contexts";
    // The lookup hands out a context that the caller has to free.
    EVP_PKEY_CTX_free(kept);
}

// A set-up that fails is never kept and fails the full way every time, also right after the
// same key bytes were set up under other settings.
TEST_F(KmAsymmCtx, FailedSetUpsAreNotKept) {
    TestKey p256_key(p256(), ec_key(1));
    TestKey p256_named_25519(p256(), ec_key(4));  // decoded as an EC key for verification
    const Params sha256 = {{KM_TAG_DIGEST, KM_DIGEST_SHA_2_256}};
    const char* ed_digest = "Ed25519 includes an internal digest, so no pre-digesting is supported.";
    // Key bytes and type are the same in the first three cases and only the curve differs, so a
    // cache that ignored the curve would answer the second case with the first one's context and
    // return 0.
    const BeginCase cases[] = {
        {"ECDSA verification", &p256_key, KM_PURPOSE_VERIFY, sha256, 0, nullptr, nullptr},
        {"the same bytes on curve 25519", &p256_named_25519, KM_PURPOSE_VERIFY, sha256, KM_ERROR_UNSUPPORTED_DIGEST,
         "configure_key_context", ed_digest},
        {"the same bytes on curve 25519 again", &p256_named_25519, KM_PURPOSE_VERIFY, sha256,
         KM_ERROR_UNSUPPORTED_DIGEST, "configure_key_context", ed_digest},
        {"a purpose without a library operation", &p256_key, KM_PURPOSE_ATTEST_KEY, {}, KM_ERROR_UNKNOWN_ERROR,
         "set_evp_ctx_operation", "Purpose is not supported"},
        {"a purpose without a library operation again", &p256_key, KM_PURPOSE_ATTEST_KEY, {}, KM_ERROR_UNKNOWN_ERROR,
         "set_evp_ctx_operation", "Purpose is not supported"},
        {"ECDSA verification again", &p256_key, KM_PURPOSE_VERIFY, sha256, 0, nullptr, nullptr},
    };
    // A repeated failure must log the same message from the same function, which shows that the
    // set-up ran again and was not answered from the cache.
    for (const BeginCase& c : cases) {
        platform::log::Capture capture;
        AsymmOp op;
        EXPECT_EQ(op.init(*c.key, c.purpose, c.begin), c.expected) << c.what;
        if (c.failure) {
            EXPECT_TRUE(kmtest::logged(capture, "ERR", c.function, c.failure)) << c.what;
        }
    }
}

TEST(KmKeyCache, KeepsTheKeysUsedLast) {
    km_key_cache_clear();
    // One key object stands behind all the ids below. The cache goes by the id, made from a type
    // and bytes, which need not be the object's own encoding.
    EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    ASSERT_NE(pkey, nullptr);
    // One id more than the cache holds, to force one key out.
    std::vector<km_key_id> ids(KM_KEY_CACHE_SIZE + 1);
    for (size_t i = 0; i < ids.size(); i++) {
        uint8_t bytes[2] = {static_cast<uint8_t>(i), 0};
        ASSERT_TRUE(km_key_id_of(EVP_PKEY_X25519, bytes, sizeof(bytes), &ids[i]));
    }
    km_key_id other_type;
    const uint8_t zero[2] = {0, 0};
    // The bytes are those of ids[0], so only the type tells the two apart.
    ASSERT_TRUE(km_key_id_of(EVP_PKEY_ED25519, zero, sizeof(zero), &other_type));
    km_key_id empty;
    EXPECT_FALSE(km_key_id_of(EVP_PKEY_X25519, zero, 0, &empty)) << "no bytes, no key to keep";

    for (size_t i = 0; i < KM_KEY_CACHE_SIZE; i++) km_key_cache_add(&ids[i], pkey);
    // Finding counts as use, so ids[1] is now the oldest. The caller gets a reference of its own
    // and must free it.
    EVP_PKEY* found = km_key_cache_find(&ids[0]);  // the oldest becomes the newest
    EXPECT_EQ(found, pkey);
    EVP_PKEY_free(found);
    EXPECT_EQ(km_key_cache_find(&other_type), nullptr) << "the same bytes as another type";
    km_key_cache_add(&ids[KM_KEY_CACHE_SIZE], pkey);  // pushes out ids[1], used longest ago

    for (size_t i = 0; i < ids.size(); i++) {
        EVP_PKEY* kept = km_key_cache_find(&ids[i]);
        EXPECT_EQ(kept != nullptr, i != 1) << "key " << i;
        // For the key pushed out this frees null, which does nothing.
        EVP_PKEY_free(kept);
    }
    km_key_cache_clear();
    EXPECT_EQ(km_key_cache_find(&ids[0]), nullptr);
    EVP_PKEY_free(pkey);  // the last reference: the kept ones went with the clear
}

// Set-up contexts are kept per key and settings, only on the key object kept for the id, and go
// with their key: when the key is pushed out, cleared, or kept anew under the same id.
TEST(KmKeyCache, KeepsContextsWithTheirKey) {
    km_key_cache_clear();
    EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    EVP_PKEY* other = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    ASSERT_TRUE(pkey && other);
    std::vector<km_key_id> ids(KM_KEY_CACHE_SIZE + 1);
    for (size_t i = 0; i < ids.size(); i++) {
        uint8_t bytes[2] = {static_cast<uint8_t>(i), 1};
        ASSERT_TRUE(km_key_id_of(EVP_PKEY_X25519, bytes, sizeof(bytes), &ids[i]));
    }
    // n fills the digest field only to make the settings differ; nothing is derived with it.
    auto settings = [](uint32_t n) { return km_ctx_settings{KM_ALGORITHM_EC, 4, KM_PURPOSE_AGREE_KEY, n, 0}; };
    auto add = [](const km_key_id& id, const km_ctx_settings& s, EVP_PKEY* key) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
        ASSERT_EQ(EVP_PKEY_derive_init(ctx), 1);
        km_key_cache_add_context(&id, &s, ctx);
        // The cache holds on to a context by itself, so this one is freed in each case, also when
        // it was not accepted.
        EVP_PKEY_CTX_free(ctx);
    };
    auto kept = [](const km_key_id& id, const km_ctx_settings& s) {
        EVP_PKEY_CTX* copy = km_key_cache_find_context(&id, &s);
        EVP_PKEY* key = copy ? EVP_PKEY_CTX_get0_pkey(copy) : nullptr;
        EVP_PKEY_CTX_free(copy);  // the kept key holds on
        // The pointer serves for comparison only; pkey and other are held by the test until its
        // end.
        return key;
    };

    add(ids[0], settings(0), pkey);
    EXPECT_EQ(kept(ids[0], settings(0)), nullptr) << "no context without its key";
    km_key_cache_add(&ids[0], pkey);
    // ids[0] stands for pkey now, so a context built on other is not taken, although id and
    // settings fit.
    add(ids[0], settings(0), other);
    EXPECT_EQ(kept(ids[0], settings(0)), nullptr) << "a context on another key object";
    add(ids[0], settings(0), pkey);
    EXPECT_EQ(kept(ids[0], settings(0)), pkey);
    EXPECT_EQ(kept(ids[0], settings(1)), nullptr) << "other settings";
    EXPECT_EQ(kept(ids[1], settings(0)), nullptr) << "another key";

    // With settings(0) this makes KM_KEY_CACHE_CONTEXTS + 1 contexts, one more than a key may
    // hold.
    for (uint32_t n = 1; n <= KM_KEY_CACHE_CONTEXTS; n++) add(ids[0], settings(n), pkey);
    EXPECT_EQ(kept(ids[0], settings(0)), nullptr) << "the context used longest ago makes room";
    for (uint32_t n = 1; n <= KM_KEY_CACHE_CONTEXTS; n++) EXPECT_EQ(kept(ids[0], settings(n)), pkey) << n;

    // Keeping another object under the same id drops the old contexts, which were built on pkey.
    km_key_cache_add(&ids[0], other);
    EXPECT_EQ(kept(ids[0], settings(1)), nullptr) << "the key kept anew under its id";
    add(ids[0], settings(1), other);
    // KM_KEY_CACHE_SIZE further keys fill the cache and push out ids[0] with its context.
    for (size_t i = 1; i < ids.size(); i++) km_key_cache_add(&ids[i], pkey);
    EXPECT_EQ(kept(ids[0], settings(1)), nullptr) << "the key pushed out";
    add(ids[1], settings(1), pkey);
    EXPECT_EQ(kept(ids[1], settings(1)), pkey);
    km_key_cache_clear();
    EXPECT_EQ(kept(ids[1], settings(1)), nullptr) << "cleared";
    EVP_PKEY_free(other);
    EVP_PKEY_free(pkey);
}

}  // namespace

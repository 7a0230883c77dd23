// Commands 39 and 44 in process: every status of the version-1 request as one table, the
// randomness of version 1 and the determinism of version 2, and the version-2 CSR as Python
// reads it.
#include <gtest/gtest.h>
#include <halvex/curve25519.h>
#include <platform/log_capture.h>

#include <cstdlib>

#include "attestation/km_attest_cert.h"
#include "params/km_params.h"
#include "provisioning/km_rkp_csr.h"
#include "der/km_asn1_util.h"
#include "tests/support/attest_fixture.h"
#include "tests/support/rkp_csr_fixture.h"
#include "tests/support/rkp_fixture.h"

namespace {

using kmtest::Bytes;
using kmtest::hex;
using kmtest::slice;

// Copies of one response's outputs, so the response can be freed before a test compares them.
// Absent outputs are empty, and err is -99999 when there was no response.
struct Answer {
    int32_t err;
    Bytes bin0, bin1, device_info;
};

// Fixture for both request versions. SetUp prepares the sealed VAK and a recipient key,
// maced_key() fetches keys through command 38, and csr_v1() and csr_v2() pass them to commands 39
// and 44 through call().
class RkpCsr : public kmtest::KmAttestDevice {
protected:
    void SetUp() override {
        KmAttestDevice::SetUp();
        // A failed ASSERT in SetUp keeps the test body from running, so no test starts without a
        // usable VAK blob.
        ASSERT_FALSE(kmtest::test_vak().key.empty());
        vak_blob_ = kmtest::attestation_key_blob(kmtest::test_vak().key);
        ASSERT_FALSE(vak_blob_.empty());
        // The private half is dropped at the end of SetUp, so the tests compare the encrypted part
        // of a version-1 answer but never decrypt it.
        uint8_t priv[32];
        X25519_keypair(eek_pub_, priv);
    }

    // Test mode 0 asks for a production key and 1 for a test key. The result is empty when the
    // response has no bin0.
    Bytes maced_key(uint32_t test_mode) {
        KM_INDATA* in = kmtest::new_request(38);
        in->int0 = kmtest::integer(test_mode);
        KM_OUTDATA* out = dispatch(in);
        Bytes key;
        if (out && out->bin0) key.assign(out->bin0->data, out->bin0->data + out->bin0->length);
        KM_OUTDATA_free(out);
        return key;
    }

    Answer call(KM_INDATA* in) {
        KM_OUTDATA* out = dispatch(in);
        Answer a = {out ? kmtest::err_of(out) : -99999, {}, {}, {}};
        if (out && out->bin0) a.bin0.assign(out->bin0->data, out->bin0->data + out->bin0->length);
        if (out && out->bin1) a.bin1.assign(out->bin1->data, out->bin1->data + out->bin1->length);
        km_bytes info = {nullptr, 0};
        // A result of 1 means the tag was found; info then holds memory that has to be freed here
        // after copying.
        if (out && km_get_tag(out->par, KM_TAG_VORLANE_RKP_DEVICE_INFO, 0, &info) == 1) {
            a.device_info.assign(info.data, info.data + info.len);
            free(info.data);
        }
        KM_OUTDATA_free(out);
        return a;
    }

    // Command 39 with the VAK parameters and a 16-byte challenge.
    Answer csr_v1(uint32_t test_mode, uint32_t key_count, const std::vector<Bytes>& keys, const Bytes& chain,
                  bool with_list = true, bool challenge_in_par = false) {
        KM_INDATA* in = kmtest::csr_request(39, key_count, keys, with_list);
        in->int0 = kmtest::integer(test_mode);
        in->bin1 = km_set_ASN1_OCTET_STRING(chain.data(), chain.size());
        in->bin2 = km_set_ASN1_OCTET_STRING(challenge_.data(), challenge_.size());
        kmtest::add_vak_params(in, vak_blob_);
        // Sends the challenge a second time as a parameter, to provoke the clash that the last row
        // of the status table expects.
        if (challenge_in_par) kmtest::add_bytes_param(in, KM_TAG_ATTESTATION_CHALLENGE, challenge_);
        return call(in);
    }

    // Here the challenge goes into bin0. There is neither a test mode nor a chain, and a test key
    // is refused just as in a production request of version 1.
    Answer csr_v2(uint32_t key_count, const std::vector<Bytes>& keys, const Bytes& challenge) {
        KM_INDATA* in = kmtest::csr_request(44, key_count, keys);
        in->bin0 = km_set_ASN1_OCTET_STRING(challenge.data(), challenge.size());
        kmtest::add_vak_params(in, vak_blob_);
        return call(in);
    }

    // The defaults give a usable recipient key: a key identifier and -25, COSE's ECDH-ES with
    // HKDF-256. The refusal rows drop the identifier or pass -8, which is EdDSA and so does not
    // fit a key for key agreement.
    Bytes eek_key(bool with_kid = true, int64_t alg = -25) {
        return kmtest::x25519_cose_key(Bytes(eek_pub_, eek_pub_ + 32), hex("6B69642D31"), with_kid, alg);
    }

    Bytes vak_blob_;
    uint8_t eek_pub_[32];
    Bytes challenge_ = hex("000102030405060708090A0B0C0D0E0F");
};

TEST_F(RkpCsr, CommandThirtyNineStatuses) {
    // The production rows expect their chain to be accepted only when it starts at the built-in
    // root, so with another root their results would mean nothing.
    ASSERT_TRUE(kmtest::eek_root_is_test_key()) << "the build's EEK root is not the test key";
    const Bytes root = hex(kmtest::kTestEekRootSeed);
    const Bytes other_root(32, 0x33);
    const Bytes production = maced_key(0), test = maced_key(1);
    // The sizes also catch an empty answer from maced_key. A test key is six bytes longer than a
    // production key, 125 against 119.
    ASSERT_EQ(production.size(), 119u);
    ASSERT_EQ(test.size(), 125u);
    Bytes wrong_tag = production;
    // The MAC tag is at the end, so flipping a bit of the last byte spoils the tag and leaves the
    // MACed content as it was.
    wrong_tag.back() ^= 0x80;
    const Bytes good = kmtest::eek_chain(root, eek_key());
    const Bytes other = kmtest::eek_chain(other_root, eek_key());
    // The root link carries the right public key bytes and a matching signature but labels the key
    // as X25519, so only the key type can cause the refusal.
    const Bytes x25519_root = kmtest::cbor_array(
        {kmtest::sign1(root, kmtest::x25519_cose_key(kmtest::ed25519_public(root), {}, false)),
         kmtest::sign1(root, eek_key())});
    // A link without a key in its payload must not let the next link sign itself.
    const Bytes self_signed_after_empty = kmtest::cbor_array(
        {kmtest::sign1(root, kmtest::ed25519_cose_key(kmtest::ed25519_public(root))), kmtest::sign1(root, {}),
         kmtest::sign1(other_root, kmtest::ed25519_cose_key(kmtest::ed25519_public(other_root))),
         kmtest::sign1(other_root, eek_key())});
    // The first link names root's key, but the second is signed with other_root, so the signature
    // check between them has to fail.
    const Bytes broken = kmtest::cbor_array(
        {kmtest::sign1(root, kmtest::ed25519_cose_key(kmtest::ed25519_public(root))), kmtest::sign1(other_root, eek_key())});
    // Builds exactly n links for n of 2 or more: one root link, n - 2 repeats of it, and the
    // recipient key last. links(5) adds three repeats and is accepted, links(6) is one too many.
    auto links = [&](size_t n) {
        std::vector<Bytes> items = {kmtest::sign1(root, kmtest::ed25519_cose_key(kmtest::ed25519_public(root)))};
        while (items.size() + 1 < n) items.push_back(kmtest::sign1(root, kmtest::ed25519_cose_key(kmtest::ed25519_public(root))));
        items.push_back(kmtest::sign1(root, eek_key()));
        return kmtest::cbor_array(items);
    };

    struct {
        const char* name;
        uint32_t test_mode, key_count;
        std::vector<Bytes> keys;
        bool with_list;
        Bytes chain;
        bool challenge_in_par;
        // Expected status: 1 for input that does not fit together or parse, 2 for a wrong MAC tag,
        // 3 for a production key in a test request, 4 for the reverse, and 5 for a chain that is
        // refused.
        int32_t err;
        const char* function;
        // Null when the row checks only the status; function is then null as well.
        const char* line;
    } cases[] = {
        {"one production key", 0, 1, {production}, true, good, false, 0, nullptr, nullptr},
        {"test keys, any root", 1, 2, {test, test}, true, other, false, 0, nullptr, nullptr},
        {"count 0 ignores the list", 0, 0, {wrong_tag}, true, good, false, 0, nullptr, nullptr},
        {"five links", 0, 1, {production}, true, links(5), false, 0, nullptr, nullptr},
        {"count 2, three keys", 0, 2, {production, production, production}, true, good, false, 1,
         "km_rkp_request_read", "invalid keys_to_sign count, key_count:2, sk_bin count:3"},
        {"count 1, no list", 0, 1, {}, false, good, false, 1, "km_rkp_request_read",
         "invalid keys_to_sign count, key_count:1, sk_bin count:0"},
        {"production key in test request", 1, 2, {test, production}, true, good, false, 3, "check_maced_key",
         "Production key in test request"},
        {"test key in production request", 0, 2, {production, test}, true, good, false, 4, "check_maced_key",
         "Test key in production request"},
        {"wrong tag", 0, 1, {wrong_tag}, true, good, false, 2, "check_maced_key", "MAC tag mismatch"},
        {"bad key and bad chain: the key answers", 0, 1, {wrong_tag}, true, hex("FF"), false, 2, "check_maced_key",
         "MAC tag mismatch"},
        {"another root in production", 0, 1, {production}, true, other, false, 5, "check_root",
         "Unrecognized root of EEK chain"},
        {"X25519 root", 0, 1, {production}, true, x25519_root, false, 5, "validateAndExtractEekPubAndId",
         "Failed to validate EEK chain: Invalid COSE_Sign1 signing key"},
        {"X25519 root, test request", 1, 0, {}, true, x25519_root, false, 5, "validateAndExtractEekPubAndId",
         "Failed to validate EEK chain: Invalid COSE_Sign1 signing key"},
        {"EEK without kid", 0, 1, {production}, true, kmtest::eek_chain(root, eek_key(false)), false, 5,
         "validateAndExtractEekPubAndId", "Failed to get EEK: Missing key identifier"},
        {"EEK with alg -8", 0, 1, {production}, true, kmtest::eek_chain(root, eek_key(true, -8)), false, 5,
         "validateAndExtractEekPubAndId", "Failed to get EEK: Unexpected key type:"},
        {"empty chain", 1, 0, {}, true, hex("80"), false, 5, "validateAndExtractEekPubAndId",
         "Failed to get EEK: Failed to parse COSE_Key: No CBOR input"},
        {"link signed by another key", 0, 1, {production}, true, broken, false, 5, "validateAndExtractEekPubAndId",
         "Failed to validate EEK chain: Signature verification failed"},
        {"self-signed link after an empty payload", 1, 0, {}, true, self_signed_after_empty, false, 5,
         "validateAndExtractEekPubAndId", "Failed to validate EEK chain: Invalid COSE_Sign1 signing key"},
        {"six links", 0, 1, {production}, true, links(6), false, 5, "validateAndExtractEekPubAndId",
         "Failed to validate EEK chain: EEK chain too long"},
        {"not CBOR", 0, 1, {production}, true, hex("FF"), false, 1, nullptr, nullptr},
        {"a map", 0, 1, {production}, true, hex("A0"), false, 1, "validateAndExtractEekPubAndId",
         "Error parsing EEK chain: not an array"},
        {"challenge already in par", 0, 1, {production}, true, good, true, 1, "km_rkp_request_read",
         "Adding tag for challenge failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::log::Capture capture;
        Answer a = csr_v1(c.test_mode, c.key_count, c.keys, c.chain, c.with_list, c.challenge_in_par);
        EXPECT_EQ(a.err, c.err);
        if (c.line) {
            EXPECT_TRUE(kmtest::logged(capture, "ERR", c.function, c.line));
        }
        // A refused request must leave all three outputs empty, so nothing half-built reaches the
        // caller.
        if (c.err != 0) {
            EXPECT_TRUE(a.bin0.empty());
            EXPECT_TRUE(a.bin1.empty());
            EXPECT_TRUE(a.device_info.empty());
            continue;
        }
        // The start of a COSE_Encrypt: 84 opens an array of four, and 43 is a string of three
        // bytes holding the map {1: 3}, algorithm A256GCM.
        EXPECT_EQ(slice(a.bin0, 0, 5), hex("8443A10103"));
        EXPECT_EQ(a.bin1.size(), 32u);
        EXPECT_EQ(slice(a.device_info, 0, 7), hex("AF656272616E64"));  // 15 entries, "brand" first
    }
}

// Two calls with the same keys, chain and challenge must share only the device information; the
// encrypted part and the MAC are new each time.
TEST_F(RkpCsr, IdenticalRequestsDiffer) {
    const Bytes chain = kmtest::eek_chain(hex(kmtest::kTestEekRootSeed), eek_key());
    const Bytes key = maced_key(0);
    Answer first = csr_v1(0, 1, {key}, chain), second = csr_v1(0, 1, {key}, chain);
    ASSERT_EQ(first.err, 0);
    ASSERT_EQ(second.err, 0);
    EXPECT_NE(first.bin0, second.bin0);
    EXPECT_NE(first.bin1, second.bin1);
    EXPECT_EQ(first.device_info, second.device_info);
    // The recipient's ephemeral key (the last 32 bytes before the null) differs too.
    EXPECT_NE(slice(first.bin0, first.bin0.size() - 33, 32), slice(second.bin0, second.bin0.size() - 33, 32));
}

// The CSR as Python reads it: the prefixes, the signed data verified with the BCC's x over
// the Sig_structure, and the CSR payload's keys equal to the MACed keys' COSE_Keys.
constexpr char kCheckCsr[] = R"(
import sys, cbor2
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey
csr = open(sys.argv[1], 'rb').read()
challenge = open(sys.argv[2], 'rb').read()
keys = [cbor2.loads(open(p, 'rb').read())[2] for p in sys.argv[3:]]
assert csr[:2] == b'\x84\x01'
version, certs, bcc, signed = cbor2.loads(csr)
assert list(certs.keys()) == ['vorlane'] and len(certs['vorlane']) == 3
protected, unprotected, payload, signature = signed
assert protected == bytes.fromhex('a10127') and unprotected == {} and payload[:1] == b'\x82'
Ed25519PublicKey.from_public_bytes(bcc[0][-2]).verify(signature, cbor2.dumps(['Signature1', protected, b'', payload]))
signed_challenge, csr_payload = cbor2.loads(payload)
assert signed_challenge == challenge
assert csr_payload[:10] == b'\x84\x03\x67keymint'
v, text, device_info, pubkeys = cbor2.loads(csr_payload)
assert [cbor2.dumps(k) for k in pubkeys] == keys
print(version, v, text, len(pubkeys), device_info['security_level'])
)";

TEST_F(RkpCsr, CommandFortyFourSignsTheKeysWithTheDeviceKey) {
    const Bytes a = maced_key(0), b = maced_key(0);
    // 64 bytes is the longest challenge accepted; the refusal test sends 65.
    const Bytes challenge(64, 0x5A);
    Answer first = csr_v2(2, {a, b}, challenge);
    ASSERT_EQ(first.err, 0);
    EXPECT_EQ(slice(first.bin0, 0, 2), hex("8401"));
    // The argument order is fixed by the script: the request, the challenge, then one file per
    // MACed key in the order they were sent.
    kmtest::Asn1Parse checked = kmtest::python(kCheckCsr, {first.bin0, challenge, a, b});
    EXPECT_EQ(checked.status, 0) << checked.text;
    // The fields are the outer version 1, the payload's version 3, its type, the number of keys
    // and the security level.
    EXPECT_EQ(checked.text, "1 3 keymint 2 tee\n");

    // Same input, same signed data and BCC; only the VAK's new certificate of the BCC key is new.
    Answer second = csr_v2(2, {a, b}, challenge);
    ASSERT_EQ(second.err, 0);
    vcbor::ParseResult p1 = vcbor::Parse(first.bin0), p2 = vcbor::Parse(second.bin0);
    // Elements 2 and 3 are the BCC and the signed data. The outer version at 0 is not compared,
    // and the certificate map at 1 is left out because it may differ.
    for (size_t i : {2u, 3u}) {
        EXPECT_EQ(vcbor::Encode(vcbor::Item::share(vcbor::ArrayAt(p1.item.get(), i))),
                  vcbor::Encode(vcbor::Item::share(vcbor::ArrayAt(p2.item.get(), i))));
    }

    // No keys: an empty key list, and the certificate map all the same.
    Answer none = csr_v2(0, {}, challenge);
    ASSERT_EQ(none.err, 0);
    // No key files are passed, so the script compares the request's key list with an empty one.
    checked = kmtest::python(kCheckCsr, {none.bin0, challenge});
    EXPECT_EQ(checked.status, 0) << checked.text;
    EXPECT_EQ(checked.text, "1 3 keymint 0 tee\n");
}

TEST_F(RkpCsr, CommandFortyFourRefusals) {
    Bytes wrong_tag = maced_key(0);
    wrong_tag.back() ^= 0x01;
    struct {
        const char* name;
        std::vector<Bytes> keys;
        Bytes challenge;
        int32_t err;
        const char* function;
        const char* line;
    } cases[] = {
        {"65-byte challenge", {}, Bytes(65, 1), 1, "gen_rkp_csr_v2", "Challenge is too large. 64 expected. 65 actual."},
        {"test key", {maced_key(1)}, Bytes(16, 1), 4, "check_maced_key", "Test key in production request"},
        {"wrong tag", {wrong_tag}, Bytes(16, 1), 2, "check_maced_key", "MAC tag mismatch"},
        {"empty challenge", {}, {}, 0, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::log::Capture capture;
        // The count always matches the list, so no row can fail on the count check in place of the
        // reason it names.
        Answer a = csr_v2(static_cast<uint32_t>(c.keys.size()), c.keys, c.challenge);
        EXPECT_EQ(a.err, c.err);
        // bin0 must be empty exactly when there is an error; the empty challenge row is the one
        // that has to produce a request.
        EXPECT_EQ(a.bin0.empty(), c.err != 0);
        if (c.line) {
            EXPECT_TRUE(kmtest::logged(capture, "ERR", c.function, c.line));
        }
    }
    // Without the VAK the request is not built.
    platform::log::Capture capture;
    // Built by hand because csr_v2 would add the VAK parameters, and their absence is what this
    // case needs.
    KM_INDATA* in = kmtest::csr_request(44, 0, {});
    in->bin0 = km_set_ASN1_OCTET_STRING(challenge_.data(), challenge_.size());
    // The error changes on its way up: -38 from the certificate chain, -1000 from the request
    // builder, and finally 1 as the command's status. The three log lines below show each step.
    EXPECT_EQ(call(in).err, 1);
    EXPECT_TRUE(kmtest::logged(capture, "ERR", "BuildCsr", "CreateVakCertChain failed. ret: -38"));
    EXPECT_TRUE(kmtest::logged(capture, "ERR", "gen_rkp_csr_v2", "Failed to build CSR"));
    EXPECT_TRUE(kmtest::logged(capture, "ERR", "swd_generate_rkp_csr_v2", "swd_generate_rkp_csr() failed. ret:-1000"));
}

}  // namespace

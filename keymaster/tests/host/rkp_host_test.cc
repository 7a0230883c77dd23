// Commands 38 and 41 as the normal world reaches them: libteec to a tee-host process with its
// own root key and gatekeeper key, the answers read back by Python's cbor2 and cryptography.
#include <tee_client_api.h>

#include <gtest/gtest.h>
#include <muraven/device.h>
#include <platform/temp_folder.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "attestation/km_attest_keys.h"
#include "der/km_asn1_util.h"
#include "tests/support/km_requests.h"
#include "tee/tavo_client.h"
#include "tests/support/rkp_csr_fixture.h"
#include "tests/support/rkp_fixture.h"

// Exercises keymaster commands 38, 39 and 41 end to end and has the answers judged by code that
// shares nothing with the keymaster. For each test the fixture starts a tee-host process, waits
// for its socket, opens one session and sends command 15 before the test body runs. Requests then
// go through call(), which frames them, invokes the session and copies the decoded answer into
// plain byte vectors. The tests hand those bytes to embedded Python scripts, whose exit status and
// printed line are the verdict. Both sides must agree on the two hex keys below, because the tests
// rederive or reseal material in their own process and expect the host to match.
extern char** environ;

namespace {

using kmtest::Bytes;
using kmtest::concat;
using kmtest::hex;
using kmtest::slice;

constexpr size_t kOutSize = 8 + 102400;
const TEEC_UUID kKeymaster = {0, 0, 0, {0, 0, 'K', 'E', 'Y', 'M', 'S', 'T'}};
// Goes to the host on its command line and into the simulated device inside the test process. If
// the two differed, the MAC key recomputed for command 38 and the VAK blob sealed for command 39
// would no longer fit the host.
constexpr char kRootKey[] = "5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c01";
// The host receives this as an argument, and the command 41 test passes the same bytes to Python
// to recompute the tag.
constexpr char kGatekeeperKey[] = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf";

// What the device's integrity-check application reports: verified boot, device-locked value 2
// (not the value 1 that means "locked"), boot patch level 2023-05-05.
std::string tavo_root_of_trust() {
    Bytes rot(TAVO_ROT_SIZE, 0);
    // Stores a 32-bit value least significant byte first at a byte offset, so 0x2975 becomes 75 29
    // 00 00.
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) rot[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(TAVO_ROT_LOCK_STATE, 2);
    put(TAVO_ROT_OS_VERSION, 13u << 14);
    put(TAVO_ROT_OS_PATCHLEVEL, (23u << 4) | 5);
    // The day sits from bit 11, the year since 2000 from bit 4 and the month in the low bits: 5,
    // 23 and 5 give 0x2975. The command 41 test expects to read this back as 20230505.
    put(TAVO_ROT_BOOT_PATCHLEVEL, (5u << 11) | (23u << 4) | 5);
    // The day is 6 here and 5 in the boot patch level, so an answer that mixed up the two fields
    // would show 20230506 and fail the command 41 test.
    put(TAVO_ROT_VENDOR_PATCHLEVEL, (6u << 11) | (23u << 4) | 5);
    // The 32 bytes run from B7 to D6 without wrapping, so all differ and a shifted or reversed
    // copy would not look the same.
    for (size_t i = 0; i < 32; i++) rot[TAVO_ROT_BOOT_KEY + i] = static_cast<uint8_t>(0xB7 + i);
    // The host takes the item as one argument, the decimal id, an equals sign and the bytes in
    // hex.
    return std::to_string(TAVO_ID_ROT) + "=" + kmtest::to_hex(rot);
}

class RkpHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.ok());
        std::string socket = dir_ + "/tee.sock";
        std::vector<std::string> args = {TEE_HOST_PATH, "--socket", socket, "--ta-dir", KEYMASTER_TA_DIR,
                                         "--root-key", kRootKey, "--gatekeeper-key", kGatekeeperKey,
                                         "--tavo-item", tavo_root_of_trust()};
        std::vector<char*> argv;
        // argv borrows the buffers of args, so args must not grow or change after this loop and
        // must outlive the spawn.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&pid_, TEE_HOST_PATH, nullptr, nullptr, argv.data(), environ), 0);
        // The spawn returns before the host is listening. The socket file is polled for at most
        // 500 rounds of 10 ms, about 5 seconds; if it never appears the loop just ends and the
        // connect below reports the failure.
        for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(TEEC_InitializeContext(socket.c_str(), &context_), TEEC_SUCCESS);
        ASSERT_EQ(TEEC_OpenSession(&context_, &session_, &kKeymaster, TEEC_LOGIN_PUBLIC, nullptr, nullptr, nullptr),
                  TEEC_SUCCESS);
        // Key generation binds the root of trust that configure reads.
        KM_INDATA* configure = kmtest::new_request(15);
        configure->bin0 = km_set_ASN1_OCTET_STRING(reinterpret_cast<const uint8_t*>("user"), 4);
        configure->par = km_sk_new_null();
        // Pairs of parameter tag and value. The values agree with the reported root of trust:
        // version 13, patch level 2023-05, and day 6 as in its vendor patch level.
        const uint32_t versions[][2] = {{0x30000325, 130000}, {0x30000326, 202305}, {0x30000332, 20230506}};
        for (const auto& v : versions) kmtest::add_param(configure, kmtest::param(v[0], kmtest::integer(v[1]), nullptr));
        ASSERT_EQ(call(configure).err, 0);
    }
    void TearDown() override {
        // pid_ is still -1 when SetUp stops before the spawn, and kill(-1, ...) would signal every
        // process the user may signal, so the check must stay.
        if (pid_ > 0) {
            // The session is closed before its context, and both before the signal, while the host
            // is still there to answer. The waitpid after it reaps the child so that no zombie is
            // left between tests.
            TEEC_CloseSession(&session_);
            TEEC_FinalizeContext(&context_);
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }

    // One request; the decoded response's error, its bin0 and bin1, and the DeviceInfo map
    // of command 39 (the value of the response's parameter 0x9000092E).
    struct Answer {
        int32_t err;
        Bytes bin0, bin1, device_info;
    };
    Answer call(KM_INDATA* in) {
        Bytes input = kmtest::frame(kmtest::encode_request(in));
        Bytes output(kOutSize, 0);
        TEEC_Operation op{};
        op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE);
        // Slot 0 carries the framed request and slot 1 the answer, in the order declared by
        // paramTypes. Both point into local vectors, which stay alive until the invoke returns.
        op.params[0].tmpref = {input.data(), input.size()};
        op.params[1].tmpref = {output.data(), output.size()};
        // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and
        // this method returns an Answer.
        EXPECT_EQ(TEEC_InvokeCommand(&session_, 0, &op, nullptr), TEEC_SUCCESS);
        KM_OUTDATA* out = kmtest::response_of(output);
        // A response that can't be decoded yields -99999, so it fails a check for 0 as well as one
        // for -38. The byte fields stay empty when the response lacks them, which is why tests
        // check sizes or emptiness before using them.
        Answer a = {out ? kmtest::err_of(out) : -99999, {}, {}, {}};
        if (out && out->bin0) a.bin0.assign(out->bin0->data, out->bin0->data + out->bin0->length);
        if (out && out->bin1) a.bin1.assign(out->bin1->data, out->bin1->data + out->bin1->length);
        // The value is taken by position, as the first parameter of the response, without looking
        // at its tag.
        const auto* info = static_cast<const KM_PARAM*>(km_sk_value(out ? out->par : nullptr, 0));
        if (info && info->b) a.device_info.assign(info->b->data, info->b->data + info->b->length);
        // The fields above were copied into vectors, so the Answer stays valid after the decoded
        // response is freed.
        KM_OUTDATA_free(out);
        return a;
    }

    platform::TempFolder folder_{"km-rkp-host"};
    // Initialised from folder_, so it must stay declared after it: members are built in
    // declaration order.
    const std::string dir_ = folder_.path();
    pid_t pid_ = -1;
    TEEC_Context context_{};
    TEEC_Session session_{};
};

// Python reads a MACed key and checks its tag under the key in the file that follows it.
constexpr char kCheckMacedKeys[] = R"(
import sys, cbor2, hmac, hashlib
from cryptography.hazmat.primitives.asymmetric import ec
for maced_path, key_path, test in ((sys.argv[1], sys.argv[2], False), (sys.argv[3], sys.argv[4], True)):
    protected, unprotected, payload, tag = cbor2.loads(open(maced_path, 'rb').read())
    assert protected == bytes.fromhex('a10105') and unprotected == {}
    key = cbor2.loads(payload)
    expected = [1, 3, -1, -2, -3] + ([-70000] if test else [])
    assert list(key.keys()) == expected, list(key.keys())
    assert key[1] == 2 and key[3] == -7 and key[-1] == 1 and (key.get(-70000, 0) is None) == test
    ec.EllipticCurvePublicNumbers(int.from_bytes(key[-2], 'big'), int.from_bytes(key[-3], 'big'), ec.SECP256R1()).public_key()
    mac_structure = cbor2.dumps(['MAC0', protected, b'', payload])
    assert hmac.compare_digest(hmac.new(open(key_path, 'rb').read(), mac_structure, hashlib.sha256).digest(), tag)
    print(len(payload), end=' ')
)";

TEST_F(RkpHost, Command38AnswersMacedKeysThatPythonChecks) {
    KM_INDATA* production_request = kmtest::new_request(38);
    production_request->int0 = kmtest::integer(0);
    Answer production = call(production_request);
    KM_INDATA* test_request = kmtest::new_request(38);
    test_request->int0 = kmtest::integer(1);
    Answer test = call(test_request);
    ASSERT_EQ(production.err, 0);
    ASSERT_EQ(test.err, 0);
    // 8 bytes of header, a 77-byte COSE_Key and a 34-byte tag item make 119. The test key carries
    // one more entry, -70000 with null, which takes 5 + 1 bytes in CBOR: its payload is 83 bytes
    // and the whole 125.
    ASSERT_EQ(production.bin0.size(), 119u);
    ASSERT_EQ(test.bin0.size(), 125u);
    // 84 opens an array of four, 43 A10105 is the protected header, A0 the empty unprotected map,
    // and 58 4D announces 77 payload bytes. The test answer ends in 53, which is 83.
    EXPECT_EQ(slice(production.bin0, 0, 8), hex("8443A10105A0584D"));
    EXPECT_EQ(slice(test.bin0, 0, 8), hex("8443A10105A05853"));
    EXPECT_FALSE(production.bin1.empty());
    EXPECT_EQ(kmtest::openssl_asn1parse(production.bin1).status, 0);

    // The device's production MAC key: key type 5 of a simulated device with the same root key.
    muraven::device::reset();
    muraven::device::set_root_key(hex(kRootKey));
    Bytes device_key = kmtest::device_mac_key();
    ASSERT_EQ(device_key.size(), 32u);
    Bytes cose_key = slice(production.bin0, 8, 77);
    // The tag starts at 8 + 77 = 85 and is a CBOR byte string, 58 20 and then 32 bytes. The MAC
    // input is built by hand as an array of the text MAC0, the protected header, an empty byte
    // string (40) and the payload with its own length header 58 4D.
    EXPECT_EQ(slice(production.bin0, 85, 34),
              concat({hex("5820"), kmtest::hmac_sha256(device_key, concat({hex("84644D41433043A10105"
                                                                               "40584D"),
                                                                           cose_key}))}));
    // Arguments go in pairs, a MACed key and then the MAC key that must verify it. The script
    // treats the second pair as the test one, where -70000 has to be present with the value null.
    kmtest::Asn1Parse checked =
        kmtest::python(kCheckMacedKeys, {production.bin0, device_key, test.bin0, kmtest::test_mac_key()});
    EXPECT_EQ(checked.status, 0) << checked.text;
    // The script prints payload lengths with a space as terminator, hence the trailing space and
    // no newline.
    EXPECT_EQ(checked.text, "77 83 ");
}

// Python recomputes the root of trust's tag under the gatekeeper key over the challenge.
constexpr char kCheckRootOfTrust[] = R"(
import sys, cbor2, hmac, hashlib
answer = cbor2.loads(open(sys.argv[1], 'rb').read())
challenge = open(sys.argv[2], 'rb').read()
assert answer.tag == 17
protected, unprotected, payload, tag = answer.value
assert protected == bytes.fromhex('a10105') and unprotected == {}
rot = cbor2.loads(payload)
assert rot.tag == 40001 and len(rot.value) == 5
key = open(sys.argv[3], 'rb').read()
assert hmac.compare_digest(hmac.new(key, cbor2.dumps(['MAC0', protected, challenge, payload]), hashlib.sha256).digest(), tag)
print(rot.value[1], rot.value[2], rot.value[4])
)";

TEST_F(RkpHost, Command41AnswersARootOfTrustThatPythonChecks) {
    Bytes challenge = hex("000102030405060708090a0b0c0d0e0f");
    auto ask = [&](const Bytes& c) {
        KM_INDATA* in = kmtest::new_request(41);
        in->bin0 = km_set_ASN1_OCTET_STRING(c.data(), c.size());
        return call(in);
    };
    Answer first = ask(challenge);
    ASSERT_EQ(first.err, 0);
    // D1 is CBOR tag 17, which wraps the whole array here, unlike the untagged answers of command
    // 38. The comparison stops at 58, before the payload's length byte.
    EXPECT_EQ(slice(first.bin0, 0, 8), hex("D18443A10105A058"));
    // Asking twice with one challenge must give identical bytes, so nothing random or counted may
    // enter the answer.
    EXPECT_EQ(ask(challenge).bin0, first.bin0);
    // 15 and 17 bytes lie on either side of the accepted 16, so both limits of the length check
    // are covered.
    EXPECT_EQ(ask(Bytes(15, 0)).err, -38);
    EXPECT_EQ(ask(Bytes(17, 0)).err, -38);
    kmtest::Asn1Parse checked = kmtest::python(kCheckRootOfTrust, {first.bin0, challenge, hex(kGatekeeperKey)});
    EXPECT_EQ(checked.status, 0) << checked.text;
    EXPECT_EQ(checked.text, "True 0 20230505\n");  // device-locked 2 is true here
}

// The EEK holder, written apart from the keymaster: an Ed25519 root (the key in the first file)
// signs itself and an X25519 EEK with a key identifier. Prints the chain and the EEK's
// private key.
constexpr char kMakeEekChain[] = R"(
import sys, cbor2
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat, PrivateFormat, NoEncryption
raw = lambda key: key.public_bytes(Encoding.Raw, PublicFormat.Raw)
root = Ed25519PrivateKey.from_private_bytes(open(sys.argv[1], 'rb').read())
eek = X25519PrivateKey.generate()
def sign1(key, payload):
    protected = cbor2.dumps({1: -8})
    return [protected, {}, payload, key.sign(cbor2.dumps(['Signature1', protected, b'', payload]))]
root_key = cbor2.dumps({1: 1, 3: -8, -1: 6, -2: raw(root.public_key())})
eek_key = cbor2.dumps({1: 1, 2: b'eek-kid-7', 3: -25, -1: 4, -2: raw(eek.public_key())})
chain = cbor2.dumps([sign1(root, root_key), sign1(root, eek_key)])
print(chain.hex(), eek.private_bytes(Encoding.Raw, PrivateFormat.Raw, NoEncryption()).hex())
)";

// The EEK holder opens ProtectedData: the session key from the recipient's ephemeral key and a
// KDF context of its own, AES-GCM over its own Enc_structure, SignedMacKey verified with the
// BCC key over the Sig_structure whose AAD is [challenge, DeviceInfo, pubKeysToSignMac], and
// pubKeysToSignMac recomputed under the MAC key over the COSE_Keys of the MACed keys. A third
// item is the factory-key certificate map: the VAK's certificate and a certificate of the BCC
// key signed by the VAK.
constexpr char kOpenProtectedData[] = R"(
import sys, cbor2, hmac, hashlib
from cryptography import x509
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
read = lambda path: open(path, 'rb').read()
protected_data, keys_mac, eek_private, challenge, device_info, vak_cert = map(read, sys.argv[1:7])
maced_keys = [read(p) for p in sys.argv[7:]]

protected, unprotected, ciphertext, recipients = cbor2.loads(protected_data)
assert protected == bytes.fromhex('a10103') and list(unprotected) == [5] and len(unprotected[5]) == 12
[[r_protected, r_unprotected, r_ciphertext]] = recipients
assert r_protected == bytes.fromhex('a1013818') and r_ciphertext is None
assert list(r_unprotected) == [4, -1] and r_unprotected[4] == b'eek-kid-7'
ephemeral = r_unprotected[-1]
assert ephemeral == {1: 1, -1: 4, -2: ephemeral[-2]} and len(ephemeral[-2]) == 32

eek = X25519PrivateKey.from_private_bytes(eek_private)
eek_public = eek.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
shared = eek.exchange(X25519PublicKey.from_public_bytes(ephemeral[-2]))
context = cbor2.dumps([3, [b'client', b'', ephemeral[-2]], [b'server', b'', eek_public], [256, b'']])
assert len(context) == 93 and context[:4] == bytes.fromhex('84038346')
session_key = HKDF(algorithm=hashes.SHA256(), length=32, salt=b'', info=context).derive(shared)
enc_structure = cbor2.dumps(['Encrypt', protected, b''])
payload = cbor2.loads(AESGCM(session_key).decrypt(unprotected[5], ciphertext, enc_structure))

signed_mac_key, bcc = payload[0], payload[1]
s_protected, s_unprotected, mac_key, signature = signed_mac_key
assert s_protected == bytes.fromhex('a10127') and s_unprotected == {} and len(mac_key) == 32
bcc_key, bcc_cert = bcc
bcc_public = Ed25519PublicKey.from_public_bytes(bcc_key[-2])
bcc_public.verify(bcc_cert[3], cbor2.dumps(['Signature1', bcc_cert[0], b'', bcc_cert[2]]))
aad = b'\x83' + cbor2.dumps(challenge) + device_info + cbor2.dumps(keys_mac)
bcc_public.verify(signature, cbor2.dumps(['Signature1', s_protected, aad, mac_key]))

cose_keys = b''.join(cbor2.loads(k)[2] for k in maced_keys)
pub_keys_to_sign = bytes([0x80 + len(maced_keys)]) + cose_keys
expected = hmac.new(mac_key, cbor2.dumps(['MAC0', bytes.fromhex('a10105'), b'', pub_keys_to_sign]), hashlib.sha256)
assert hmac.compare_digest(expected.digest(), keys_mac)

certs = '-'
if len(payload) == 3:
    [(signer, chain)] = payload[2].items()
    assert len(chain) == 3 and chain[1] == vak_cert
    vak = x509.load_der_x509_certificate(chain[1])
    leaf = x509.load_der_x509_certificate(chain[2])
    vak.public_key().verify(leaf.signature, leaf.tbs_certificate_bytes, ec.ECDSA(leaf.signature_hash_algorithm))
    assert leaf.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw) == bcc_key[-2]
    certs = signer
print(len(payload), len(maced_keys), certs)
)";

TEST_F(RkpHost, Command39OpensForAnEekHolderInPython) {
    // The production cases below use chains signed with the test root seed, so they make sense
    // only when the build's EEK root is that key.
    ASSERT_TRUE(kmtest::eek_root_is_test_key()) << "the build's EEK root is not the test key";
    auto maced_key = [&](uint32_t test_mode) {
        KM_INDATA* in = kmtest::new_request(38);
        in->int0 = kmtest::integer(test_mode);
        return call(in).bin0;
    };
    // Two separate calls give two MACed keys. Their order matters later: the request and the
    // Python script must list them alike, since the MAC covers their concatenation.
    const std::vector<Bytes> production = {maced_key(0), maced_key(0)};
    const std::vector<Bytes> test = {maced_key(1)};
    ASSERT_EQ(production[0].size(), 119u);
    ASSERT_EQ(test[0].size(), 125u);

    // The VAK blob is sealed in this process on a device with the same root key.
    const kmtest::Vak& vak = kmtest::test_vak();
    ASSERT_FALSE(vak.key.empty());
    muraven::device::reset();
    muraven::device::set_root_key(hex(kRootKey));
    km_asn1_string* sealed = nullptr;
    ASSERT_EQ(serialize_attestation_key_blob(&sealed, vak.key.data(), vak.key.size(), 0), 0);
    const Bytes vak_blob(sealed->data, sealed->data + sealed->length);
    km_asn1_string_free(sealed);

    // These 19 bytes enter the signed AAD as a CBOR byte string with header 53.
    const Bytes challenge = hex("C0FFEE00112233445566778899AABBCCDDEEFF");
    // opened is the line the script prints: the number of items in the decrypted payload, the
    // number of MACed keys, and the signer name of the certificate map or a dash. The VAK
    // parameters go into all three requests, yet the map is expected just for production with two
    // keys. With no keys the MACed list is the single byte 80; with two it is 82 and 2 x 77 bytes,
    // 155 in all.
    struct {
        const char* name;
        uint32_t test_mode;
        std::vector<Bytes> keys;
        Bytes root_seed;
        const char* opened;
    } cases[] = {
        {"production, two keys", 0, production, hex(kmtest::kTestEekRootSeed), "3 2 vorlane\n"},
        {"production, no keys", 0, {}, hex(kmtest::kTestEekRootSeed), "2 0 -\n"},
        {"test, another root", 1, test, Bytes(32, 0x6E), "2 1 -\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kmtest::Asn1Parse made = kmtest::python(kMakeEekChain, {c.root_seed});
        ASSERT_EQ(made.status, 0) << made.text;
        // The script prints the chain and the private key in hex with one space between. The 64
        // digits after the space are the 32-byte X25519 key, and taking exactly that many drops
        // the newline.
        size_t space = made.text.find(' ');
        ASSERT_NE(space, std::string::npos);
        Bytes chain = hex(made.text.substr(0, space));
        Bytes eek_private = hex(made.text.substr(space + 1, 64));

        KM_INDATA* in = kmtest::csr_request(39, static_cast<uint32_t>(c.keys.size()), c.keys);
        in->int0 = kmtest::integer(c.test_mode);
        in->bin1 = km_set_ASN1_OCTET_STRING(chain.data(), chain.size());
        in->bin2 = km_set_ASN1_OCTET_STRING(challenge.data(), challenge.size());
        kmtest::add_vak_params(in, vak_blob);
        Answer a = call(in);
        ASSERT_EQ(a.err, 0);
        // This is the HMAC-SHA256 over the list of public keys, 32 bytes even when the list is
        // empty.
        ASSERT_EQ(a.bin1.size(), 32u);
        ASSERT_FALSE(a.device_info.empty());
        // The order must match the script, which reads six fixed files and takes whatever follows
        // as MACed keys. The DeviceInfo bytes are spliced into the AAD as received, not
        // re-encoded, so they have to be the exact encoding that was signed.
        std::vector<Bytes> args = {a.bin0, a.bin1, eek_private, challenge, a.device_info, vak.cert};
        args.insert(args.end(), c.keys.begin(), c.keys.end());
        // The script also checks its KDF context to be 93 bytes: 2 for the array and algorithm, 43
        // for each party (1 + 7 + 1 + 34) and 5 for the key length entry. A difference in any of
        // these gives another session key, and the AES-GCM decryption fails.
        kmtest::Asn1Parse opened = kmtest::python(kOpenProtectedData, args);
        EXPECT_EQ(opened.status, 0) << opened.text;
        // The line is printed after the script's assertions have passed, so a match here also
        // means that the signatures and MACs verified.
        EXPECT_EQ(opened.text, c.opened);
    }
}

}  // namespace

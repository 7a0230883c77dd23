// Device information, the boot certificate chain and the factory-key certificate chain: what a
// certificate request carries about the device and its key.
#include <gtest/gtest.h>
#include <platform/log_capture.h>
#include <platform/temp_folder.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "attestation/km_attest_cert.h"
#include "keys/km_root_of_trust.h"
#include "params/km_params.h"
#include "provisioning/km_device_info.h"
#include "provisioning/km_rkp_bcc.h"
#include "tests/support/attest_fixture.h"
#include "tests/support/rkp_fixture.h"

namespace {

using kmtest::Bytes;
using kmtest::hex;

// The text stored under this tag becomes the map key of the chain CreateVakCertChain builds:
// "vorlane" goes in as a parameter and comes back as the single key.
constexpr uint32_t kTagVendorIssuer = 0x90000836;
// The text under this tag comes back as the "os_version" entry, separate from the numeric
// KM_TAG_OS_PATCHLEVEL that feeds "system_patch_level".
constexpr uint32_t kTagOsVersionText = 0x90000930;

// Adds no state of its own. Expected values that no test sets here, such as boot_patch_level
// 20230505, rest on what the base fixture provides.
class RkpDevice : public kmtest::KmAttestDevice {};

// Returns the keys in stored order, without sorting, so comparing the result with a list checks
// the order of the map as well as its contents. The item must be a map with text keys; nothing
// here checks that.
std::vector<std::string> text_keys(const vcbor::Item& map) {
    std::vector<std::string> keys;
    const cbor_item_t* m = map.get();
    cbor_pair* pairs = cbor_map_handle(m);
    for (size_t i = 0; i < cbor_map_size(m); i++) {
        // CBOR strings carry a length and no terminating zero, so the length must be passed to the
        // string constructor.
        keys.emplace_back(reinterpret_cast<const char*>(cbor_string_handle(pairs[i].key)), cbor_string_length(pairs[i].key));
    }
    return keys;
}

// Linear search that returns the first match, or nullptr when the key is absent. The pointer is
// borrowed from the map and is valid only while the map's item lives.
const cbor_item_t* entry(const vcbor::Item& map, const std::string& key) {
    cbor_pair* pairs = cbor_map_handle(map.get());
    for (size_t i = 0; i < cbor_map_size(map.get()); i++) {
        std::string k(reinterpret_cast<const char*>(cbor_string_handle(pairs[i].key)), cbor_string_length(pairs[i].key));
        if (k == key) return pairs[i].value;
    }
    return nullptr;
}

std::string text(const vcbor::Item& map, const std::string& key) {
    const cbor_item_t* v = entry(map, key);
    return v && cbor_isa_string(v) ? std::string(reinterpret_cast<const char*>(cbor_string_handle(v)), cbor_string_length(v)) : "<none>";
}

// The large fallback marks a missing or non-integer entry, so an expected 0 can match only an
// entry that is really there.
uint64_t number(const vcbor::Item& map, const std::string& key) {
    const cbor_item_t* v = entry(map, key);
    return v && cbor_isa_uint(v) ? cbor_get_int(v) : 0xFFFFFFFFFFFFull;
}

// Values set in the parameter set must come back unchanged, while the verified boot, lock, boot
// and vendor patch entries have no parameter here and must be filled from the device's side.
TEST_F(RkpDevice, DeviceInfoMapTakesRequestAndBootRecords) {
    kmtest::ParamSet par;
    par.text(KM_TAG_ATTESTATION_ID_BRAND, "vorlane").text(KM_TAG_ATTESTATION_ID_MANUFACTURER, "Vorlane")
        .text(KM_TAG_ATTESTATION_ID_PRODUCT, "wrist").text(KM_TAG_ATTESTATION_ID_MODEL, "W1")
        .text(KM_TAG_ATTESTATION_ID_DEVICE, "w1dev").text(kTagOsVersionText, "13")
        .u32(KM_TAG_OS_PATCHLEVEL, 202305);
    km_device_info info;
    ASSERT_EQ(get_device_info(par.get(), &info), 0);
    vcbor::Item map = BuildDeviceInfoMap(info);
    // The expected order is shorter keys first, then byte order among equal lengths: "brand",
    // "fused" and "model" have 5 letters, "device" has 6. At 16 letters "boot_patch_level"
    // precedes "bootloader_state" because '_' (0x5F) sorts below 'l' (0x6C).
    EXPECT_EQ(text_keys(map), (std::vector<std::string>{
                                  "brand", "fused", "model", "device", "product", "version", "vb_state", "os_version",
                                  "manufacturer", "vbmeta_digest", "security_level", "boot_patch_level",
                                  "bootloader_state", "system_patch_level", "vendor_patch_level"}));
    EXPECT_EQ(text(map, "brand"), "vorlane");
    EXPECT_EQ(text(map, "manufacturer"), "Vorlane");
    EXPECT_EQ(text(map, "device"), "w1dev");
    EXPECT_EQ(text(map, "os_version"), "13");
    EXPECT_EQ(text(map, "vb_state"), "green");
    EXPECT_EQ(text(map, "bootloader_state"), "locked");
    EXPECT_EQ(text(map, "security_level"), "tee");
    EXPECT_EQ(number(map, "version"), 2u);
    EXPECT_EQ(number(map, "fused"), 1u);
    // This is the number put into the parameters above; the two patch levels that follow were not
    // in the request.
    EXPECT_EQ(number(map, "system_patch_level"), 202305u);
    EXPECT_EQ(number(map, "boot_patch_level"), 20230505u);
    EXPECT_EQ(number(map, "vendor_patch_level"), 20230506u);
    EXPECT_EQ(vcbor::BstrValue(entry(map, "vbmeta_digest")).size(), 32u);
    EXPECT_EQ(vcbor::BstrValue(entry(map, "vbmeta_digest"))[0], 0x4D);
    // Equal records give equal bytes.
    EXPECT_EQ(vcbor::Encode(map), vcbor::Encode(BuildDeviceInfoMap(info)));
    // A null parameter set and a null output are both refused with -38, unlike an empty set, which
    // succeeds in the next test.
    EXPECT_EQ(get_device_info(nullptr, &info), -38);
    EXPECT_EQ(get_device_info(par.get(), nullptr), -38);
}

// A parameter that is absent or too long is not an error: the call returns 0, logs a warning and
// leaves an empty text, so the map keeps its full set of keys.
TEST_F(RkpDevice, AbsentAndOverlongParametersLeaveEmptyTexts) {
    kmtest::ParamSet empty;
    platform::log::Capture capture;
    km_device_info info;
    ASSERT_EQ(get_device_info(empty.get(), &info), 0);
    for (const char* line : {"no brand in par", "no manufacturer in par", "no product in par", "no model in par",
                             "no device in par", "no os_version in par", "no system_patch_level in par"}) {
        EXPECT_TRUE(kmtest::logged(capture, "WRN", "get_device_info", line)) << line;
    }
    vcbor::Item map = BuildDeviceInfoMap(info);
    for (const char* key : {"brand", "manufacturer", "product", "model", "device", "os_version"}) {
        EXPECT_EQ(text(map, key), "") << key;
    }
    // Zero here means the entry exists with value 0; a missing entry would read as the fallback of
    // number().
    EXPECT_EQ(number(map, "system_patch_level"), 0u);

    // 92 characters is the longest brand that is kept. One more and the text is dropped whole, not
    // cut to 92.
    std::string brand92(92, 'b');
    kmtest::ParamSet whole, overlong;
    whole.text(KM_TAG_ATTESTATION_ID_BRAND, brand92);
    overlong.text(KM_TAG_ATTESTATION_ID_BRAND, brand92 + "b");
    ASSERT_EQ(get_device_info(whole.get(), &info), 0);
    EXPECT_EQ(text(BuildDeviceInfoMap(info), "brand"), brand92);
    // The empty set already logged "no brand in par", so without this clear the last check would
    // pass on the old line.
    capture.clear();
    // info still holds the 92-character brand from the call before, so the empty text below also
    // shows that a refused value replaces the old one.
    ASSERT_EQ(get_device_info(overlong.get(), &info), 0);
    EXPECT_EQ(text(BuildDeviceInfoMap(info), "brand"), "");
    EXPECT_TRUE(kmtest::logged(capture, "WRN", "get_device_info", "no brand in par"));
}

// Fills the record by hand to reach states the fixture's device does not have. State 0 gives
// "green" and 1, 2 and 3 give "orange"; a lock value of 1 gives "locked", while 0 and 2 both give
// "unlocked". The two texts are independent, as the row {0, 0} shows.
TEST_F(RkpDevice, BootStatesAndLockStates) {
    struct {
        uint32_t vb_state, locked;
        const char* vb_text;
        const char* lock_text;
    } cases[] = {{0, 1, "green", "locked"},  {1, 1, "orange", "locked"}, {2, 0, "orange", "unlocked"},
                 {3, 2, "orange", "unlocked"}, {0, 0, "green", "unlocked"}};
    for (const auto& c : cases) {
        // Zeroing the record on each pass keeps the fields the table does not set from holding
        // indeterminate values when the map is built.
        km_device_info info = {};
        info.verified_boot_state = c.vb_state;
        info.device_locked = c.locked;
        vcbor::Item map = BuildDeviceInfoMap(info);
        EXPECT_EQ(text(map, "vb_state"), c.vb_text) << c.vb_state;
        EXPECT_EQ(text(map, "bootloader_state"), c.lock_text) << c.locked;
    }
}

// The BCC as Python reads it: the signature verifies with the COSE_Key's x over the
// Sig_structure, the payload's labels and its embedded key.
constexpr char kCheckBcc[] = R"(
import sys, cbor2
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey
key, sign1 = cbor2.loads(open(sys.argv[1], 'rb').read())
protected, unprotected, payload, signature = sign1
assert protected == bytes.fromhex('a10127') and unprotected == {}
assert key == {1: 1, 3: -8, -1: 6, -2: key[-2]} and len(key[-2]) == 32
Ed25519PublicKey.from_public_bytes(key[-2]).verify(signature, cbor2.dumps(['Signature1', protected, b'', payload]))
body = cbor2.loads(payload)
assert cbor2.loads(body[-4670552]) == key
print(list(body.keys()), body[1], body[2], body[-4670553].hex())
)";

// The flag passed to GenerateBcc selects the mode: false must give the same key and bytes on each
// call for one device, true must give a fresh key per call. Both kinds go through the same Python
// check.
TEST_F(RkpDevice, BccIsDeterministicInProductionAndVerifies) {
    // The 64 bytes hold the private part first and the 32-byte public key from offset 32, which
    // the comparison below uses.
    uint8_t first_key[64], second_key[64];
    vcbor::Item first, second;
    ASSERT_EQ(GenerateBcc(false, first_key, &first), 0);
    ASSERT_EQ(GenerateBcc(false, second_key, &second), 0);
    Bytes encoded = vcbor::Encode(first);
    EXPECT_EQ(encoded, vcbor::Encode(second));
    EXPECT_EQ(0, memcmp(first_key, second_key, 64));
    // The public half of the private key is the certified key.
    EXPECT_EQ(Bytes(first_key + 32, first_key + 64),
              Bytes(vcbor::BstrValue(vcbor::MapGet(vcbor::ArrayAt(first.get(), 0), -2)).begin(),
                    vcbor::BstrValue(vcbor::MapGet(vcbor::ArrayAt(first.get(), 0), -2)).end()));
    // The encoding reaches the script as a file named in its first argument. A failed assert or
    // signature check ends Python with a nonzero status, and its output becomes the failure
    // message.
    kmtest::Asn1Parse checked = kmtest::python(kCheckBcc, {encoded});
    EXPECT_EQ(checked.status, 0) << checked.text;
    // The script's last line prints the payload's labels in stored order, then the values of
    // labels 1 and 2, then the key usage bytes in hex, here 20.
    EXPECT_EQ(checked.text, "[1, 2, -4670552, -4670553] vorlane DK/device-unique key 20\n");
    // The payload encodes its labels in canonical order.
    Bytes payload(vcbor::BstrValue(vcbor::ArrayAt(vcbor::ArrayAt(first.get(), 1), 2)).begin(),
                  vcbor::BstrValue(vcbor::ArrayAt(vcbor::ArrayAt(first.get(), 1), 2)).end());
    // Byte by byte: A4 opens a map of four pairs, 01 is the first label, 67 starts a 7-byte text,
    // the next seven bytes spell "vorlane", and 02 is the second label, 11 bytes in all.
    EXPECT_EQ(kmtest::slice(payload, 0, 11), hex("A40167766F726C616E6502"));

    uint8_t test_a[64], test_b[64];
    vcbor::Item bcc_a, bcc_b;
    ASSERT_EQ(GenerateBcc(true, test_a, &bcc_a), 0);
    ASSERT_EQ(GenerateBcc(true, test_b, &bcc_b), 0);
    EXPECT_NE(vcbor::Encode(bcc_a), vcbor::Encode(bcc_b));
    EXPECT_NE(vcbor::Encode(bcc_a), encoded);
    // Only the status is compared for the test chain; the structure, key match and signature are
    // still covered by the script's asserts.
    checked = kmtest::python(kCheckBcc, {vcbor::Encode(bcc_a)});
    EXPECT_EQ(checked.status, 0) << checked.text;
}

// Together with the test above this pins both halves of the rule: stable on one device, different
// once the root key differs.
TEST_F(RkpDevice, ProductionBccDiffersBetweenDevices) {
    uint8_t here[64], there[64];
    vcbor::Item a, b;
    ASSERT_EQ(GenerateBcc(false, here, &a), 0);
    // Must stand between the two calls: a is made under the fixture's root key and b under this
    // one, and nothing else changes.
    muraven::device::set_root_key(Bytes(32, 0x17));
    ASSERT_EQ(GenerateBcc(false, there, &b), 0);
    EXPECT_NE(vcbor::Encode(a), vcbor::Encode(b));
}

// A P-384 VAK made by openssl: its PKCS#8 key, a CA certificate of it and an issuer's certificate.
struct Vak {
    Bytes key, cert, issuer;
    // Declared before dir because members are initialised in declaration order and dir reads its
    // path from folder.
    platform::TempFolder folder{"km-rkp-vak"};
    std::string dir = folder.path();
};
// Runs the openssl tool in a temporary folder and reads the DER files back. The commands are
// joined with &&, so the first failure stops the rest and shows in the status.
Vak make_vak() {
    Vak vak;
    kmtest::Shell made = kmtest::shell(
        "cd " + vak.dir +
        " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out vak.key 2>/dev/null"
        " && openssl pkey -in vak.key -outform DER -out vak.der"
        " && openssl req -x509 -new -key vak.key -subj '/CN=Test RKP VAK' -days 3650 -sha256"
        " -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign'"
        " -outform DER -out vak_cert.der 2>/dev/null");
    // ASSERT_EQ cannot be used in a function that returns a value, so a failure here does not stop
    // the test. The caller therefore checks that the key is not empty.
    EXPECT_EQ(made.status, 0);
    // A file that was not made leaves its stream unreadable, and the matching byte vector then
    // stays empty.
    std::ifstream k(vak.dir + "/vak.der", std::ios::binary), c(vak.dir + "/vak_cert.der", std::ios::binary);
    vak.key.assign(std::istreambuf_iterator<char>(k), {});
    vak.cert.assign(std::istreambuf_iterator<char>(c), {});
    // The VAK certificate is self-signed, so this root is not its signer. It only has to be a
    // certificate that the chain carries through unchanged.
    vak.issuer = kmtest::test_pki().root;
    return vak;
}

// GenerateBcc supplies the device key pair, and CreateVakCertChain issues a certificate for it
// signed with the VAK key. The test then checks the array's order and lets openssl verify the new
// certificate.
TEST_F(RkpDevice, VakCertChainCertifiesTheBccKey) {
    Vak vak = make_vak();
    ASSERT_FALSE(vak.key.empty());
    uint8_t priv[64];
    vcbor::Item bcc;
    ASSERT_EQ(GenerateBcc(false, priv, &bcc), 0);

    kmtest::ParamSet par;
    // The VAK key travels wrapped as an attestation key blob, while the two certificates travel as
    // plain DER.
    par.bytes(KM_TAG_VAK_KEY_BLOB, kmtest::attestation_key_blob(vak.key))
        .bytes(KM_TAG_VAK_CERT, vak.cert)
        .bytes(KM_TAG_VAK_ISSUER_CERT, vak.issuer)
        .text(kTagVendorIssuer, "vorlane");
    vcbor::Item chain;
    ASSERT_EQ(CreateVakCertChain(par.get(), priv, &chain), 0);
    ASSERT_TRUE(vcbor::IsMap(chain.get()));
    ASSERT_EQ(cbor_map_size(chain.get()), 1u);
    EXPECT_EQ(text_keys(chain), std::vector<std::string>{"vorlane"});
    // Borrowed from chain, which therefore has to outlive certs and the cert lambda below.
    const cbor_item_t* certs = entry(chain, "vorlane");
    ASSERT_EQ(vcbor::ArraySize(certs), 3u);
    auto cert = [&](size_t i) {
        vcbor::ByteView v = vcbor::BstrValue(vcbor::ArrayAt(certs, i));
        return Bytes(v.begin(), v.end());
    };
    // The array runs from the top down: the issuer's certificate, the VAK certificate, then at
    // index 2 the new certificate for the device key.
    EXPECT_EQ(cert(0), vak.issuer);
    EXPECT_EQ(cert(1), vak.cert);
    kmtest::write_file(vak.dir + "/c1.der", cert(1));
    kmtest::write_file(vak.dir + "/c2.der", cert(2));
    // c1 alone is the trust anchor, so "OK" means that the VAK certificate's key signed c2. The
    // final grep also fails the command when neither a subject nor an ED25519 line is printed.
    kmtest::Shell verified = kmtest::shell(
        "cd " + vak.dir +
        " && openssl x509 -inform DER -in c1.der -out c1.pem && openssl x509 -inform DER -in c2.der -out c2.pem"
        " && openssl verify -partial_chain -CAfile c1.pem c2.pem 2>&1"
        " && openssl x509 -in c2.pem -noout -subject -text | grep -E 'subject=|ED25519'");
    EXPECT_EQ(verified.status, 0) << verified.out;
    EXPECT_NE(verified.out.find("c2.pem: OK"), std::string::npos) << verified.out;
    // The spaces around the equals sign are part of the match, so it depends on how the openssl
    // tool prints names.
    EXPECT_NE(verified.out.find("CN = Android RKP Key"), std::string::npos) << verified.out;
    EXPECT_NE(verified.out.find("ED25519"), std::string::npos) << verified.out;

    // Without the issuer's certificate, the array starts with an empty byte string.
    kmtest::ParamSet no_issuer;
    no_issuer.bytes(KM_TAG_VAK_KEY_BLOB, kmtest::attestation_key_blob(vak.key))
        .bytes(KM_TAG_VAK_CERT, vak.cert)
        .text(kTagVendorIssuer, "vorlane");
    vcbor::Item short_chain;
    ASSERT_EQ(CreateVakCertChain(no_issuer.get(), priv, &short_chain), 0);
    // The length stays 3, so the VAK certificate is still at index 1 and the new one at index 2
    // whether or not an issuer was given.
    ASSERT_EQ(vcbor::ArraySize(entry(short_chain, "vorlane")), 3u);
    EXPECT_TRUE(vcbor::BstrValue(vcbor::ArrayAt(entry(short_chain, "vorlane"), 0)).empty());
    // Checks the type as well as the emptiness, so a null or some other item in the first place
    // would fail.
    EXPECT_TRUE(vcbor::IsBstr(vcbor::ArrayAt(entry(short_chain, "vorlane"), 0)));
    EXPECT_EQ(vcbor::BstrValue(vcbor::ArrayAt(entry(short_chain, "vorlane"), 1)).size(), vak.cert.size());

    // Without the VAK certificate the chain's maker refuses, and its status is the answer.
    kmtest::ParamSet no_cert;
    no_cert.bytes(KM_TAG_VAK_KEY_BLOB, kmtest::attestation_key_blob(vak.key)).text(kTagVendorIssuer, "vorlane");
    platform::log::Capture capture;
    vcbor::Item none;
    // The -1000 is returned as it is and also appears in the log line, and the output item stays
    // unset.
    int32_t status = CreateVakCertChain(no_cert.get(), priv, &none);
    EXPECT_EQ(status, -1000);
    EXPECT_FALSE(none);
    EXPECT_TRUE(kmtest::logged(capture, "WRN", "CreateVakCertChain", "rkp cert chain generation failed. ret: -1000"));
}

}  // namespace

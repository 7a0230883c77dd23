/*
 * Makes the inputs of a certificate request: signed EEK chains, a VAK with its certificates, and
 * the request record that carries them. Chains are built from the inside out, a COSE_Key becoming
 * the payload of a COSE_Sign1 and two of those forming the array. For the factory-key chain,
 * csr_request must come first, because the parameter helpers append to the list it creates.
 */
#include "tests/support/rkp_csr_fixture.h"

#include <halvex/curve25519.h>
#include <platform/temp_folder.h>
#include <unistd.h>
#include <vcbor/cose.h>

#include <fstream>
#include <iterator>

#include "attestation/km_attest_cert.h"
#include "params/km_params.h"
#include "der/km_asn1_util.h"

namespace kmtest {

namespace {
constexpr uint32_t kTagVendorIssuer = 0x90000836;

Bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}
}  // namespace

// Compares public halves: the one derived from the test seed against the one built in.
bool eek_root_is_test_key() { return ed25519_public(hex(kTestEekRootSeed)) == hex(KM_RKP_EEK_ROOT_KEY); }

Bytes ed25519_public(const Bytes& seed) {
    uint8_t pub[32], priv[64];
    ED25519_keypair_from_seed(pub, priv, seed.data());
    return Bytes(pub, pub + 32);
}

// In COSE terms label 1 is the key type, 3 the algorithm (-8 is EdDSA), -1 the curve (6 is
// Ed25519) and -2 the public key.
Bytes ed25519_cose_key(const Bytes& pub) {
    return vcbor::Encode(vcbor::MapBuilder()
                             .add(1, vcbor::Int(1))
                             .add(3, vcbor::Int(-8))
                             .add(-1, vcbor::Int(6))
                             .add(-2, vcbor::Bstr(pub))
                             .finish_canonical());
}

Bytes x25519_cose_key(const Bytes& pub, const Bytes& kid, bool with_kid, int64_t alg) {
    vcbor::MapBuilder key;
    key.add(1, vcbor::Int(1)).add(3, vcbor::Int(alg)).add(-1, vcbor::Int(4)).add(-2, vcbor::Bstr(pub));
    // An empty `kid` with `with_kid` set still writes label 2, holding an empty byte string, which
    // differs from leaving the label out.
    if (with_kid) key.add(2, vcbor::Bstr(kid));
    return vcbor::Encode(key.finish_canonical());
}

Bytes sign1(const Bytes& seed, const Bytes& payload) {
    uint8_t pub[32], priv[64];
    ED25519_keypair_from_seed(pub, priv, seed.data());
    std::string error;
    return vcbor::Encode(vcbor::constructCoseSign1(vcbor::ByteView(priv, 64), payload, {}, &error));
}

Bytes cbor_array(const std::vector<Bytes>& items) {
    vcbor::ArrayBuilder array;
    // Parsed first so that the items nest as CBOR values; adding the raw bytes would wrap each one
    // in a byte string.
    for (const Bytes& item : items) array.add(vcbor::Parse(item).item);
    return vcbor::Encode(array.finish());
}

Bytes eek_chain(const Bytes& root_seed, const Bytes& eek_cose_key) {
    // One seed signs both entries. The first carries that seed's own public key, the second the
    // EEK.
    return cbor_array({sign1(root_seed, ed25519_cose_key(ed25519_public(root_seed))), sign1(root_seed, eek_cose_key)});
}

// Generated once per process and shared, so every caller sees the same key and certificates. Both
// certificates are self-signed with their own keys, which is why the issuer certificate does not
// vouch for the VAK one.
const Vak& test_vak() {
    static const Vak vak = [] {
        Vak made;
        platform::TempFolder folder("km-rkp-csr-vak");
        const std::string& dir = folder.path();
        Asn1Parse r = run_command(
            "cd " + dir +
            " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out vak.key 2>/dev/null"
            " && openssl pkey -in vak.key -outform DER -out vak.der"
            " && openssl req -x509 -new -key vak.key -subj '/CN=Test RKP VAK' -days 3650 -sha256"
            " -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign'"
            " -outform DER -out vak_cert.der 2>/dev/null"
            " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout issuer.key"
            " -subj '/CN=Test RKP VAK issuer' -days 3650 -outform DER -out issuer.der 2>/dev/null");
        // The commands are joined with &&, so one failure gives a nonzero status and leaves all
        // three members empty.
        if (r.status == 0) {
            made.key = read_file(dir + "/vak.der");
            made.cert = read_file(dir + "/vak_cert.der");
            made.issuer = read_file(dir + "/issuer.der");
        }
        return made;
    }();
    return vak;
}

KM_INDATA* csr_request(uint32_t cmd, uint32_t key_count, const std::vector<Bytes>& keys, bool with_list) {
    KM_INDATA* in = new_request(cmd);
    // The count is separate from the size of `keys`, so a test can send two keys and claim three.
    in->long0 = integer(key_count);
    // Created even when no parameter follows, because add_bytes_param passes this list on without
    // making one.
    in->par = km_sk_new_null();
    if (with_list) {
        in->sk_bin = km_sk_new_null();
        for (const Bytes& k : keys) km_sk_push(in->sk_bin, km_set_ASN1_OCTET_STRING(k.data(), k.size()));
    }
    return in;
}

void add_bytes_param(KM_INDATA* in, uint32_t tag, const Bytes& value) {
    km_blob b = {value.data(), value.size()};
    km_add_tag(in->par, tag, &b, 0);
}

// Only the sealed key comes from the caller. The certificates are those of test_vak(), so a blob
// sealing another key does not match them.
void add_vak_params(KM_INDATA* in, const Bytes& vak_blob) {
    const Vak& vak = test_vak();
    add_bytes_param(in, KM_TAG_VAK_KEY_BLOB, vak_blob);
    add_bytes_param(in, KM_TAG_VAK_CERT, vak.cert);
    add_bytes_param(in, KM_TAG_VAK_ISSUER_CERT, vak.issuer);
    add_bytes_param(in, kTagVendorIssuer, Bytes{'v', 'o', 'r', 'l', 'a', 'n', 'e'});
}

}  // namespace kmtest

/*
 * Makes a small attestation PKI with the openssl command line and turns its keys and certificates
 * into the blobs, parameter sets and device-ID records that attestation tests feed to the
 * application. The PKI is made once per process, on first use, and its directory then also serves
 * as scratch space for the helpers that verify or parse a certificate. Those helpers reuse fixed
 * file names, so they must not run at the same time. ParamSet gathers tagged values and can hand
 * its set over to a request or record, which then owns it.
 */
#include "tests/support/attest_fixture.h"

#include <openssl/x509.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "attestation/km_attest_cert.h"
#include "attestation/km_attest_keys.h"
#include "attestation/km_device_ids.h"
#include "keys/km_key_characteristics.h"
#include "params/km_params.h"
#include "log/km_log.h"
#include "tee/tz_keys.h"

namespace kmtest {

namespace {

// The user id's text before the ':' is 26 characters, the shortest the maker's check accepts.
constexpr char kVakUidPrefix[] = "VAK_V2_TESTDEVICE_00000001";

// Extension sections: a CA (TAK, VAK, root) and an end entity (the VAK that may not issue).
constexpr char kPkiConfig[] = R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[ca]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,digitalSignature
subjectKeyIdentifier = hash
[end_entity]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
subjectKeyIdentifier = hash
)";

// A file that cannot be opened gives empty bytes and no error.
Bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Issues `name`.pem for `name`.key under the root with an extension section.
std::string issue(const std::string& name, const std::string& key, const std::string& subject,
                  const std::string& section) {
    // Returns a piece of shell script that ends in "&&", to be joined with others. The serial is
    // the name's length followed by 1, so vak_cert, with 8 characters, gets 0x81. The
    // certificate's name must differ from the key's: both end up as name.der, and the certificate
    // would overwrite the private key.
    return "openssl req -new -config pki.cnf -key " + key + ".key -subj '" + subject + "' -out " + name +
           ".csr && openssl x509 -req -in " + name + ".csr -CA root.pem -CAkey root.key -set_serial 0x" +
           std::to_string(name.size()) + "1 -days 3650 -sha256 -extfile pki.cnf -extensions " + section + " -out " +
           name + ".pem 2>/dev/null && openssl x509 -in " + name + ".pem -outform DER -out " + name + ".der && ";
}

// Writes the key twice, as PEM for the later openssl steps and as DER for the tests to load. Like
// issue(), it ends in "&&".
std::string genkey(const std::string& name, const std::string& algorithm) {
    return "openssl genpkey " + algorithm + " -out " + name + ".key 2>/dev/null && openssl pkey -in " + name +
           ".key -outform DER -out " + name + ".der && ";
}

TestPki make_pki() {
    TestPki pki;
    pki.serial = Bytes(32, 'S');
    pki.imei = Bytes(32, '3');
    // The size minus one leaves out the string's terminating zero.
    write_file(pki.dir + "/pki.cnf", Bytes(kPkiConfig, kPkiConfig + sizeof(kPkiConfig) - 1));
    write_file(pki.dir + "/imei_serial", [&] {
        Bytes b = pki.imei;
        b.insert(b.end(), pki.serial.begin(), pki.serial.end());
        return b;
    }());
    // The HUID: SHA-256 of IMEI then serial, in URL-safe Base64 with its padding.
    Shell huid = shell("cd " + pki.dir +
                       " && openssl dgst -sha256 -binary imei_serial | openssl base64 -A | tr '+/' '-_'");
    const std::string ec = "-algorithm EC -pkeyopt ec_paramgen_curve:P-256";
    const std::string rsa = "-algorithm RSA -pkeyopt rsa_keygen_bits:2048";
    // The root key and its self-signed certificate come first because issue() signs with them. The
    // "&&" links stop the script at the first failure, and the closing "true" completes the last
    // one.
    std::string script = "cd " + pki.dir + " && " + genkey("root", ec) +
                         "openssl req -x509 -new -config pki.cnf -key root.key -subj '/CN=Test Attestation Root' "
                         "-extensions ca -days 3650 -sha256 -out root.pem && openssl x509 -in root.pem -outform DER "
                         "-out root_cert.der && " +
                         genkey("tak_ec", ec) + genkey("tak_rsa", rsa) + genkey("vak", ec) + genkey("ec", ec) +
                         genkey("rsa", rsa) + genkey("caller", ec) + genkey("ed25519", "-algorithm ED25519") +
                         issue("tak_ec_cert", "tak_ec", "/O=Test/CN=Test TAK EC", "ca") +
                         issue("tak_rsa_cert", "tak_rsa", "/O=Test/CN=Test TAK RSA", "ca") +
                         issue("vak_cert", "vak", "/CN=Test VAK/UID=" + std::string(kVakUidPrefix) + ":" + huid.out, "ca") +
                         issue("vak_ee_cert", "vak", "/CN=Test VAK end entity", "end_entity") + "true";
    Shell made = shell(script);
    // This runs while a static is being initialised, where no test could report the failure, so
    // the process stops.
    if (huid.status != 0 || made.status != 0) {
        fprintf(stderr, "test PKI could not be made\n");
        abort();
    }
    auto file = [&](const char* name) { return read_file(pki.dir + "/" + name); };
    pki.root = file("root_cert.der");
    pki.tak_ec = file("tak_ec_cert.der");
    pki.tak_rsa = file("tak_rsa_cert.der");
    pki.vak = file("vak_cert.der");
    // Issued for the same key as pki.vak; what sets it apart is its subject and that it is no CA.
    pki.vak_not_ca = file("vak_ee_cert.der");
    pki.tak_ec_key = file("tak_ec.der");
    pki.tak_rsa_key = file("tak_rsa.der");
    pki.vak_key = file("vak.der");
    pki.ec_key = file("ec.der");
    pki.rsa_key = file("rsa.der");
    pki.caller_key = file("caller.der");
    pki.ed25519_key = file("ed25519.der");
    return pki;
}

// Leaves null behind, so the former owner's destructor no longer holds the set that was handed
// over.
km_stack* take(km_stack** set) {
    km_stack* s = *set;
    *set = nullptr;
    return s;
}

}  // namespace

// The function-local static makes the PKI on the first call and keeps it until the process ends.
const TestPki& test_pki() {
    static const TestPki pki = make_pki();
    return pki;
}

std::string pki_path(const std::string& name) { return test_pki().dir + "/" + name; }

void write_file(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Shell shell(const std::string& command) {
    Asn1Parse run = run_command(command);
    return {run.status, run.text};
}

Shell openssl_verify(const Bytes& leaf, const std::vector<Bytes>& intermediates) {
    const std::string dir = test_pki().dir;
    write_file(dir + "/leaf.der", leaf);
    // The ": >" empties chain.pem, which the loop then appends to; without it the intermediates of
    // an earlier call would still be there.
    std::string cmd = "cd " + dir + " && openssl x509 -inform DER -in leaf.der -out leaf.pem && : > chain.pem";
    for (size_t i = 0; i < intermediates.size(); i++) {
        std::string name = "inter" + std::to_string(i);
        write_file(dir + "/" + name + ".der", intermediates[i]);
        cmd += " && openssl x509 -inform DER -in " + name + ".der >> chain.pem";
    }
    // The intermediates are passed as untrusted, so the chain has to end at the test root. Error
    // text is merged into the output for the caller to inspect.
    cmd += " && openssl verify -CAfile root.pem -untrusted chain.pem leaf.pem 2>&1";
    return shell(cmd);
}

Shell asn1parse_extension(const Bytes& cert, const std::string& oid) {
    const std::string path = test_pki().dir + "/parsed.der";
    write_file(path, cert);
    Shell all = shell("openssl asn1parse -inform DER -in " + path);
    // The OID must be written the way openssl prints it, and the first match counts, also when it
    // is just the beginning of a longer OID. An absent extension gives status 1 and no text.
    size_t at = all.out.find(":" + oid);
    if (at == std::string::npos) return {1, ""};
    // The OCTET STRING with the value follows the OID (a BOOLEAN may stand between them).
    size_t line = all.out.find("OCTET STRING", at);
    size_t start = all.out.rfind('\n', line);
    // Each line of the dump begins with its offset, such as "270:d=5". stoi skips leading blanks
    // and stops at the colon, giving 270.
    int offset = std::stoi(all.out.substr(start + 1));
    return shell("openssl asn1parse -inform DER -in " + path + " -strparse " + std::to_string(offset) + " 2>&1");
}

// Each attribute is appended as an RDN of its own, in the order given. The length -1 means the
// value is read up to its first zero byte.
Bytes der_name(const std::vector<std::pair<std::string, std::string>>& attributes) {
    X509_NAME* name = X509_NAME_new();
    for (const auto& [field, value] : attributes) {
        X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
    }
    unsigned char* der = nullptr;
    int len = i2d_X509_NAME(name, &der);
    Bytes out = len > 0 ? Bytes(der, der + len) : Bytes{};
    OPENSSL_free(der);
    X509_NAME_free(name);
    return out;
}

ParamSet::ParamSet() : set_(km_sk_new_null()) {}
ParamSet::~ParamSet() { km_param_set_free(set_); }

// The setters pass km_add_tag no more than an address for the value, so the caller has to pick the
// one that fits the tag's type.
ParamSet& ParamSet::bytes(uint32_t tag, const Bytes& value) {
    km_blob b = {value.data(), value.size()};
    km_add_tag(set_, tag, &b, 0);
    return *this;
}
ParamSet& ParamSet::text(uint32_t tag, const std::string& value) {
    return bytes(tag, Bytes(value.begin(), value.end()));
}
ParamSet& ParamSet::u32(uint32_t tag, uint32_t value) {
    km_add_tag(set_, tag, &value, 0);
    return *this;
}
ParamSet& ParamSet::u64(uint32_t tag, uint64_t value) {
    km_add_tag(set_, tag, &value, 0);
    return *this;
}
ParamSet& ParamSet::flag(uint32_t tag) {
    uint8_t yes = 1;
    km_add_tag(set_, tag, &yes, 0);
    return *this;
}
// After this the object holds no set, so it is the last call to make on it.
km_stack* ParamSet::release() { return take(&set_); }

void KmAttestDevice::SetUp() {
    KmDevice::SetUp();
    test_pki();
    ASSERT_EQ(configure(), 0);
}

// Packs a key without going through a command. The request takes over chars and frees it at the
// end, so the caller must not use it again. Any failure gives an empty blob.
Bytes key_blob(const Bytes& private_der, km_stack* chars, uint32_t origin) {
    KM_INDATA* in = new_request(2);
    in->par = chars;
    KM_OUTDATA* out = KM_OUTDATA_new();
    km_asn1_string* material = km_set_ASN1_OCTET_STRING(private_der.data(), private_der.size());
    Bytes blob;
    if (km_pack_key_data(in, out, origin, material) == 0 && out->bin1) {
        blob.assign(out->bin1->data, out->bin1->data + out->bin1->length);
    }
    km_asn1_string_free(material);
    KM_OUTDATA_free(out);
    KM_INDATA_free(in);
    return blob;
}

Bytes attestation_key_blob(const Bytes& plain) {
    km_asn1_string* der = nullptr;
    if (serialize_attestation_key_blob(&der, plain.data(), plain.size(), 0) != 0) return {};
    Bytes out(der->data, der->data + der->length);
    km_asn1_string_free(der);
    return out;
}

Bytes device_ids_record(const std::vector<std::pair<uint32_t, Bytes>>& ids) {
    uint8_t key[32];
    tz_get_key_ex(key, TZ_KEY_DEVICE_ID_HMAC, nullptr, 0);
    ParamSet id_par, enc_par;
    // The outer loop sets the order, so the record follows the stored order however ids is
    // arranged. An ID whose tag is not in that order is left out.
    for (uint32_t tag : km_stored_id_order) {
        for (const auto& [stored, value] : ids) {
            if (stored != tag) continue;
            Bytes mac(32);
            swd_hmac_device_id(key, value.data(), value.size(), mac.data());
            // Each ID goes in twice under the same tag: its HMAC into one set and its wrapped
            // value into the other.
            id_par.bytes(tag, mac);
            enc_par.bytes(tag, attestation_key_blob(value));
        }
    }
    uint8_t mac[32];
    // Has to come before release(), which empties id_par. The record's MAC is computed from the
    // set of HMACs; the wrapped values are not passed to it.
    swd_hmac_device_ids_record(key, id_par.get(), mac);
    KM_DEVICE_IDS* rec = KM_DEVICE_IDS_new();
    // The new record already has a version, which is freed before it is replaced.
    km_asn1_string_free(rec->ver);
    rec->ver = km_set_ASN1_INTEGER(KM_DEVICE_IDS_VERSION);
    km_asn1_string_set(rec->hmac, mac, sizeof(mac));
    rec->id_par = id_par.release();
    rec->enc_par = enc_par.release();
    Bytes out = encode(&KM_DEVICE_IDS_type, rec);
    KM_DEVICE_IDS_free(rec);
    return out;
}

// Private keys go in wrapped, certificates as plain DER. The VAK certificate is the one that may
// issue; a test that needs vak_not_ca has to build its own set.
void add_factory_credentials(ParamSet& par) {
    const TestPki& pki = test_pki();
    par.bytes(KM_TAG_TAK_EC_KEY_BLOB, attestation_key_blob(pki.tak_ec_key))
        .bytes(KM_TAG_TAK_RSA_KEY_BLOB, attestation_key_blob(pki.tak_rsa_key))
        .bytes(KM_TAG_VAK_KEY_BLOB, attestation_key_blob(pki.vak_key))
        .bytes(KM_TAG_TAK_EC_CERT, pki.tak_ec)
        .bytes(KM_TAG_TAK_RSA_CERT, pki.tak_rsa)
        .bytes(KM_TAG_VAK_CERT, pki.vak)
        .bytes(KM_TAG_VAK_ISSUER_CERT, pki.root);
}

}  // namespace kmtest

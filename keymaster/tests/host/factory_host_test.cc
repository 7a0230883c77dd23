// Factory provisioning as the factory runs it: the installed keymaster and ORMSEAL#PROV in one
// tee-host process, the provisioning-server peer of the rootkey tests on the far side, and every
// signature and certificate checked with the openssl command line.
#include <tee_client_api.h>

#include <gtest/gtest.h>
#include <muraven/device.h>
#include <muraven/runtime.h>
#include <platform/temp_folder.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "attestation/km_attest_cert.h"
#include "params/km_params.h"
#include "params/km_tag_values.h"
#include "provisioning/km_factory_peers.h"
#include "tee/tz_secure_object.h"
#include "tests/support/attest_fixture.h"
#include "tests/support/keybox_fixture.h"
#include "tests/support/km_requests.h"

// Drives factory provisioning end to end against a spawned tee-host. The fixture starts the
// process, opens one session to the keymaster and one to the provisioning application, and
// configures the keymaster before a test body runs. Tests build a request, send it through km() or
// prov(), and hand the returned containers, tokens and certificates to openssl through files in a
// temporary folder. The two sealed-path tests also pass data through a Python peer that plays the
// server.
extern char** environ;

namespace {

using kmtest::Bytes;

const TEEC_UUID kKeymaster = {0, 0, 0, {0, 0, 'K', 'E', 'Y', 'M', 'S', 'T'}};
const TEEC_UUID kProvisioning = {0, 0, 0, {0, 0, 'P', 'R', 'V', 'T', 'E', 'E'}};
const TEE_UUID kOtherApp = {0x1234, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
// The UUID of kKeymaster as 16 flat bytes, the form in which tz_wrap_object takes its target: ten
// zero bytes, then the six letters.
const Bytes kKeymasterId = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'K', 'E', 'Y', 'M', 'S', 'T'};
constexpr uint32_t kVakBlob = 0x900013FF, kVakToken = 0x900013FC;
constexpr uint32_t kRsaBlob = 0x900013FD, kRsaToken = 0x900013FA, kEcBlob = 0x900013FE, kEcToken = 0x900013FB;
constexpr size_t kOutSize = 8 + 102400;

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes bytes_of(const km_asn1_string* s) { return s ? Bytes(s->data, s->data + s->length) : Bytes{}; }
Bytes param_bytes(const km_stack* set, uint32_t tag) { return bytes_of(km_get_km_param_value(set, tag, 0)); }

// The entries of a TLV container that fills `bytes` exactly.
std::optional<std::vector<std::pair<uint8_t, Bytes>>> tlv_entries(const Bytes& bytes) {
    // The count covers only what follows the 3-byte header, so FE 08 00 must be followed by
    // exactly 8 bytes, 11 in total. Missing or trailing bytes both give nullopt.
    if (bytes.size() < 3 || bytes[0] != 0xFE || bytes.size() != 3u + (bytes[1] | bytes[2] << 8)) return std::nullopt;
    std::vector<std::pair<uint8_t, Bytes>> entries;
    for (size_t at = 3; at < bytes.size();) {
        // With fewer than 3 bytes left there is no whole entry header to read; n then takes the
        // full size, which makes the bounds check below fail.
        size_t n = at + 3 <= bytes.size() ? (bytes[at + 1] | bytes[at + 2] << 8) : bytes.size();
        if (at + 3 + n > bytes.size()) return std::nullopt;
        entries.emplace_back(bytes[at], Bytes(bytes.begin() + static_cast<long>(at + 3),
                                              bytes.begin() + static_cast<long>(at + 3 + n)));
        at += 3 + n;
    }
    return entries;
}

// Keeps the order of the entries, so comparing the result with a list checks their sequence as
// well as their presence.
std::vector<uint8_t> tags_of(const std::vector<std::pair<uint8_t, Bytes>>& entries) {
    std::vector<uint8_t> tags;
    for (const auto& e : entries) tags.push_back(e.first);
    return tags;
}

KM_PARAM* bytes_param(uint32_t tag, const Bytes& value) {
    return kmtest::param(tag, nullptr, km_set_ASN1_OCTET_STRING(value.data(), value.size()));
}
// Takes 64 bits because the certificate validity used below, 253402300799000, does not fit in 32.
KM_PARAM* number_param(uint32_t tag, uint64_t value) { return kmtest::param(tag, km_set_ASN1_INTEGER_u64(value), nullptr); }

class KmFactoryHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.ok());
        // tee-host and this process are one device: what this process seals in another
        // application's name opens in tee-host.
        muraven::device::set_root_key(std::vector<uint8_t>(32, 0x77));
        const std::string socket = dir_ + "/tee.sock";
        // The 64 hex digits '7' spell the same 32 bytes of 0x77 that this process has just set as
        // its own root key; if the two differed, objects sealed here would not open there.
        std::vector<std::string> args = {TEE_HOST_PATH, "--socket", socket, "--ta-dir", KEYMASTER_TA_DIR,
                                         "--root-key", std::string(64, '7')};
        // argv points into the strings of args, so args must not change or go away before the
        // spawn. The null pointer ends the list.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&pid_, TEE_HOST_PATH, nullptr, nullptr, argv.data(), environ), 0);
        // The socket appears once the process is up. This waits at most 500 × 10 ms, about 5
        // seconds, and then leaves it to the connection check below to report a host that never
        // started.
        for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(TEEC_InitializeContext(socket.c_str(), &context_), TEEC_SUCCESS);
        ASSERT_EQ(TEEC_OpenSession(&context_, &keymaster_, &kKeymaster, TEEC_LOGIN_PUBLIC, nullptr, nullptr, nullptr),
                  TEEC_SUCCESS);
        ASSERT_EQ(TEEC_OpenSession(&context_, &prov_, &kProvisioning, TEEC_LOGIN_PUBLIC, nullptr, nullptr, nullptr),
                  TEEC_SUCCESS);
        // Command 15 has to come first: until the keymaster is configured it answers key commands,
        // such as the generate request used below, with -64.
        KM_INDATA* configure = kmtest::new_request(15);
        configure->bin0 = km_set_ASN1_OCTET_STRING(text_bytes("user").data(), 4);
        configure->par = km_sk_new_null();
        const uint32_t versions[][2] = {{0x30000325, 130000}, {0x30000326, 202305}, {0x30000332, 20230506}};
        for (const auto& v : versions) kmtest::add_param(configure, kmtest::param(v[0], kmtest::integer(v[1]), nullptr));
        KM_OUTDATA* out = nullptr;
        ASSERT_EQ(km(configure, &out), 0);
        KM_OUTDATA_free(out);
    }
    void TearDown() override {
        // pid_ is still -1 when setup stopped before the spawn, and kill with -1 would signal
        // every process this user may signal. Sessions are closed while the host still runs, and
        // waitpid reaps it so that no zombie remains.
        if (pid_ > 0) {
            TEEC_CloseSession(&keymaster_);
            TEEC_CloseSession(&prov_);
            TEEC_FinalizeContext(&context_);
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }

    // One keymaster request; its error and the response (owned by the caller).
    int32_t km(KM_INDATA* in, KM_OUTDATA** out) {
        Bytes input = kmtest::frame(kmtest::encode_request(in));
        // The 0xCC fill does not parse as a response, so a call that writes nothing gives a null
        // *out and not an empty success.
        Bytes output(kOutSize, 0xCC);
        TEEC_Operation op{};
        op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE);
        op.params[0].tmpref = {input.data(), input.size()};
        op.params[1].tmpref = {output.data(), output.size()};
        EXPECT_EQ(TEEC_InvokeCommand(&keymaster_, 0, &op, nullptr), TEEC_SUCCESS);
        *out = kmtest::response_of(output);
        // -99999 stands for "no response at all", so that the caller's comparison fails on it
        // before the null *out is used.
        return *out ? kmtest::err_of(*out) : -99999;
    }

    // One ORMSEAL#PROV command with one element; the answer payload, the code in `result`.
    Bytes prov(uint32_t id, uint8_t tag, const Bytes& element, int32_t* result) {
        // One buffer carries the command and its answer: a little-endian id, a little-endian
        // payload length, then up to 32760 bytes of payload.
        Bytes buffer(8 + 32760, 0);
        // The 6 extra bytes are the container header and the entry header, 3 each. An element of
        // 100 bytes gives an entry count of 103 and a payload of 106, and starts at offset 8 + 6 =
        // 14.
        const uint32_t payload = static_cast<uint32_t>(element.size() + 6);
        for (int i = 0; i < 4; ++i) {
            buffer[i] = static_cast<uint8_t>(id >> (8 * i));
            buffer[4 + i] = static_cast<uint8_t>(payload >> (8 * i));
        }
        const uint16_t entries = static_cast<uint16_t>(element.size() + 3);
        const Bytes head = {0xFE, static_cast<uint8_t>(entries), static_cast<uint8_t>(entries >> 8), tag,
                            static_cast<uint8_t>(element.size()), static_cast<uint8_t>(element.size() >> 8)};
        std::copy(head.begin(), head.end(), buffer.begin() + 8);
        std::copy(element.begin(), element.end(), buffer.begin() + 14);
        TEEC_Operation op{};
        op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INOUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
        op.params[0].tmpref = {buffer.data(), buffer.size()};
        *result = static_cast<int32_t>(TEEC_InvokeCommand(&prov_, 0, &op, nullptr));
        if (*result != 0) return {};
        // The application has overwritten the request in place, so the length word now describes
        // the answer. It is read only after a zero result.
        uint32_t length = buffer[4] | buffer[5] << 8 | buffer[6] << 16 | static_cast<uint32_t>(buffer[7]) << 24;
        return Bytes(buffer.begin() + 8, buffer.begin() + 8 + length);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    void write(const std::string& name, const Bytes& data) const { kmtest::write_file(path(name), data); }
    Bytes read(const std::string& name) const {
        std::ifstream f(path(name), std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    // Runs inside the temporary folder, so bare names such as blob.bin reach the files made by
    // write(). The redirect belongs to the last command of an && chain; only that one has its
    // error text captured.
    kmtest::Shell sh(const std::string& command) const { return kmtest::shell("cd " + dir_ + " && " + command + " 2>&1"); }

    // `openssl dgst -sha256 -verify` of a signature over `data` with a public key in PEM.
    bool openssl_verifies(const std::string& pub_pem, const Bytes& data, const Bytes& sig) {
        // The file names are fixed and each call overwrites them, so calls must not overlap.
        write("data.bin", data);
        write("sig.bin", sig);
        kmtest::Shell v = sh("openssl dgst -sha256 -verify " + pub_pem + " -signature sig.bin data.bin");
        return v.status == 0 && v.out.find("Verified OK") != std::string::npos;
    }
    // A validation token: SHA-256 of the blob as openssl computes it, then a signature over the blob.
    void expect_token(const Bytes& token, const Bytes& blob, const std::string& pub_pem) {
        // The token must hold the 32-byte digest and at least one byte of signature. This also
        // keeps the iterators below in range; it ends only this helper, not the calling test.
        ASSERT_GT(token.size(), 32u);
        write("blob.bin", blob);
        kmtest::Shell digest = sh("openssl dgst -sha256 -binary blob.bin");
        EXPECT_EQ(Bytes(token.begin(), token.begin() + 32), text_bytes(digest.out));
        EXPECT_TRUE(openssl_verifies(pub_pem, blob, Bytes(token.begin() + 32, token.end())));
    }

    // int0 chooses the plain (0) or the sealed (1) form of the answer. long0 of 1 asks for an
    // attachment, and bin2 then has to be an object sealed for the keymaster; with long0 of 0 the
    // filler in bin2 is accepted.
    static KM_INDATA* vak_request(uint32_t int0, uint32_t long0, const Bytes& bin0, const Bytes& bin2 = Bytes(8, 0xB2)) {
        KM_INDATA* in = kmtest::new_request(17);
        in->int0 = kmtest::integer(int0);
        in->long0 = kmtest::integer(long0);
        in->bin0 = km_set_ASN1_OCTET_STRING(bin0.data(), bin0.size());
        in->bin1 = km_set_ASN1_OCTET_STRING(text_bytes("factory-19").data(), 10);
        in->bin2 = km_set_ASN1_OCTET_STRING(bin2.data(), bin2.size());
        in->key = km_set_ASN1_OCTET_STRING(text_bytes("factory-28").data(), 10);
        return in;
    }

    // A plain VAK signing request checked with openssl; its public key (SPKI DER).
    Bytes check_vak_request(const Bytes& csr, const km_stack* par, size_t outer_entries = 2) {
        auto outer = tlv_entries(csr);
        EXPECT_TRUE(outer && outer->size() == outer_entries);
        if (!outer || outer->size() < 2) return {};
        EXPECT_EQ((*outer)[0].first, 8);
        EXPECT_EQ((*outer)[1].first, 25);
        auto inner = tlv_entries((*outer)[0].second);
        EXPECT_TRUE(inner.has_value());
        if (!inner) return {};
        EXPECT_EQ(tags_of(*inner), (std::vector<uint8_t>{18, 27, 19, 28}));
        const Bytes spki = (*inner)[1].second;
        // 120 bytes is the DER size for an uncompressed P-384 point: 97 bytes of point, 3 of bit
        // string header, 18 of algorithm identifier and 2 of outer header.
        EXPECT_EQ(spki.size(), 120u);
        write("vak.der", spki);
        // The PEM copy is what the signature checks below read; the text output is there to show
        // the curve name.
        kmtest::Shell pub = sh("openssl pkey -pubin -inform DER -in vak.der -out vak.pem && openssl pkey -pubin -in "
                               "vak.pem -noout -text");
        EXPECT_EQ(pub.status, 0) << pub.out;
        EXPECT_NE(pub.out.find("P-384"), std::string::npos) << pub.out;
        // The signed bytes are the whole value of tag 8, including the inner container's own
        // 3-byte header but not the outer entry's tag and length.
        EXPECT_TRUE(openssl_verifies("vak.pem", (*outer)[0].second, (*outer)[1].second)) << "tag 25";
        // The token returned beside the key blob is checked with the key from the request, which
        // ties the stored blob to the public key sent out.
        expect_token(param_bytes(par, kVakToken), param_bytes(par, kVakBlob), "vak.pem");
        return spki;
    }

    platform::TempFolder folder_{"km-factory-host"};
    // Initialized from folder_, so it has to stay declared after it.
    const std::string dir_ = folder_.path();
    pid_t pid_ = -1;
    TEEC_Context context_{};
    TEEC_Session keymaster_{};
    TEEC_Session prov_{};
};

TEST_F(KmFactoryHost, VakRequest) {
    Bytes keys[2];
    for (Bytes& key : keys) {
        KM_OUTDATA* out = nullptr;
        ASSERT_EQ(km(vak_request(0, 0, text_bytes("factory-18")), &out), 0);
        key = check_vak_request(bytes_of(out->bin0), out->par);
        KM_OUTDATA_free(out);
    }
    // Identical inputs must still give two different public keys: each request makes a new key.
    EXPECT_NE(keys[0], keys[1]);

    const Bytes content = text_bytes("attached");
    const uint8_t* s = km_vak_attachment_source_uuid();
    // The source UUID comes as 16 bytes with the most significant first, while TEE_UUID has
    // integer fields, so the first 8 bytes are assembled by shifting.
    const TEE_UUID source = {static_cast<uint32_t>(s[0]) << 24 | s[1] << 16 | s[2] << 8 | s[3],
                             static_cast<uint16_t>(s[4] << 8 | s[5]),
                             static_cast<uint16_t>(s[6] << 8 | s[7]),
                             {s[8], s[9], s[10], s[11], s[12], s[13], s[14], s[15]}};
    // Seals the content for the keymaster while acting as `creator`, for as long as `as` is in
    // scope. The wrapped object is allocated by the call and freed here after copying.
    auto sealed_by = [&](const TEE_UUID& creator) {
        muraven::AsApp as(creator);
        km_blob in = {content.data(), content.size()};
        km_blob target = {kKeymasterId.data(), kKeymasterId.size()};
        km_bytes object = {nullptr, 0};
        EXPECT_EQ(tz_wrap_object(&in, &object, &target), 0);
        Bytes sealed(object.data, object.data + object.len);
        free(object.data);
        return sealed;
    };
    KM_OUTDATA* out = nullptr;
    ASSERT_EQ(km(vak_request(0, 1, text_bytes("factory-18"), sealed_by(source)), &out), 0);
    check_vak_request(bytes_of(out->bin0), out->par, 3);
    // The attachment comes out unsealed: entry 30 holds the plain content, not the object that was
    // passed in.
    EXPECT_EQ(tlv_entries(bytes_of(out->bin0))->at(2), (std::pair<uint8_t, Bytes>{30, content}));
    KM_OUTDATA_free(out);

    // Refusals keep the blob and the token already added.
    const struct {
        const char* name;
        KM_INDATA* request;
    } refused[] = {{"attachment from another application", vak_request(0, 1, text_bytes("x"), sealed_by(kOtherApp))},
                   {"bin0 of 2045 bytes", vak_request(0, 0, Bytes(2045, 0x18))}};
    for (const auto& r : refused) {
        // Covers a wrong creator and an oversized value; 2045 bytes is also a length that kmTlvAdd
        // refuses. Both end in -1000 with no request in bin0.
        ASSERT_EQ(km(r.request, &out), -1000) << r.name;
        EXPECT_EQ(km_sk_num(out->par), 2) << r.name;
        EXPECT_EQ(km_get_tag(out->par, kVakBlob, 0, nullptr) + km_get_tag(out->par, kVakToken, 0, nullptr), 2);
        EXPECT_EQ(out->bin0, nullptr);
        KM_OUTDATA_free(out);
    }
}

#if FACTORY_PEER_KEYS_ARE_TEST
// Follows the sealed form all the way: the keymaster's output goes through provisioning command
// 0xA804, the peer opens the result with the server's test private key, and what it finds must
// pass the same checks as a plain request.
TEST_F(KmFactoryHost, SealedVakRequestReachesTheServer) {
    KM_OUTDATA* out = nullptr;
    ASSERT_EQ(km(vak_request(1, 0, text_bytes("factory-18")), &out), 0);
    const Bytes sealed = bytes_of(out->bin0);
    EXPECT_LT(sealed.size(), 2560u);
    int32_t result = 0;
    Bytes encrypted = prov(0xA804, 21, sealed, &result);
    ASSERT_EQ(result, 0);
    write("encrypted", encrypted);
    kmtest::Shell peer = sh(std::string("python3 ") + ROOTKEY_PROV_PEER + " open-csr " + ROOTKEY_SERVER_TEST_PRIVATE_KEY +
                            " encrypted opened");
    ASSERT_EQ(peer.status, 0) << peer.out;
    // The blob and token are in the keymaster's response, not in what the server opened, so `out`
    // has to live until this check is done.
    check_vak_request(read("opened"), out->par);
    KM_OUTDATA_free(out);
}

TEST_F(KmFactoryHost, KeyboxFromTheServerInstalls) {
    // One RSA certificate and three EC certificates; the parameter counts below depend on these
    // numbers.
    const std::string xml = kmtest::keybox_xml(kmtest::test_keybox_parts(1, 3));
    write("keybox.xml", text_bytes(xml));
    kmtest::Shell peer = sh(std::string("python3 ") + ROOTKEY_PROV_PEER +
                            " tak-blob keybox_current 00112233445566778899aabbccddeeff keybox.xml tak.bin");
    ASSERT_EQ(peer.status, 0) << peer.out;
    int32_t result = 0;
    // The peer's blob is input for the provisioning application, which turns it into the sealed
    // keybox that the keymaster accepts with int0 of 1.
    const Bytes sealed = prov(0xA702, 15, read("tak.bin"), &result);
    ASSERT_EQ(result, 0);
    // The public halves of the test keys in the keybox; the tokens must verify with them, which
    // shows that the keys given were the ones installed.
    ASSERT_EQ(sh("openssl pkey -in " + kmtest::pki_path("tak_rsa.key") + " -pubout -out rsa.pem && openssl pkey -in " +
                 kmtest::pki_path("tak_ec.key") + " -pubout -out ec.pem")
                  .status,
              0);

    struct {
        const char* name;
        uint32_t int0;
        Bytes bin0;
    } forms[] = {{"sealed by ORMSEAL#PROV", 1, sealed}, {"plain", 0, text_bytes(xml)}};
    // Both ways of delivering the same keybox must give the same parameters and a usable
    // attestation key.
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        KM_INDATA* in = kmtest::new_request(18);
        in->int0 = kmtest::integer(form.int0);
        in->bin0 = km_set_ASN1_OCTET_STRING(form.bin0.data(), form.bin0.size());
        KM_OUTDATA* out = nullptr;
        ASSERT_EQ(km(in, &out), 0);
        // Two blobs, two tokens, one RSA certificate and three EC certificates make 8.
        EXPECT_EQ(km_sk_num(out->par), 8);
        expect_token(param_bytes(out->par, kRsaToken), param_bytes(out->par, kRsaBlob), "rsa.pem");
        expect_token(param_bytes(out->par, kEcToken), param_bytes(out->par, kEcBlob), "ec.pem");
        EXPECT_EQ(param_bytes(out->par, KM_TAG_TAK_RSA_CERT), kmtest::test_rsa_chain_der(1)[0]);
        // Chain certificates take consecutive tags, so an empty next tag shows that the RSA chain
        // ends after one.
        EXPECT_EQ(km_get_tag(out->par, KM_TAG_TAK_RSA_CERT + 1, 0, nullptr), 0);
        const std::vector<Bytes> ec_chain = kmtest::test_ec_chain_der(3);
        for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(param_bytes(out->par, KM_TAG_TAK_EC_CERT + i), ec_chain[i]);

        // An EC key of this device attested with the installed TAK: the chain verifies to the root.
        KM_INDATA* gen = kmtest::new_request(2);
        gen->par = km_sk_new_null();
        for (KM_PARAM* p : {number_param(KM_TAG_ALGORITHM, KM_ALGORITHM_EC), number_param(KM_TAG_KEY_SIZE, 256),
                            number_param(KM_TAG_EC_CURVE, 1), number_param(KM_TAG_PURPOSE, 2),
                            number_param(KM_TAG_DIGEST, 4), number_param(KM_TAG_NO_AUTH_REQUIRED, 1),
                            number_param(KM_TAG_CERTIFICATE_NOT_BEFORE, 0),
                            number_param(KM_TAG_CERTIFICATE_NOT_AFTER, 253402300799000ull)})
            kmtest::add_param(gen, p);
        KM_OUTDATA* key = nullptr;
        ASSERT_EQ(km(gen, &key), 0);
        KM_INDATA* attest = kmtest::new_request(14);
        // bin1 is the new key's blob. It is duplicated because the response that owns it is freed
        // on the next line.
        attest->key = km_asn1_string_dup(key->bin1);
        KM_OUTDATA_free(key);
        // The attest request gets its own copy of all the parameters the installation returned,
        // blobs and certificates included, while `out` keeps the originals until the end of the
        // pass.
        attest->par = km_dup_params(out->par);
        kmtest::add_param(attest, bytes_param(KM_TAG_ATTESTATION_CHALLENGE, Bytes(16, 0xC5)));
        kmtest::add_param(attest, bytes_param(KM_TAG_ATTESTATION_APPLICATION_ID, text_bytes("com.t")));
        KM_OUTDATA* cert = nullptr;
        ASSERT_EQ(km(attest, &cert), 0);
        // ec_chain[0], the certificate returned under the first EC tag, is the one handed to
        // openssl for checking the new certificate.
        kmtest::Shell verify = kmtest::openssl_verify(bytes_of(cert->bin0), {ec_chain[0]});
        EXPECT_EQ(verify.status, 0) << verify.out;
        KM_OUTDATA_free(cert);
        KM_OUTDATA_free(out);
    }
}
#endif

}  // namespace

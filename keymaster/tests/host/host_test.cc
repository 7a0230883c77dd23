// The keymaster application as the normal world reaches it: libteec to a tee-host process that
// loads the installed application by UUID.
#include <tee_client_api.h>

#include <gtest/gtest.h>
#include <platform/temp_folder.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <teeq_ext.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "km_errors.h"
#include "params/km_tag_values.h"
#include "params/km_params.h"
#include "der/km_asn1_util.h"
#include "tee/tavo_client.h"
#include "tests/support/km_requests.h"

extern char** environ;

namespace {

using kmtest::Bytes;
using kmtest::encode_request;
using kmtest::servable;

constexpr size_t kOutSize = 8 + 102400;
// 00000000-0000-0000-0000-4b45594d5354
const TEEC_UUID kKeymaster = {0, 0, 0, {0, 0, 'K', 'E', 'Y', 'M', 'S', 'T'}};

// The device root key of the test devices: given, so that no device folder is made for it.
const std::string kRootKey(64, '7');

// One device's TEE as a process, with a session open to the keymaster. `extra` are further
// tee-host options (what its integrity-check stand-in reports, its flags).
struct TeeHost {
    std::string socket;
    pid_t pid = -1;
    TEEC_Context context{};
    TEEC_Session session{};

    void start(const std::string& path, const std::vector<std::string>& extra = {}) {
        socket = path;
        std::vector<std::string> args = {TEE_HOST_PATH, "--socket", socket, "--ta-dir", KEYMASTER_TA_DIR,
                                         "--root-key", kRootKey};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&pid, TEE_HOST_PATH, nullptr, nullptr, argv.data(), environ), 0);
        for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(TEEC_InitializeContext(socket.c_str(), &context), TEEC_SUCCESS);
        ASSERT_EQ(TEEC_OpenSession(&context, &session, &kKeymaster, TEEC_LOGIN_PUBLIC, nullptr, nullptr, nullptr),
                  TEEC_SUCCESS);
    }
    void stop() {
        if (pid < 0) return;
        TEEC_CloseSession(&session);
        TEEC_FinalizeContext(&context);
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }
    TEEC_Result invoke(Bytes& input, Bytes& output, uint32_t types) {
        TEEC_Operation op{};
        op.paramTypes = types;
        op.params[0].tmpref = {input.data(), input.size()};
        op.params[1].tmpref = {output.data(), output.size()};
        return TEEC_InvokeCommand(&session, 0, &op, nullptr);
    }
};

class KmHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.ok());
        host_.start(dir_ + "/tee.sock");
        context_ = host_.context;
    }
    void TearDown() override {
        host_.stop();
    }

    TEEC_Result invoke(Bytes& input, Bytes& output, uint32_t types) { return host_.invoke(input, output, types); }

    Bytes call(const Bytes& input_buffer) { return call_on(host_, input_buffer); }

public:
    Bytes call_on(TeeHost& host, const Bytes& input_buffer) {
        Bytes input = input_buffer;
        Bytes output(kOutSize, 0xCC);
        EXPECT_EQ(host.invoke(input, output, kTypes), TEEC_SUCCESS);
        return output;
    }

protected:
    static constexpr uint32_t kTypes =
        TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE);

    platform::TempFolder folder_{"km-host-test"};
    const std::string dir_ = folder_.path();
    TeeHost host_;
    TEEC_Context context_{};
};

// Command 15 with the usual versions (another OS patch level when given), framed.
Bytes configure_request(uint32_t os_patchlevel = 202305);

Bytes with_length_word(Bytes framed, uint64_t length) {
    for (int i = 0; i < 8; i++) framed[i] = static_cast<uint8_t>(length >> (8 * i));
    return framed;
}

TEST_F(KmHost, DispatcherCaseTable) {
    struct {
        const char* name;
        std::function<Bytes()> input;
        int32_t err;
        uint32_t cmd;
    } cases[] = {
        {"102400-byte request is read (then gated)", [] { return kmtest::frame(kmtest::request_of_size(102400)); }, -64, 0},
        {"102401-byte length word is refused",
         [] { Bytes b = kmtest::frame(kmtest::request_of_size(102400)); b.push_back(0); return with_length_word(b, 102401); },
         -49, 0},
        {"key command before configure", [] { return kmtest::frame(encode_request(servable(2))); }, -64, 0},
        {"ungated command is served", [] { return kmtest::frame(encode_request(servable(35))); }, 0, 35},
        {"field that must be absent",
         [] { KM_INDATA* in = servable(2); in->int0 = kmtest::integer(1); return kmtest::frame(encode_request(in)); }, -32, 0},
        {"row's own presence error",
         [] { KM_INDATA* in = servable(10); km_asn1_string_free(in->bin0); in->bin0 = nullptr;
              return kmtest::frame(encode_request(in)); }, -21, 0},
        {"parameter too long",
         [] { KM_INDATA* in = servable(2); kmtest::add_param(in, kmtest::param(0x9000138E, nullptr, kmtest::octets(12289)));
              return kmtest::frame(encode_request(in)); }, -21, 0},
        {"check row without handler 33", [] { return kmtest::frame(encode_request(servable(33))); }, -38, 33},
        {"check row without handler 34", [] { return kmtest::frame(encode_request(servable(34))); }, -38, 34},
        {"handler without check row 42", [] { return kmtest::frame(encode_request(servable(42))); }, -38, 0},
        {"neither row nor handler", [] { return kmtest::frame(encode_request(servable(43))); }, -38, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kmtest::expect_response(call(c.input()), c.err, c.cmd);
    }
}

// (Whether the client's output copy is refreshed on a refusal is the transport's business; the
// in-process tests show the application writes nothing.)
TEST_F(KmHost, WrongParameterTypesAreRefused) {
    Bytes input = kmtest::frame(encode_request(servable(35)));
    Bytes output(kOutSize, 0xCC);
    for (uint32_t types : {TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_OUTPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE),
                           TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_INPUT, TEEC_NONE, TEEC_NONE),
                           TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_VALUE_INPUT, TEEC_NONE)}) {
        EXPECT_EQ(invoke(input, output, types), TEEC_ERROR_BAD_PARAMETERS) << std::hex << types;
        EXPECT_EQ(kmtest::response_of(output), nullptr);
    }
}

TEST_F(KmHost, RegisteredSharedMemoryCarriesRequestAndResponse) {
    Bytes request = kmtest::frame(encode_request(servable(35)));
    TEEC_SharedMemory in{}, out{};
    in.size = request.size();
    in.flags = TEEC_MEM_INPUT;
    out.size = kOutSize;
    out.flags = TEEC_MEM_OUTPUT;
    ASSERT_EQ(TEEC_AllocateSharedMemory(&context_, &in), TEEC_SUCCESS);
    ASSERT_EQ(TEEC_AllocateSharedMemory(&context_, &out), TEEC_SUCCESS);
    memcpy(in.buffer, request.data(), request.size());
    TEEC_Operation op{};
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_WHOLE, TEEC_MEMREF_WHOLE, TEEC_NONE, TEEC_NONE);
    op.params[0].memref.parent = &in;
    op.params[1].memref.parent = &out;
    EXPECT_EQ(TEEC_InvokeCommand(&host_.session, 0, &op, nullptr), TEEC_SUCCESS);
    auto* bytes = static_cast<uint8_t*>(out.buffer);
    kmtest::expect_response(Bytes(bytes, bytes + kOutSize), 0, 35);
    TEEC_ReleaseSharedMemory(&in);
    TEEC_ReleaseSharedMemory(&out);
}

// Configure reaches the integrity-check stand-in of the host's TEE and opens the gate.
TEST_F(KmHost, ConfigureOpensTheGate) {
    auto characteristics = [] {
        KM_INDATA* in = kmtest::new_request(3);
        in->key = kmtest::octets(10);
        in->par = km_sk_new_null();
        return kmtest::frame(encode_request(in));
    };
    kmtest::expect_response(call(characteristics()), -64, 0);
    kmtest::expect_response(call(configure_request()), 0, 15);
    kmtest::expect_response(call(characteristics()), -33, 3);
}

// Two devices negotiate the shared HMAC key: each hands the other's parameters and its own to
// its keymaster, and both answer the same sharing check.
TEST_F(KmHost, SharedHmacNegotiationBetweenTwoInstances) {
    TeeHost other;
    other.start(dir_ + "/other.sock");
    auto parameters = [&](TeeHost& host) {
        kmtest::expect_response(call_on(host, configure_request()), 0, 15);
        KM_OUTDATA* out = kmtest::response_of(call_on(host, kmtest::frame(encode_request(kmtest::new_request(26)))));
        Bytes p(out->bin0->data, out->bin0->data + out->bin0->length);
        p.insert(p.end(), out->bin1->data, out->bin1->data + out->bin1->length);
        KM_OUTDATA_free(out);
        return p;
    };
    Bytes mine = parameters(host_), theirs = parameters(other);
    EXPECT_NE(mine, theirs);
    auto check = [&](TeeHost& host) {
        KM_INDATA* in = kmtest::new_request(27);
        in->bin0 = km_set_ASN1_OCTET_STRING(mine.data(), mine.size());
        in->bin1 = km_set_ASN1_OCTET_STRING(theirs.data(), theirs.size());
        KM_OUTDATA* out = kmtest::response_of(call_on(host, kmtest::frame(encode_request(in))));
        EXPECT_EQ(kmtest::err_of(out), 0);
        Bytes c = out->bin0 ? Bytes(out->bin0->data, out->bin0->data + out->bin0->length) : Bytes{};
        KM_OUTDATA_free(out);
        return c;
    };
    Bytes a = check(host_), b = check(other);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a, b);
    other.stop();
}

// The installed application answers the factory's device identifiers before configure, and
// afterwards a signing request of a key it generated, which openssl verifies.
TEST_F(KmHost, DeviceIdentifiersAndSigningRequest) {
    KM_INDATA* ids = kmtest::new_request(40);
    ids->par = km_sk_new_null();
    kmtest::add_param(ids, kmtest::param(0x90001415, nullptr, km_set_ASN1_OCTET_STRING(
                                                                  reinterpret_cast<const uint8_t*>("SER-0042"), 8)));
    KM_OUTDATA* out = kmtest::response_of(call(kmtest::frame(encode_request(ids))));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(kmtest::err_of(out), 0);
    EXPECT_EQ(km_sk_num(out->par), 1);
    KM_OUTDATA_free(out);

    kmtest::expect_response(call(configure_request()), 0, 15);
    KM_INDATA* gen = kmtest::new_request(2);
    gen->par = km_sk_new_null();
    const uint32_t numbers[][2] = {{0x10000002, 3}, {0x30000003, 256}, {0x1000000A, 1}, {0x20000001, 2}, {0x20000005, 4}};
    for (const auto& n : numbers) kmtest::add_param(gen, kmtest::param(n[0], kmtest::integer(n[1]), nullptr));
    kmtest::add_param(gen, kmtest::param(0x700001F7, kmtest::integer(1), nullptr));
    // The self-signed certificate of a signing key needs its validity.
    kmtest::add_param(gen, kmtest::param(0x600003F0, km_set_ASN1_INTEGER_u64(0), nullptr));
    kmtest::add_param(gen, kmtest::param(0x600003F1, km_set_ASN1_INTEGER_u64(253402300799000ull), nullptr));
    out = kmtest::response_of(call(kmtest::frame(encode_request(gen))));
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(kmtest::err_of(out), 0);
    ASSERT_NE(out->bin1, nullptr);
    KM_INDATA* csr = kmtest::new_request(23);
    csr->key = km_asn1_string_dup(out->bin1);
    csr->par = km_sk_new_null();
    KM_OUTDATA_free(out);
    out = kmtest::response_of(call(kmtest::frame(encode_request(csr))));
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(kmtest::err_of(out), 0);
    ASSERT_NE(out->bin0, nullptr);
    const std::string path = dir_ + "/csr.der";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(out->bin0->data, 1, out->bin0->length, f);
    fclose(f);
    KM_OUTDATA_free(out);
    kmtest::Asn1Parse req = kmtest::run_command("openssl req -inform DER -in " + path + " -verify -noout -text 2>&1");
    EXPECT_EQ(req.status, 0) << req.text;
    EXPECT_NE(req.text.find("verify OK"), std::string::npos) << req.text;
    EXPECT_NE(req.text.find("CN = Android Keystore Key"), std::string::npos) << req.text;
}

// --- Requests of the security tests, run through libteec.

KM_PARAM* number(uint32_t tag, uint64_t value) {
    return kmtest::param(tag, km_set_ASN1_INTEGER_u64(value), nullptr);
}
KM_PARAM* bytes(uint32_t tag, const Bytes& value) {
    return kmtest::param(tag, nullptr, km_set_ASN1_OCTET_STRING(value.data(), value.size()));
}
Bytes bytes_of(const km_asn1_string* s) { return s ? Bytes(s->data, s->data + s->length) : Bytes{}; }

// Runs one request on `host`; its error, and the response when asked for (owned by the caller).
int32_t run_on(KmHost& test, TeeHost& host, KM_INDATA* in, KM_OUTDATA** out = nullptr) {
    KM_OUTDATA* response = kmtest::response_of(test.call_on(host, kmtest::frame(encode_request(in))));
    int32_t err = response ? kmtest::err_of(response) : -99999;
    if (out) *out = response;
    else KM_OUTDATA_free(response);
    return err;
}

// An EC P-256 key with validity for its self-signed certificate: a signing key, or an
// attestation key when `purpose` is 7.
Bytes generate_ec(KmHost& test, TeeHost& host, uint32_t purpose) {
    KM_INDATA* in = kmtest::new_request(2);
    in->par = km_sk_new_null();
    for (KM_PARAM* p : {number(KM_TAG_ALGORITHM, KM_ALGORITHM_EC), number(KM_TAG_KEY_SIZE, 256),
                        number(KM_TAG_EC_CURVE, 1), number(KM_TAG_PURPOSE, purpose), number(KM_TAG_DIGEST, 4),
                        number(KM_TAG_NO_AUTH_REQUIRED, 1), number(KM_TAG_CERTIFICATE_NOT_BEFORE, 0),
                        number(KM_TAG_CERTIFICATE_NOT_AFTER, 253402300799000ull)})
        kmtest::add_param(in, p);
    KM_OUTDATA* out = nullptr;
    EXPECT_EQ(run_on(test, host, in, &out), 0);
    Bytes blob = out ? bytes_of(out->bin1) : Bytes{};
    KM_OUTDATA_free(out);
    return blob;
}

// Command 16; the new blob, or none (the error in `err`).
Bytes upgrade(KmHost& test, TeeHost& host, const Bytes& blob, int32_t* err) {
    KM_INDATA* in = kmtest::new_request(16);
    in->key = km_set_ASN1_OCTET_STRING(blob.data(), blob.size());
    in->par = km_sk_new_null();
    KM_OUTDATA* out = nullptr;
    *err = run_on(test, host, in, &out);
    Bytes fresh = out ? bytes_of(out->bin1) : Bytes{};
    KM_OUTDATA_free(out);
    return fresh;
}

// Command 14 of `key`, signed by the caller's attestation key `signer`, with `extra` parameters
// of the client's choosing.
int32_t attest(KmHost& test, TeeHost& host, const Bytes& key, const Bytes& signer, std::vector<KM_PARAM*> extra = {}) {
    // The DER name "CN=Caller CA".
    const Bytes issuer = {0x30, 0x14, 0x31, 0x12, 0x30, 0x10, 0x06, 0x03, 0x55, 0x04, 0x03, 0x0c, 0x09,
                          'C',  'a',  'l',  'l',  'e',  'r',  ' ',  'C',  'A'};
    KM_INDATA* in = kmtest::new_request(14);
    in->key = km_set_ASN1_OCTET_STRING(key.data(), key.size());
    in->par = km_sk_new_null();
    for (KM_PARAM* p : {bytes(KM_TAG_ATTESTATION_CHALLENGE, Bytes(16, 0xC5)),
                        bytes(KM_TAG_ATTESTATION_APPLICATION_ID, {'c', 'o', 'm', '.', 't'}),
                        bytes(KM_TAG_ATTESTATION_KEY_BLOB, signer), bytes(KM_TAG_ATTESTATION_KEY_ISSUER_SUBJECT, issuer),
                        number(KM_TAG_CERTIFICATE_NOT_BEFORE, 1700000000000ull),
                        number(KM_TAG_CERTIFICATE_NOT_AFTER, 1800000000000ull)})
        kmtest::add_param(in, p);
    for (KM_PARAM* p : extra) kmtest::add_param(in, p);
    return run_on(test, host, in);
}

// A boot of a host device: what its integrity-check stand-in reports (a locked device with a
// verified boot, or an unlocked one with an unverified boot), and whether its TEE reports the
// device compromised.
struct Boot {
    bool locked;
    bool compromised;
};
constexpr uint8_t kBootKeyFill = 0xB7;

std::string hex(const Bytes& b) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t v : b) out += {digits[v >> 4], digits[v & 15]};
    return out;
}

std::vector<std::string> boot_options(const Boot& boot) {
    Bytes rot(TAVO_ROT_SIZE, 0);
    auto put = [&rot](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) rot[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(TAVO_ROT_BOOT_STATE, boot.locked ? 0 : 2);
    put(TAVO_ROT_LOCK_STATE, boot.locked ? 1 : 0);
    put(TAVO_ROT_OS_VERSION, 13u << 14);
    put(TAVO_ROT_OS_PATCHLEVEL, (23u << 4) | 5);
    for (size_t i = 0; i < 32; i++) rot[TAVO_ROT_BOOT_KEY + i] = static_cast<uint8_t>(kBootKeyFill + i);
    char rot_id[16], hash_id[16];
    std::snprintf(rot_id, sizeof rot_id, "0x%08X=", TAVO_ID_ROT);
    std::snprintf(hash_id, sizeof hash_id, "0x%08X=", TAVO_ID_VERIFIED_BOOT_HASH);
    std::vector<std::string> options = {"--tavo-item", rot_id + hex(rot), "--tavo-item", hash_id + hex(Bytes(32, 0x4D))};
    if (boot.compromised) options.insert(options.end(), {"--flag", std::to_string(TEEQ_IRS_FLAG_COMPROMISED) + "=1"});
    return options;
}

// The root of trust a key made on a locked, verified device is bound to, as anyone can build it
// from public inputs: the boot key, "locked", "verified" and a zeroed boot digest.
Bytes locked_root_of_trust() {
    Bytes der = {0x30, 0x4A, 0x04, 0x20};
    for (size_t i = 0; i < 32; i++) der.push_back(static_cast<uint8_t>(kBootKeyFill + i));
    der.insert(der.end(), {0x01, 0x01, 0xFF, 0x0A, 0x01, 0x00, 0x04, 0x20});
    der.insert(der.end(), 32, 0);
    return der;
}

// A key made in one boot state opens for no command once the state has changed, attestation
// included: naming the old root of trust or a clean integrity status in the request changes
// nothing, as the application binds blobs to the device's own state. A system update, which
// keeps the root of trust, is the path that keeps keys: after key upgrade they attest again.
TEST_F(KmHost, AttestationOpensKeysWithTheDevicesOwnState) {
    const std::string sock = dir_ + "/device.sock";
    host_.stop();
    TeeHost boot;
    boot.start(sock, boot_options({true, false}));
    kmtest::expect_response(call_on(boot, configure_request()), 0, 15);
    Bytes key = generate_ec(*this, boot, 2);
    Bytes signer = generate_ec(*this, boot, 7);
    ASSERT_FALSE(key.empty());
    ASSERT_FALSE(signer.empty());
    EXPECT_EQ(attest(*this, boot, key, signer), 0);
    boot.stop();

    struct Case {
        const char* name;
        Boot state;
        std::function<std::vector<KM_PARAM*>()> extra;
    };
    const Case cases[] = {
        {"unlocked", {false, false}, [] { return std::vector<KM_PARAM*>{}; }},
        {"unlocked, the old root of trust named", {false, false},
         [] { return std::vector<KM_PARAM*>{bytes(KM_TAG_ROOT_OF_TRUST, locked_root_of_trust())}; }},
        {"unlocked, an empty root of trust named", {false, false},
         [] { return std::vector<KM_PARAM*>{bytes(KM_TAG_ROOT_OF_TRUST, {})}; }},
        {"integrity lost", {true, true}, [] { return std::vector<KM_PARAM*>{}; }},
        {"integrity lost, a clean status named", {true, true},
         [] { return std::vector<KM_PARAM*>{number(KM_TAG_INTEGRITY_STATUS, 0)}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boot.start(sock, boot_options(c.state));
        kmtest::expect_response(call_on(boot, configure_request()), 0, 15);
        EXPECT_EQ(attest(*this, boot, key, signer, c.extra()), -33);
        boot.stop();
    }

    // A system update: same root of trust, a newer OS patch level.
    boot.start(sock, boot_options({true, false}));
    kmtest::expect_response(call_on(boot, configure_request(202306)), 0, 15);
    EXPECT_EQ(attest(*this, boot, key, signer), -62);  // the key requires upgrade
    int32_t err = 0;
    Bytes upgraded_key = upgrade(*this, boot, key, &err);
    EXPECT_EQ(err, 0);
    Bytes upgraded_signer = upgrade(*this, boot, signer, &err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(attest(*this, boot, upgraded_key, upgraded_signer), 0);
    boot.stop();
}

// Command 8 decrypting with AES-GCM under `blob`; the operation handle, or 0.
uint64_t begin_gcm_decrypt(KmHost& test, TeeHost& host, const Bytes& blob, const Bytes& nonce) {
    KM_INDATA* in = kmtest::new_request(8);
    in->int0 = km_set_ASN1_INTEGER(KM_PURPOSE_DECRYPT);
    in->key = km_set_ASN1_OCTET_STRING(blob.data(), blob.size());
    in->par = km_sk_new_null();
    for (KM_PARAM* p : {number(KM_TAG_BLOCK_MODE, KM_MODE_GCM), number(KM_TAG_PADDING, KM_PAD_NONE),
                        number(KM_TAG_MAC_LENGTH, 128), bytes(KM_TAG_NONCE, nonce),
                        number(KM_TAG_REQUEST_DATETIME, 1700000000000ull)})
        kmtest::add_param(in, p);
    KM_OUTDATA* out = nullptr;
    uint64_t handle = 0;
    if (run_on(test, host, in, &out) == 0 && out && out->long0) km_get_ASN1_INTEGER_u64(out->long0, &handle);
    KM_OUTDATA_free(out);
    return handle;
}

// A decryption whose tag does not verify never shows its plaintext in the client's response
// memory, not even while finish runs: a client thread polls its shared output buffer (mapped by
// the application's process too) all through the calls. With the right tag the same plaintext
// arrives, so the poller would have seen it.
TEST_F(KmHost, DecryptWithABadTagNeverShowsPlaintextInTheResponseBuffer) {
    kmtest::expect_response(call(configure_request()), 0, 15);
    Bytes key(32), nonce(12), plain(60000);
    ASSERT_EQ(RAND_bytes(key.data(), 32), 1);
    ASSERT_EQ(RAND_bytes(nonce.data(), 12), 1);
    ASSERT_EQ(RAND_bytes(plain.data(), static_cast<int>(plain.size())), 1);
    KM_INDATA* import = kmtest::new_request(4);
    import->int0 = km_set_ASN1_INTEGER(3);  // raw
    import->bin0 = km_set_ASN1_OCTET_STRING(key.data(), key.size());
    import->par = km_sk_new_null();
    for (KM_PARAM* p : {number(KM_TAG_ALGORITHM, KM_ALGORITHM_AES), number(KM_TAG_KEY_SIZE, 256),
                        number(KM_TAG_PURPOSE, KM_PURPOSE_DECRYPT), number(KM_TAG_BLOCK_MODE, KM_MODE_GCM),
                        number(KM_TAG_PADDING, KM_PAD_NONE), number(KM_TAG_MIN_MAC_LENGTH, 128),
                        number(KM_TAG_NO_AUTH_REQUIRED, 1)})
        kmtest::add_param(import, p);
    KM_OUTDATA* imported = nullptr;
    ASSERT_EQ(run_on(*this, host_, import, &imported), 0);
    Bytes blob = bytes_of(imported->bin1);
    KM_OUTDATA_free(imported);

    Bytes sealed(plain.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, tail = 0;
    ASSERT_TRUE(EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
                EVP_EncryptUpdate(ctx, sealed.data(), &n, plain.data(), static_cast<int>(plain.size())) == 1 &&
                EVP_EncryptFinal_ex(ctx, sealed.data() + n, &tail) == 1 &&
                EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + plain.size()) == 1);
    EVP_CIPHER_CTX_free(ctx);

    TEEC_SharedMemory in{}, out{};
    in.size = kOutSize;
    in.flags = TEEC_MEM_INPUT;
    out.size = kOutSize;
    out.flags = TEEC_MEM_OUTPUT;
    ASSERT_EQ(TEEC_AllocateSharedMemory(&context_, &in), TEEC_SUCCESS);
    ASSERT_EQ(TEEC_AllocateSharedMemory(&context_, &out), TEEC_SUCCESS);
    std::atomic<bool> polling{true}, seen{false};
    std::thread poller([&] {
        const auto* buffer = static_cast<const volatile uint8_t*>(out.buffer);
        Bytes copy(out.size);
        while (polling.load()) {
            for (size_t i = 0; i < copy.size(); i++) copy[i] = buffer[i];
            if (memmem(copy.data(), copy.size(), plain.data() + 4096, 32) != nullptr) seen = true;
        }
    });
    // Finish of the whole message in one request, through the shared buffers.
    auto finish = [&](const Bytes& message) {
        uint64_t handle = begin_gcm_decrypt(*this, host_, blob, nonce);
        EXPECT_NE(handle, 0u);
        KM_INDATA* req = kmtest::new_request(10);
        req->long0 = km_set_ASN1_INTEGER_u64(handle);
        req->bin0 = km_set_ASN1_OCTET_STRING(message.data(), message.size());
        req->bin1 = km_set_ASN1_OCTET_STRING(nullptr, 0);  // no signature
        Bytes framed = kmtest::frame(encode_request(req));
        EXPECT_LE(framed.size(), in.size);
        std::memcpy(in.buffer, framed.data(), std::min(framed.size(), in.size));
        TEEC_Operation op{};
        op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_WHOLE, TEEC_MEMREF_WHOLE, TEEC_NONE, TEEC_NONE);
        op.params[0].memref.parent = &in;
        op.params[1].memref.parent = &out;
        EXPECT_EQ(TEEC_InvokeCommand(&host_.session, 0, &op, nullptr), TEEC_SUCCESS);
        auto* bytes_out = static_cast<uint8_t*>(out.buffer);
        return kmtest::response_of(Bytes(bytes_out, bytes_out + out.size));
    };
    Bytes forged = sealed;
    forged.back() ^= 1;
    for (int attempt = 0; attempt < 20; attempt++) {
        KM_OUTDATA* r = finish(forged);
        EXPECT_EQ(r ? kmtest::err_of(r) : 0, -30);
        EXPECT_TRUE(r && !r->bin0);
        KM_OUTDATA_free(r);
    }
    polling = false;
    poller.join();
    EXPECT_FALSE(seen) << "plaintext of a message that failed its tag reached the response buffer";

    KM_OUTDATA* r = finish(sealed);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(kmtest::err_of(r), 0);
    EXPECT_EQ(bytes_of(r->bin0), plain);
    KM_OUTDATA_free(r);
    TEEC_ReleaseSharedMemory(&in);
    TEEC_ReleaseSharedMemory(&out);
}

// The installed application holds the build's sharing key (its setting, or the key made for
// this build folder), and that is no all-zero key anyone could compute the shared key from.
TEST(KmBuild, InstalledApplicationHoldsTheBuildsSharingKeyAndNoZeroKey) {
    const std::string psk = KM_BUILD_HMAC_SHARING_PSK;
    EXPECT_EQ(psk.size(), 64u);
    EXPECT_NE(psk, std::string(64, '0'));
    std::ifstream ta(std::string(KEYMASTER_TA_DIR "/" KEYMASTER_UUID ".ta"), std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(ta)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(image.empty());
    EXPECT_NE(image.find(psk), std::string::npos);
    EXPECT_EQ(image.find(std::string(64, '0')), std::string::npos);
}

Bytes configure_request(uint32_t os_patchlevel) {
    KM_INDATA* in = kmtest::new_request(15);
    in->bin0 = kmtest::octets(4);
    km_asn1_string_set(in->bin0, "user", 4);
    in->par = km_sk_new_null();
    const uint32_t versions[][2] = {{0x30000325, 130000}, {0x30000326, os_patchlevel}, {0x30000332, 20230506}};
    for (const auto& v : versions) kmtest::add_param(in, kmtest::param(v[0], kmtest::integer(v[1]), nullptr));
    return kmtest::frame(encode_request(in));
}

}  // namespace

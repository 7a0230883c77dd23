// The keymaster application as the normal world reaches it: libteec to a tee-host process that
// loads the installed application by UUID.
#include <tee_client_api.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shell/km_asn1_util.h"
#include "tests/km_requests.h"

// POSIX leaves this declaration to the program. posix_spawn gets it below so that the host process
// inherits the test's environment.
extern char** environ;

namespace {

using kmtest::Bytes;
using kmtest::encode_request;
using kmtest::servable;

// An eight-byte length word plus a 102400-byte body, 102408 bytes in all. The case table treats
// 102400 as the largest request body that is still read.
constexpr size_t kOutSize = 8 + 102400;
// 00000000-0000-0000-0000-4b45594d5354
const TEEC_UUID kKeymaster = {0, 0, 0, {0, 0, 'K', 'E', 'Y', 'M', 'S', 'T'}};

// One device's TEE as a process, with a session open to the keymaster.
struct TeeHost {
    std::string socket;
    // A value of -1 means that no process is running. stop() tests it to decide whether there is
    // anything to tear down.
    pid_t pid = -1;
    TEEC_Context context{};
    TEEC_Session session{};

    // Spawns the host, waits for its socket, then connects and opens the session. The order is
    // fixed: a context needs a listening host, and a session needs a context. It returns void
    // because the ASSERT macros require that.
    void start(const std::string& path) {
        socket = path;
        std::vector<std::string> args = {TEE_HOST_PATH, "--socket", socket, "--ta-dir", KEYMASTER_TA_DIR};
        std::vector<char*> argv;
        // The pointers borrow the strings in args, so args must stay alive and unchanged until
        // posix_spawn has returned. The null entry added afterwards ends the array.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&pid, TEE_HOST_PATH, nullptr, nullptr, argv.data(), environ), 0);
        // The spawn returns before the host is listening, so this polls for the socket path, up to
        // 500 times 10 ms, about five seconds. If the path never appears, the loop just ends and
        // TEEC_InitializeContext reports the failure.
        for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(TEEC_InitializeContext(socket.c_str(), &context), TEEC_SUCCESS);
        ASSERT_EQ(TEEC_OpenSession(&context, &session, &kKeymaster, TEEC_LOGIN_PUBLIC, nullptr, nullptr, nullptr),
                  TEEC_SUCCESS);
    }
    // Undoes start() in reverse: session, context, process. The client side closes while the host
    // can still answer. Resetting pid at the end makes a second call return at once.
    void stop() {
        if (pid < 0) return;
        TEEC_CloseSession(&session);
        TEEC_FinalizeContext(&context);
        kill(pid, SIGTERM);
        int status = 0;
        // Reaps the child, so no zombie remains and the process is gone before the caller deletes
        // the directory that holds its socket.
        waitpid(pid, &status, 0);
        pid = -1;
    }
    // Sends both buffers as temporary memory references under the parameter types the caller
    // names, which lets a test declare types that don't fit. The TEE command number is 0
    // throughout; the keymaster command travels inside the request.
    TEEC_Result invoke(Bytes& input, Bytes& output, uint32_t types) {
        // Zero initialization leaves the two unused parameters and the started field at zero.
        TEEC_Operation op{};
        op.paramTypes = types;
        op.params[0].tmpref = {input.data(), input.size()};
        op.params[1].tmpref = {output.data(), output.size()};
        return TEEC_InvokeCommand(&session, 0, &op, nullptr);
    }
};

// Fixture that gives each test its own directory, host process and session. Configuring the
// keymaster in one test therefore cannot open the gate for another.
class KmHost : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // array and not a string literal.
        char tmpl[] = "/tmp/km-host-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        host_.start(dir_ + "/tee.sock");
        // A plain copy of the struct, used for allocating shared memory. host_ finalizes the
        // original in stop(), so this copy must not be finalized as well.
        context_ = host_.context;
    }
    void TearDown() override {
        host_.stop();
        std::filesystem::remove_all(dir_);
    }

    TEEC_Result invoke(Bytes& input, Bytes& output, uint32_t types) { return host_.invoke(input, output, types); }

    Bytes call(const Bytes& input_buffer) { return call_on(host_, input_buffer); }

    // Works on a copy because invoke() takes mutable buffers. TEEC_SUCCESS is expected even when
    // the keymaster refuses a request, since its error code is carried in the response. The whole
    // 102408-byte buffer comes back, however short the answer is.
    Bytes call_on(TeeHost& host, const Bytes& input_buffer) {
        Bytes input = input_buffer;
        Bytes output(kOutSize, 0xCC);
        EXPECT_EQ(host.invoke(input, output, kTypes), TEEC_SUCCESS);
        return output;
    }

    static constexpr uint32_t kTypes =
        TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE);

    std::string dir_;
    TeeHost host_;
    TEEC_Context context_{};
};

// Command 15 with the usual versions, framed.
Bytes configure_request();

// Overwrites the first eight bytes with the length, least significant byte first. 102401 is
// 0x19001, so the bytes become 01 90 01 00 00 00 00 00. The buffer must already hold at least
// eight bytes.
Bytes with_length_word(Bytes framed, uint64_t length) {
    for (int i = 0; i < 8; i++) framed[i] = static_cast<uint8_t>(length >> (8 * i));
    return framed;
}

// None of the rows configures the keymaster, so the gate stays shut for the whole table. An
// expected cmd of 0 marks a refusal that names no command; commands 33 and 34 are refused with -38
// but still return their own number.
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
              // Clearing the pointer after the free makes the field absent instead of dangling
              // when the request is encoded.
              return kmtest::frame(encode_request(in)); }, -21, 0},
        {"parameter too long",
         [] { KM_INDATA* in = servable(2); kmtest::add_param(in, kmtest::param(0x9000138E, nullptr, kmtest::octets(12289)));
              // Command 2 without this parameter gets -64, as an earlier row shows. The -21 here
              // therefore means that the length is checked ahead of the gate.
              return kmtest::frame(encode_request(in)); }, -21, 0},
        {"check row without handler 33", [] { return kmtest::frame(encode_request(servable(33))); }, -38, 33},
        {"check row without handler 34", [] { return kmtest::frame(encode_request(servable(34))); }, -38, 34},
        {"handler without check row 42", [] { return kmtest::frame(encode_request(servable(42))); }, -38, 0},
        {"neither row nor handler", [] { return kmtest::frame(encode_request(servable(43))); }, -38, 0},
    };
    for (const auto& c : cases) {
        // Adds the row's name to any failure reported inside expect_response, which could not
        // otherwise tell which case it was checking.
        SCOPED_TRACE(c.name);
        kmtest::expect_response(call(c.input()), c.err, c.cmd);
    }
}

// (Whether the client's output copy is refreshed on a refusal is the transport's business; the
// in-process tests show the application writes nothing.)
TEST_F(KmHost, WrongParameterTypesAreRefused) {
    // Command 35 is served without configuring, so the parameter types are the one thing left that
    // can cause a refusal.
    Bytes input = kmtest::frame(encode_request(servable(35)));
    Bytes output(kOutSize, 0xCC);
    // The three variants are a wrong direction for the request, a wrong direction for the
    // response, and an extra third parameter beside a correct pair.
    for (uint32_t types : {TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_OUTPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE),
                           TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_INPUT, TEEC_NONE, TEEC_NONE),
                           TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_VALUE_INPUT, TEEC_NONE)}) {
        // Here the refusal is the TEE result itself, unlike the keymaster errors that call() finds
        // inside a successful invocation.
        EXPECT_EQ(invoke(input, output, types), TEEC_ERROR_BAD_PARAMETERS) << std::hex << types;
        EXPECT_EQ(kmtest::response_of(output), nullptr);
    }
}

TEST_F(KmHost, RegisteredSharedMemoryCarriesRequestAndResponse) {
    Bytes request = kmtest::frame(encode_request(servable(35)));
    TEEC_SharedMemory in{}, out{};
    // Size and flags have to be set before TEEC_AllocateSharedMemory, which reads them and fills
    // in the buffer pointer. The input block is exactly as long as the request because the whole
    // block is passed on.
    in.size = request.size();
    in.flags = TEEC_MEM_INPUT;
    out.size = kOutSize;
    out.flags = TEEC_MEM_OUTPUT;
    ASSERT_EQ(TEEC_AllocateSharedMemory(&context_, &in), TEEC_SUCCESS);
    ASSERT_EQ(TEEC_AllocateSharedMemory(&context_, &out), TEEC_SUCCESS);
    memcpy(in.buffer, request.data(), request.size());
    TEEC_Operation op{};
    // With TEEC_MEMREF_WHOLE the size and the direction come from the parent block, so no offset
    // or size is set on the references.
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_WHOLE, TEEC_MEMREF_WHOLE, TEEC_NONE, TEEC_NONE);
    op.params[0].memref.parent = &in;
    op.params[1].memref.parent = &out;
    EXPECT_EQ(TEEC_InvokeCommand(&host_.session, 0, &op, nullptr), TEEC_SUCCESS);
    auto* bytes = static_cast<uint8_t*>(out.buffer);
    kmtest::expect_response(Bytes(bytes, bytes + kOutSize), 0, 35);
    // Both blocks are released here, while the context is still open; TearDown finalizes it later.
    TEEC_ReleaseSharedMemory(&in);
    TEEC_ReleaseSharedMemory(&out);
}

// Configure reaches the integrity-check stand-in of the host's TEE and opens the gate.
TEST_F(KmHost, ConfigureOpensTheGate) {
    auto characteristics = [] {
        // The key is ten bytes that form no usable key blob. Command 3 therefore fails either way,
        // and which error it gives shows how far it got.
        KM_INDATA* in = kmtest::new_request(3);
        in->key = kmtest::octets(10);
        in->par = km_sk_new_null();
        return kmtest::frame(encode_request(in));
    };
    // The same request is sent on both sides of configure. It goes from -64 with command 0 to -33
    // with command 3, so it passed the gate and failed on the key itself.
    kmtest::expect_response(call(characteristics()), -64, 0);
    kmtest::expect_response(call(configure_request()), 0, 15);
    kmtest::expect_response(call(characteristics()), -33, 3);
}

// Two devices negotiate the shared HMAC key: each hands the other's parameters and its own to
// its keymaster, and both answer the same sharing check.
TEST_F(KmHost, SharedHmacNegotiationBetweenTwoInstances) {
    TeeHost other;
    other.start(dir_ + "/other.sock");
    // Configures the given host, runs command 26 and joins bin0 and bin1 into one byte string. The
    // bytes are copied out before the response is freed.
    auto parameters = [&](TeeHost& host) {
        kmtest::expect_response(call_on(host, configure_request()), 0, 15);
        KM_OUTDATA* out = kmtest::response_of(call_on(host, kmtest::frame(encode_request(kmtest::new_request(26)))));
        Bytes p(out->bin0->data, out->bin0->data + out->bin0->length);
        p.insert(p.end(), out->bin1->data, out->bin1->data + out->bin1->length);
        KM_OUTDATA_free(out);
        return p;
    };
    Bytes mine = parameters(host_), theirs = parameters(other);
    // The two hosts must contribute different parameters, or the equal results checked below would
    // show nothing about an exchange.
    EXPECT_NE(mine, theirs);
    // Both hosts get the two parameter sets in the same order, mine first, so that equal answers
    // are a fair expectation. A missing bin0 becomes an empty result.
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
    // Checking the length first keeps two empty results from passing as agreement.
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a, b);
    // TeeHost has no destructor, so the second process has to be stopped by hand, and before
    // TearDown removes the directory with its socket.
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
    // Command 2 is gated, as the case table shows, so key generation has to follow the configure
    // call above.
    KM_INDATA* gen = kmtest::new_request(2);
    gen->par = km_sk_new_null();
    const uint32_t numbers[][2] = {{0x10000002, 3}, {0x30000003, 256}, {0x1000000A, 1}, {0x20000001, 2}, {0x20000005, 4}};
    for (const auto& n : numbers) kmtest::add_param(gen, kmtest::param(n[0], kmtest::integer(n[1]), nullptr));
    kmtest::add_param(gen, kmtest::param(0x700001F7, kmtest::integer(1), nullptr));
    // The self-signed certificate of a signing key needs its validity.
    kmtest::add_param(gen, kmtest::param(0x600003F0, km_set_ASN1_INTEGER_u64(0), nullptr));
    // This value doesn't fit in 32 bits, hence the 64-bit integer encoder in place of
    // kmtest::integer.
    kmtest::add_param(gen, kmtest::param(0x600003F1, km_set_ASN1_INTEGER_u64(253402300799000ull), nullptr));
    out = kmtest::response_of(call(kmtest::frame(encode_request(gen))));
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(kmtest::err_of(out), 0);
    ASSERT_NE(out->bin1, nullptr);
    KM_INDATA* csr = kmtest::new_request(23);
    // The response owns bin1 and is freed a few lines below, so the new request needs its own copy
    // of the key blob.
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
    // Closing flushes the buffered bytes; openssl could otherwise read a short file.
    fclose(f);
    KM_OUTDATA_free(out);
    // The -verify option checks the request's signature against the public key inside it. Standard
    // error is merged in because openssl may print the verdict there, and the text is searched as
    // well as the exit status.
    kmtest::Asn1Parse req = kmtest::run_command("openssl req -inform DER -in " + path + " -verify -noout -text 2>&1");
    EXPECT_EQ(req.status, 0) << req.text;
    EXPECT_NE(req.text.find("verify OK"), std::string::npos) << req.text;
    EXPECT_NE(req.text.find("CN = Android Keystore Key"), std::string::npos) << req.text;
}

Bytes configure_request() {
    KM_INDATA* in = kmtest::new_request(15);
    in->bin0 = kmtest::octets(4);
    // Replaces the four generated bytes with the text, without a terminating zero.
    km_asn1_string_set(in->bin0, "user", 4);
    in->par = km_sk_new_null();
    const uint32_t versions[][2] = {{0x30000325, 130000}, {0x30000326, 202305}, {0x30000332, 20230506}};
    for (const auto& v : versions) kmtest::add_param(in, kmtest::param(v[0], kmtest::integer(v[1]), nullptr));
    return kmtest::frame(encode_request(in));
}

}  // namespace

// Both device-root-key applications as the normal world reaches them: libteec to a tee-host
// process that loads the installed applications by UUID.
#include <tee_client_api.h>

#include "common/rk_errors.h"
#include "common/tee/tee_adapter.h"
#include "common/tlv/tlv.h"
#include "log_export_reader.h"
#include "rk_test_util.h"
#include "skm_test_util.h"

#include <muraven/device.h>
#include <muraven/runtime.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. SetUp passes it to posix_spawn so that tee-host
// inherits the test's environment.
extern char** environ;

namespace {

using rktest::Bytes;

// The test parameter: which application to open and the largest payload length its header may
// declare. The first eight characters of the name, "ORMSEAL#", are cut off for the gtest suffix,
// since gtest names cannot contain '#'.
struct App {
    const char* name;
    // gtest finds this overload and prints the name in reports; without it the struct would appear
    // as raw bytes.
    friend void PrintTo(const App& app, std::ostream* os) { *os << app.name; }
    TEEC_UUID uuid;
    uint32_t limit;
};

// 00000000-0000-0000-0000-000000534b4d and 00000000-0000-0000-0000-505256544545.
const App kServiceKeyManager = {"ORMSEAL#SKM", {0, 0, 0, {0, 0, 0, 0, 0, 'S', 'K', 'M'}}, 8192};
// With the 8 header bytes a full buffer comes to 32760 + 8 = 32768 bytes. The last six UUID bytes
// are the same letters that kProv spells out below.
const App kProvisioning = {"ORMSEAL#PROV", {0, 0, 0, {0, 0, 'P', 'R', 'V', 'T', 'E', 'E'}}, 32760};

// Request and answer share one buffer, so the first parameter is an in-out reference and the other
// three stay empty.
constexpr uint32_t kInOut = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INOUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
constexpr uint32_t kSupportsDrkV2 = 0xAB07;

// Lays out a request: command at bytes 0 to 3, payload length at 4 to 7, both little-endian, and
// the payload from byte 8. So 0xB810 becomes 10 B8 00 00. The 0x5A filling makes bytes that were
// overwritten stand out. The size must be at least 8; the length is not checked against it, which
// lets a test declare any length.
Bytes command_buffer(uint32_t command, uint32_t length, size_t size) {
    Bytes buffer(size, 0x5A);
    for (int i = 0; i < 4; ++i) {
        buffer[i] = static_cast<uint8_t>(command >> (8 * i));
        buffer[4 + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    return buffer;
}

// Reads a little-endian word as signed, because result codes are negative: 1F D1 FF FF is
// 0xFFFFD11F, which is -12001. The buffer must reach at least four bytes past the offset.
int32_t word(const Bytes& buffer, size_t offset) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | buffer[offset + static_cast<size_t>(i)];
    return static_cast<int32_t>(value);
}

// Gives each test its own tee-host process with one open session to the application under test.
// SetUp starts the process, waits for its socket and connects; tests then send buffers through
// invoke, which the answer overwrites, and read the application's log through console_lines.
// Derived fixtures add the payload format of their application on top of invoke.
class RootkeyHostTest : public ::testing::TestWithParam<App> {
protected:
    void SetUp() override {
        socket_ = dir_.path("tee.sock");
        console_ = dir_.path("console.txt");
        // tee-host and this process are one simulated device: both take the same root key (32
        // bytes of 0x5a), so what this process seals in another application's name opens in
        // tee-host and back.
        muraven::device::set_root_key(std::vector<uint8_t>(32, 0x5a));
        std::string root_key_hex;
        for (int i = 0; i < 32; ++i) root_key_hex += "5a";
        std::vector<std::string> args = {TEE_HOST_PATH, "--socket", socket_, "--ta-dir", ROOTKEY_TA_DIR,
                                         "--root-key", root_key_hex};
        // argv points into the strings of args, so args must stay unchanged until the spawn is
        // done. The list ends with a null pointer, as posix_spawn requires.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The applications' console lines go to tee-host's stderr: kept to compare with the log.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Runs in the child, where descriptor 2 is stderr. Truncating the file keeps console_lines
        // from counting older output.
        posix_spawn_file_actions_addopen(&actions, 2, console_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_EQ(posix_spawn(&pid_, TEE_HOST_PATH, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns before tee-host is listening, so the socket file is the sign that it
        // is up. The wait is at most 500 * 10 ms = 5 s; after that the connection below fails and
        // reports the problem.
        for (int i = 0; i < 500 && !std::filesystem::exists(socket_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(TEEC_InitializeContext(socket_.c_str(), &context_), TEEC_SUCCESS);
        ASSERT_EQ(TEEC_OpenSession(&context_, &session_, &GetParam().uuid, TEEC_LOGIN_PUBLIC, nullptr, nullptr,
                                   nullptr),
                  TEEC_SUCCESS);
    }
    void TearDown() override {
        // gtest calls TearDown even when SetUp stopped at an ASSERT. A pid_ still at -1 means
        // nothing was started, and there is nothing to close or wait for.
        if (pid_ < 0) return;
        TEEC_CloseSession(&session_);
        TEEC_FinalizeContext(&context_);
        // The session and context are closed first, while the process can still answer. waitpid
        // then collects the child, so no zombie outlives the test; its exit status is not checked.
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }

    // The answer lands in the caller's buffer, so a request has to be rebuilt or copied before it
    // can be sent again. The real command number is in the buffer's header, which is why gpCommand
    // defaults to 0. The return value is signed to compare directly with the negative codes.
    int32_t invoke(Bytes& buffer, uint32_t types = kInOut, uint32_t gpCommand = 0) {
        TEEC_Operation op{};
        op.paramTypes = types;
        op.params[0].tmpref = {buffer.data(), buffer.size()};
        uint32_t origin = 0;
        return static_cast<int32_t>(TEEC_InvokeCommand(&session_, gpCommand, &op, &origin));
    }

    // The application's console lines so far, waiting briefly until `count` have arrived.
    std::vector<std::string> console_lines(size_t count) {
        std::vector<std::string> lines;
        // Another process writes the file, so each pass reads it again from the start, which is
        // why the list is cleared. After 200 * 10 ms = 2 s the lines found so far are returned, so
        // callers must check how many they got.
        for (int attempt = 0; attempt < 200; ++attempt) {
            lines.clear();
            std::ifstream in(console_);
            for (std::string line; std::getline(in, line);) {
                // Only lines starting with the 7-character prefix "I/tee: " count, and the prefix
                // is removed; other stderr output is skipped.
                if (line.rfind("I/tee: ", 0) == 0) lines.push_back(line.substr(7));
            }
            if (lines.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return lines;
    }

    rktest::ScratchDir dir_;
    std::string socket_;
    std::string console_;
    // Stays -1 until the spawn succeeds; TearDown relies on that.
    pid_t pid_ = -1;
    TEEC_Context context_{};
    TEEC_Session session_{};
};

TEST_P(RootkeyHostTest, ProtocolQueryAnswersZeroWhateverTheGlobalPlatformId) {
    // Three unrelated GlobalPlatform numbers must give the same answer, as the command is taken
    // from the buffer.
    for (uint32_t gpCommand : {0u, 7u, 0xB810u}) {
        Bytes buffer = command_buffer(kSupportsDrkV2, 0, 8);
        ASSERT_EQ(invoke(buffer, kInOut, gpCommand), 0);
        // Both header words have been replaced: result 0 and answer length 0.
        EXPECT_EQ(buffer, Bytes(8, 0));
    }
}

TEST_P(RootkeyHostTest, ShellRefusals) {
    const uint32_t limit = GetParam().limit;
    // One refused call: the buffer sent, the parameter types declared for it, and the code
    // expected back.
    struct Case {
        const char* name;
        Bytes buffer;
        uint32_t types;
        int32_t expected;
        bool sentToTheApplication;  // an output reference reaches the application zero-filled
    };
    // The first two cases carry a valid command under wrong parameter types. The third has the
    // right types and a buffer that truly holds the declared length, for example 8193 bytes after
    // the header for a limit of 8192, so only the limit can refuse it.
    const Case cases[] = {
        {"input reference", command_buffer(kSupportsDrkV2, 0, 8),
         TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE), -12002, true},
        {"output reference", command_buffer(kSupportsDrkV2, 0, 8),
         TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_OUTPUT, TEEC_MEMREF_TEMP_INOUT, TEEC_NONE, TEEC_NONE), -12002, false},
        {"header length one past the limit", command_buffer(kSupportsDrkV2, limit + 1, 8 + limit + 1), kInOut, -12003,
         true},
    };
    for (const Case& c : cases) {
        // invoke may write into the buffer, so a copy is sent and the original is kept for the
        // comparison.
        Bytes buffer = c.buffer;
        EXPECT_EQ(invoke(buffer, c.types), c.expected) << c.name;
        if (c.sentToTheApplication) {
            // A refusal at this level leaves the request as it was, byte for byte, with no result
            // word written into the header.
            EXPECT_EQ(buffer, c.buffer) << c.name;
        }
    }
}

TEST_P(RootkeyHostTest, UnknownCommandAnswersTheEncryptedRing) {
    // The declared payload is empty, but the buffer has room for the full limit because the answer
    // brings the log back in it.
    Bytes buffer = command_buffer(0xDEAD, 0, 8 + GetParam().limit);
    ASSERT_EQ(invoke(buffer), -12001);
    // The code arrives twice, as the return value of the call and as the first word of the buffer.
    ASSERT_EQ(word(buffer, 0), -12001);
    int32_t length = word(buffer, 4);
    ASSERT_GE(length, 284);
    // The ring held the banner of the session and the two lines of the failed command.
    std::vector<std::string> lines = console_lines(5);
    ASSERT_EQ(lines.size(), 5u);
    // Rebuilds the plain text of the ring from the console: each line with its newline, then one
    // closing zero byte. The decrypted export must equal this exactly.
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    text.push_back('\0');
    EXPECT_NE(text.find(std::string(" ") + GetParam().name + " trustlet v"), std::string::npos) << text;
    EXPECT_NE(text.find("Not supported command : 0xDEAD\n"), std::string::npos) << text;
    // The export can be opened only with the private half of the test log key. The skip stands
    // here so that the checks on codes and console text above still run in other builds.
    if (!rktest::log_key_is_test_key()) GTEST_SKIP() << "the build embeds another log key";
    auto opened = rktest::open_log_export(Bytes(buffer.begin() + 8, buffer.begin() + 8 + length));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, Bytes(text.begin(), text.end()));
}

// Runs the shared tests once for each application, with the suffixes SKM and PROV.
INSTANTIATE_TEST_SUITE_P(BothApplications, RootkeyHostTest, ::testing::Values(kServiceKeyManager, kProvisioning),
                         [](const auto& info) { return std::string(info.param.name).substr(8); });

// ORMSEAL#PROV's own commands, with the provisioning-server peer (tests/prov_peer.py) on the
// far side and this process sealing and opening objects as the other applications would (the
// same simulated device: tee-host and this process share one root key).
class ProvHostTest : public RootkeyHostTest {
protected:
    // Application UUIDs as 16 plain bytes, the form that muraven::uuid_from_bytes and the secure
    // object calls take here. kSkm and kProv equal the TEEC_UUID values above.
    static constexpr uint8_t kSkm[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x53, 0x4b, 0x4d};
    static constexpr uint8_t kProv[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'P', 'R', 'V', 'T', 'E', 'E'};
    static constexpr uint8_t kKeymaster[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'K', 'E', 'Y', 'M', 'S', 'T'};
    // Stands for an application that neither signing request command accepts as creator.
    static constexpr uint8_t kOther[16] = {0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};

    // Runs one command with one element; the answer payload on success, the code in *result.
    Bytes command(uint32_t id, uint8_t tag, const Bytes& element, int32_t* result) {
        // The 6 extra bytes hold what tlvInit and tlvAdd write around a single element. The
        // element's length is cast to 16 bits, and the payload must fit the 32760 bytes copied
        // into below.
        Bytes payload(element.size() + 6);
        EXPECT_EQ(tlvInit(payload.data(), payload.size()), RK_OK);
        EXPECT_EQ(tlvAdd(payload.data(), payload.size(), tag, element.data(), static_cast<uint16_t>(element.size())),
                  RK_OK);
        // The header declares only the payload, while the buffer has the full size so that a
        // longer answer fits.
        Bytes buffer = command_buffer(id, static_cast<uint32_t>(payload.size()), 8 + 32760);
        std::copy(payload.begin(), payload.end(), buffer.begin() + 8);
        *result = invoke(buffer);
        EXPECT_EQ(word(buffer, 0), *result);
        // After an error the answer is dropped, so callers must look at the result and not at the
        // empty return value.
        if (*result != 0) return {};
        return Bytes(buffer.begin() + 8, buffer.begin() + 8 + word(buffer, 4));
    }

    // Acts as the creator while the AsApp object lives, so the object is sealed in that
    // application's name with the provisioning application as the one to open it. The buffer
    // allows for the sealing overhead and is then cut to the real length.
    static Bytes seal(const uint8_t creator[16], const Bytes& content) {
        muraven::AsApp as(muraven::uuid_from_bytes(creator));
        Bytes object(content.size() + RK_SECURE_OBJECT_OVERHEAD);
        size_t length = object.size();
        EXPECT_EQ(createSecureObject(content.data(), content.size(), object.data(), &length, kProv, 16), RK_OK);
        object.resize(length);
        return object;
    }

    // Runs the peer over a batch of jobs, one Python start.
    void peer(const std::string& jobs) {
        dir_.write("jobs", rktest::text_bytes(jobs));
        // A fatal failure here leaves only this helper. The calling test goes on and then fails on
        // the files that were not written.
        ASSERT_TRUE(rktest::run(std::string("python3 ") + ROOTKEY_PROV_PEER + " batch " + dir_.path("jobs")));
    }
};

#if ROOTKEY_VWBC_CONTEXTS_ARE_TEST
TEST_P(ProvHostTest, KeyboxFromTheServerLeavesSealedForTheKeymaster) {
    const std::string keybox = "<Keybox DeviceID=\"test\"><Key>secret</Key></Keybox>";
    const std::string iv = "00112233445566778899aabbccddeeff";
    dir_.write("keybox", rktest::text_bytes(keybox));
    // The same keybox and IV under two context names: 0xA702 must accept a blob made with either
    // one.
    peer("tak-blob keybox_current " + iv + " " + dir_.path("keybox") + " " + dir_.path("current") + "\n" +
         "tak-blob keybox_previous " + iv + " " + dir_.path("keybox") + " " + dir_.path("previous") + "\n");
    for (const char* name : {"current", "previous"}) {
        SCOPED_TRACE(name);
        int32_t result = 0;
        Bytes sealed = command(0xA702, 15, dir_.read(name), &result);
        ASSERT_EQ(result, 0);
        // From here this process acts as the keymaster. Opening succeeds only if the application
        // sealed its answer for the keymaster, and kProv is given as the expected creator.
        muraven::AsApp as(muraven::uuid_from_bytes(kKeymaster));
        // Sealing adds bytes, so the sealed size is always enough for the plain text.
        Bytes plain(sealed.size());
        size_t length = plain.size();
        ASSERT_EQ(openSecureObject(sealed.data(), sealed.size(), plain.data(), &length, kProv, 16), RK_OK);
        plain.resize(length);
        EXPECT_EQ(plain, rktest::text_bytes(keybox));
    }
    Bytes blob = dir_.read("current");
    Bytes iv15 = blob;
    // Two damaged copies of a blob accepted above, one with its second byte set to 15 and one
    // lacking its last byte. Each must give -12008.
    iv15[1] = 15;
    Bytes cut(blob.begin(), blob.end() - 1);
    for (const Bytes& bad : {iv15, cut}) {
        int32_t result = 0;
        command(0xA702, 15, bad, &result);
        EXPECT_EQ(result, -12008);
    }
}
#endif

TEST_P(ProvHostTest, EachSigningRequestCommandTakesItsOwnCreatorOnly) {
    // The same request is sealed by every creator in turn, so the creator is the only thing that
    // differs between the calls.
    Bytes request = rktest::signing_request(rktest::text_bytes("certificate signing request bytes"));
    const struct {
        const char* name;
        const uint8_t* creator;
        // The one command that takes this creator; 0 matches neither command, so both must refuse.
        // Three creators and two commands make six calls.
        uint32_t acceptedBy;
    } creators[] = {{"service key manager", kSkm, 0xA803}, {"keymaster", kKeymaster, 0xA804}, {"other", kOther, 0}};
    for (const auto& c : creators) {
        Bytes object = seal(c.creator, request);
        for (uint32_t id : {0xA803u, 0xA804u}) {
            int32_t result = 0;
            command(id, 21, object, &result);
            if (id == c.acceptedBy) {
                // Checks only that the creator is not the reason for a refusal. The command may
                // still end in another error, which this test leaves open.
                EXPECT_NE(result, RK_ERR_CREATOR) << c.name << " " << std::hex << id;
            } else {
                EXPECT_EQ(result, RK_ERR_CREATOR) << c.name << " " << std::hex << id;
            }
        }
    }
    int32_t result = 0;
    // One byte more than 4096, and not a sealed object at all: the answer must be -12002.
    command(0xA803, 21, Bytes(4097, 0x30), &result);
    EXPECT_EQ(result, -12002);
}

#if ROOTKEY_VWBC_CONTEXTS_ARE_TEST && defined(ROOTKEY_SERVER_TEST_PRIVATE_KEY)
// A signing request sealed by the service key manager (here by this process in its name; the
// service key manager's own 0xB810 is not part of this test) reaches the server peer intact.
TEST_P(ProvHostTest, ServerPeerOpensTheSigningRequestOf0xA803) {
    // The 14 characters after the 900 repeated ones make a cut or shifted tail easy to see when
    // the comparison fails.
    Bytes request = rktest::signing_request(rktest::text_bytes(std::string(900, 'R') + "end of request"));
    int32_t result = 0;
    Bytes encrypted = command(0xA803, 21, seal(kSkm, request), &result);
    ASSERT_EQ(result, 0);
    // Encryption adds a fixed 303 bytes to the request.
    EXPECT_EQ(encrypted.size(), request.size() + 303);
    dir_.write("encrypted", encrypted);
    peer(std::string("open-csr ") + ROOTKEY_SERVER_TEST_PRIVATE_KEY + " " + dir_.path("encrypted") + " " +
         dir_.path("opened") + "\n");
    EXPECT_EQ(dir_.read("opened"), request);
}
#endif

INSTANTIATE_TEST_SUITE_P(Provisioning, ProvHostTest, ::testing::Values(kProvisioning),
                         [](const auto& info) { return std::string(info.param.name).substr(8); });

// ORMSEAL#SKM end to end: a device root key provisioned through the provisioning road, then
// service keys under it, with the test authority of the openssl command line and
// tests/drk_authority.py; this process opens what the application seals for others.
class SkmHostTest : public RootkeyHostTest {
protected:
    // This fixture works in the opposite direction to ProvHostTest: kSkm is the creator expected
    // when opening, and kProv one of the targets.
    static constexpr uint8_t kSkm[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x53, 0x4b, 0x4d};
    static constexpr uint8_t kProv[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'P', 'R', 'V', 'T', 'E', 'E'};

    // Runs one command; the answer payload, the code in *result.
    Bytes command(uint32_t id, const std::vector<rktest::Element>& elements, int32_t* result) {
        // Takes any number of elements, as long as the encoded request fits the 8192 bytes after
        // the header.
        Bytes payload = rktest::tlv_request(elements);
        Bytes buffer = command_buffer(id, static_cast<uint32_t>(payload.size()), 8 + 8192);
        std::copy(payload.begin(), payload.end(), buffer.begin() + 8);
        *result = invoke(buffer);
        EXPECT_EQ(word(buffer, 0), *result);
        // Unlike the helper in ProvHostTest, this returns the payload after an error too, so the
        // result has to be checked before the bytes are used.
        return Bytes(buffer.begin() + 8, buffer.begin() + 8 + word(buffer, 4));
    }

    // Opens an object as the application it was sealed for, insisting on the service key manager
    // as its creator. Any failure gives an empty result, which callers treat as a failed test.
    static Bytes open_as(const uint8_t target[16], const Bytes& object) {
        muraven::AsApp as(muraven::uuid_from_bytes(target));
        Bytes plain(object.size());
        size_t length = plain.size();
        if (openSecureObject(object.data(), object.size(), plain.data(), &length, kSkm, 16) != RK_OK)
            return {};
        plain.resize(length);
        return plain;
    }

    // The text openssl prints for a DER certificate.
    std::string certificate_text(const std::string& name) {
        // Reads name.der and leaves name.txt beside it. The parentheses run openssl in a subshell
        // with the redirection inside it.
        EXPECT_TRUE(rktest::run("(openssl x509 -inform DER -in " + dir_.path(name + ".der") +
                                " -noout -text > " + dir_.path(name + ".txt") + ")"));
        Bytes text = dir_.read(name + ".txt");
        return std::string(text.begin(), text.end());
    }
};

// Each step feeds the next: the signing request yields a public key, the test authority certifies
// it, 0xB811 turns the certificate into a blob, and that blob goes into all later commands. A
// failure early on is therefore fatal to the test.
TEST_P(SkmHostTest, ProvisioningAndServiceKeysEndToEnd) {
    // The test asks for services called WALLET and HEALTH, which only a build with the test names
    // knows.
    if (!ROOTKEY_SERVICE_NAMES_ARE_TEST) GTEST_SKIP() << "the build names other services";
    const std::string uid = rktest::kDrkUid;
    int32_t result = 0;
    // 0xB810: the signing request, opened as the provisioning application.
    Bytes sealed =
        command(0xB810, {{18, rktest::text_bytes("device-42")}, {19, rktest::text_bytes(uid)}}, &result);
    ASSERT_EQ(result, 0);
    Bytes csr = open_as(kProv, sealed);
    ASSERT_FALSE(csr.empty());
    // Element 8 is the signed part of the request and element 25 the signature over it. The public
    // key, element 27, lies inside the signed part, so the signature covers the key that checks
    // it.
    Bytes data = rktest::tlv_value(rktest::tlv_entries(csr, 3), 8);
    Bytes spki = rktest::tlv_value(rktest::tlv_entries(data, 3), 27);
    dir_.write("data", data);
    dir_.write("sig", rktest::tlv_value(rktest::tlv_entries(csr, 3), 25));
    dir_.write("spki.der", spki);
    ASSERT_TRUE(rktest::run("openssl pkey -pubin -inform DER -in " + dir_.path("spki.der") + " -out " +
                            dir_.path("spki.pem")));
    // The request verifies under its own key, which shows that the application holds the matching
    // private key.
    EXPECT_TRUE(rktest::run("openssl dgst -sha256 -verify " + dir_.path("spki.pem") + " -signature " +
                            dir_.path("sig") + " " + dir_.path("data")));
    // The provisioning application of the same device takes it as a signing request (0xA803).
    {
        // A second session on the same context, while the one to the service key manager stays
        // open. invoke is tied to session_, so this call is put together by hand.
        TEEC_Session prov{};
        const TEEC_UUID provUuid = kProvisioning.uuid;
        ASSERT_EQ(TEEC_OpenSession(&context_, &prov, &provUuid, TEEC_LOGIN_PUBLIC, nullptr, nullptr, nullptr),
                  TEEC_SUCCESS);
        // The sealed object is passed on exactly as 0xB810 returned it, without being opened in
        // between.
        Bytes payload = rktest::tlv_request({{21, sealed}});
        Bytes buffer = command_buffer(0xA803, static_cast<uint32_t>(payload.size()), 8 + 8192);
        std::copy(payload.begin(), payload.end(), buffer.begin() + 8);
        TEEC_Operation op{};
        op.paramTypes = kInOut;
        op.params[0].tmpref = {buffer.data(), buffer.size()};
        uint32_t origin = 0;
        const auto answer = static_cast<int32_t>(TEEC_InvokeCommand(&prov, 0, &op, &origin));
#if defined(ROOTKEY_SERVER_TEST_PRIVATE_KEY)
        // With the server's test key in the build the whole command must succeed. Otherwise the
        // only demand is that it does not end in -12008.
        EXPECT_EQ(answer, 0);
#else
        EXPECT_NE(answer, -12008);
#endif
        TEEC_CloseSession(&prov);
    }

    // The authority's certificate for that key, and 0xB811.
    const std::string authority = rktest::make_authority_certificate(dir_);
    rktest::DrkRequest request;
    // The certificate is issued for the key from the application's own request, and its subject is
    // built from the same uid.
    request.spki = spki;
    request.subject = rktest::drk_subject(uid);
    request.caCert = authority;
    Bytes drk = rktest::issue_drk_certificates(dir_, {request}).at(0);
    ASSERT_FALSE(drk.empty());
    dir_.write("drk.der", drk);
    ASSERT_TRUE(rktest::run("openssl x509 -inform DER -in " + dir_.path("drk.der") + " -out " +
                            dir_.path("drk.pem")));
    // Confirms the test's own certificate first, so that a refusal by 0xB811 cannot be blamed on a
    // broken chain.
    ASSERT_TRUE(rktest::run("openssl verify -CAfile " + authority + " " + dir_.path("drk.pem")));
    Bytes blob = command(0xB811, {{27, drk}}, &result);
    ASSERT_EQ(result, 0);

    // The read-only commands.
    EXPECT_EQ(command(0xBA17, {{15, blob}}, &result),
              rktest::tlv_request({{19, rktest::text_bytes(uid)}, {18, rktest::text_bytes("device-42")}}));
    EXPECT_EQ(result, 0);
    // Success with an empty payload is the whole answer of this command.
    EXPECT_EQ(command(0x0120, {{15, blob}}, &result), Bytes{});
    EXPECT_EQ(result, 0);
    EXPECT_EQ(command(0xBB19, {{15, blob}}, &result), rktest::text_bytes(uid));
    // The certificate must come back byte for byte as the authority issued it.
    EXPECT_EQ(command(0xBB20, {{15, blob}}, &result), drk);

    // "PROV" names where signing requests go, no service: no key is made for it.
    command(0xB914,
            {{36, rktest::text_bytes("PROV")},
             {18, rktest::text_bytes("one")},
             {39, rktest::text_bytes("two")},
             {16, Bytes{1, 0, 0, 0, 0}},
             {15, blob}},
            &result);
    EXPECT_EQ(result, -12014);

    // 0xB914 for an RSA and an EC service.
    const std::string drkText = certificate_text("drk");
    const size_t ski = drkText.find("X509v3 Subject Key Identifier:");
    ASSERT_NE(ski, std::string::npos);
    // The label is 30 characters long, and the identifier after it has 20 bytes: 40 hex digits and
    // 19 colons make 59 characters. The colon count below catches a cut at the wrong place.
    const std::string drkKeyId = drkText.substr(drkText.find_first_not_of(" \n", ski + 30), 59);
    ASSERT_EQ(std::count(drkKeyId.begin(), drkKeyId.end(), ':'), 19) << drkKeyId;
    // certType travels as the first byte of element 16, and tid is the application that the answer
    // must be sealed for.
    const struct {
        const char* name;
        uint8_t certType;
        uint8_t tid[16];
    } services[] = {
        {"WALLET", 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'W', 'A', 'L', 'L', 'E', 'T'}},
        {"HEALTH", 4, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'H', 'E', 'A', 'L', 'T', 'H'}},
    };
    for (const auto& s : services) {
        SCOPED_TRACE(s.name);
        Bytes answer = command(0xB914,
                               {{36, rktest::text_bytes(s.name)},
                                {18, rktest::text_bytes("one")},
                                {39, rktest::text_bytes("two")},
                                {16, Bytes{s.certType, 0, 0, 0, 0}},
                                {15, blob}},
                               &result);
        ASSERT_EQ(result, 0);
        // Opening as the service's own application shows who the answer is for. Its four elements
        // come in fixed order: device root key certificate, service certificate, private key,
        // application id. Both certificates carry tag 1, so only their position tells them apart.
        std::vector<rktest::Element> elements = rktest::tlv_entries(open_as(s.tid, answer), 0);
        ASSERT_EQ(elements.size(), 4u);
        EXPECT_EQ(elements[0], rktest::Element(1, drk));
        EXPECT_EQ(elements[3], rktest::Element(4, Bytes(s.tid, s.tid + 16)));
        ASSERT_EQ(elements[1].first, 1);
        ASSERT_EQ(elements[2].first, 3);
        dir_.write("svc.der", elements[1].second);
        dir_.write("key.der", elements[2].second);
        ASSERT_TRUE(rktest::run("openssl x509 -inform DER -in " + dir_.path("svc.der") + " -out " +
                                dir_.path("svc.pem")));
        // The authority is the only trust anchor. The device root key certificate is passed as
        // untrusted, so it must itself chain to the authority for the service certificate to
        // verify.
        EXPECT_TRUE(rktest::run("openssl verify -CAfile " + authority + " -untrusted " +
                                dir_.path("drk.pem") + " " + dir_.path("svc.pem")));
        const std::string text = certificate_text("svc");
        // The subject joins the device uid and the service name with a colon, ending for example
        // in ":WALLET".
        EXPECT_NE(text.find("UID = " + uid + ":" + s.name), std::string::npos) << text;
        EXPECT_NE(
            text.find("X509v3 Key Usage: critical\n                Digital Signature, Non Repudiation, Key "
                      "Encipherment, Data Encipherment"),
            std::string::npos)
            << text;
        // The issuer's key identifier has to be the subject key identifier of the device root key
        // certificate. The comparison uses openssl's printed text, so line break and indentation
        // count as well.
        EXPECT_NE(text.find("X509v3 Authority Key Identifier: \n                " + drkKeyId),
                  std::string::npos)
            << drkKeyId << "\n"
            << text;
        // Both dates are fixed, whatever day the test runs. They lie 4380 days apart, which is 12
        // * 365; the three leap days in between move the end from January 31 to January 28.
        EXPECT_NE(text.find("Not Before: Jan 31 12:00:00 2019 GMT"), std::string::npos) << text;
        EXPECT_NE(text.find("Not After : Jan 28 12:00:00 2031 GMT"), std::string::npos) << text;
        // The private key is the certificate's.
        ASSERT_TRUE(rktest::run("(openssl pkey -inform DER -in " + dir_.path("key.der") + " -pubout > " +
                                dir_.path("from_key.pem") + ")"));
        ASSERT_TRUE(rktest::run("(openssl x509 -in " + dir_.path("svc.pem") + " -noout -pubkey > " +
                                dir_.path("from_cert.pem") + ")"));
        // Both files hold a public key in PEM, one derived from the private key and one taken from
        // the certificate, so equal bytes mean that the two belong together.
        EXPECT_EQ(dir_.read("from_key.pem"), dir_.read("from_cert.pem"));
    }
}

// Only the service key manager knows these commands, so the suite has this single parameter.
INSTANTIATE_TEST_SUITE_P(ServiceKeyManager, SkmHostTest, ::testing::Values(kServiceKeyManager),
                         [](const auto& info) { return std::string(info.param.name).substr(8); });

}  // namespace

// The provisioning application's operations in process: keybox unwrap with the independent
// server peer (tests/prov_peer.py) writing the TAK blobs, the creator checks of signing-request
// encryption, and the device-root name deny list.
#include "common/rk_errors.h"
#include "common/shell/cmd_table.h"
#include "common/tee/tee_adapter.h"
#include "common/tlv/tlv.h"
#include "prov/cmd_table.h"
#include "prov/csr/encrypt_csr.h"
#include "prov/deny_list/root_name_deny_list.h"
#include "prov/keybox/unwrap_tak_blob.h"
#include "rk_test_util.h"

#include <muraven/device.h>
#include <muraven/runtime.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace {

using rktest::Bytes;

const uint8_t kSkmUuid[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x53, 0x4b, 0x4d};
const uint8_t kProvUuid[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x50, 0x52, 0x56, 0x54, 0x45, 0x45};
const uint8_t kKeymasterUuid[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x4b, 0x45, 0x59, 0x4d, 0x53, 0x54};
const uint8_t kOtherUuid[16] = {0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
const std::string kIv = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";
const std::string kKeybox = "<Keybox><Key algorithm=\"ecdsa\">test keybox</Key></Keybox>\n";

Bytes seal(const uint8_t creator[16], const uint8_t target[16], const Bytes& content) {
    muraven::AsApp as(muraven::uuid_from_bytes(creator));
    Bytes object(content.size() + RK_SECURE_OBJECT_OVERHEAD);
    size_t length = object.size();
    EXPECT_EQ(createSecureObject(content.data(), content.size(), object.data(), &length, target, 16), RK_OK);
    object.resize(length);
    return object;
}

// Opens `object` as the keymaster, checking that ORMSEAL#PROV made it.
Bytes open_as_keymaster(const Bytes& object) {
    muraven::AsApp as(muraven::uuid_from_bytes(kKeymasterUuid));
    Bytes plain(object.size());
    size_t length = plain.size();
    EXPECT_EQ(openSecureObject(object.data(), object.size(), plain.data(), &length, kProvUuid, 16), RK_OK);
    plain.resize(length);
    return plain;
}

// TAK blobs made by the peer once for the whole suite (one Python start).
class ProvOpsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rktest::ScratchDir dir;
        dir.write("keybox", rktest::text_bytes(kKeybox));
        dir.write("other", rktest::text_bytes("not a keybox at all, but long enough"));
        std::string jobs;
        const char* const made[][2] = {{"current", "keybox_current:keybox"},
                                       {"previous", "keybox_previous:keybox"},
                                       {"current_other", "keybox_current:other"}};
        for (const auto& m : made) {
            std::string job = m[1];
            std::string context = job.substr(0, job.find(':')), input = job.substr(job.find(':') + 1);
            jobs += "tak-blob " + context + " " + kIv + " " + dir.path(input) + " " + dir.path(m[0]) + "\n";
        }
        dir.write("jobs", rktest::text_bytes(jobs));
        ASSERT_TRUE(rktest::run(std::string("python3 ") + ROOTKEY_PROV_PEER + " batch " + dir.path("jobs")));
        for (const auto& m : made) blobs_[m[0]] = dir.read(m[0]);
    }
    void SetUp() override {
        muraven::device::reset();
        rktest::reset_log_ring();
    }

    int unwrap(const Bytes& blob, Bytes* out, size_t capacity = 16384) {
        muraven::AsApp as(muraven::uuid_from_bytes(kProvUuid));
        out->assign(capacity, 0);
        size_t length = capacity;
        int result = unwrapTakBlob(blob.data(), blob.size(), out->data(), &length);
        if (result == RK_OK) out->resize(length);
        return result;
    }

    static std::map<std::string, Bytes> blobs_;
    platform::log::Capture capture_;
};

std::map<std::string, Bytes> ProvOpsTest::blobs_;

#if ROOTKEY_VWBC_CONTEXTS_ARE_TEST
TEST_F(ProvOpsTest, KeyboxUnderEitherContextLeavesSealedForTheKeymaster) {
    Bytes sealed;
    ASSERT_EQ(unwrap(blobs_["current"], &sealed), RK_OK);
    EXPECT_EQ(open_as_keymaster(sealed), rktest::text_bytes(kKeybox));
    EXPECT_FALSE(rktest::logged(capture_, "Failed VWBC decryption of new key with error 13001."));

    ASSERT_EQ(unwrap(blobs_["previous"], &sealed), RK_OK);
    EXPECT_EQ(open_as_keymaster(sealed), rktest::text_bytes(kKeybox));
    // The current context failed first, at the padding or at the content check.
    EXPECT_EQ(rktest::count_logged(capture_, "Failed VWBC decryption of new key with error 13001.") +
                  rktest::count_logged(capture_, "Failed VWBC decryption of new key with error 0."),
              1);

    // Only the keymaster can open it.
    muraven::AsApp as(muraven::uuid_from_bytes(kSkmUuid));
    Bytes plain(sealed.size());
    size_t length = plain.size();
    EXPECT_NE(openSecureObject(sealed.data(), sealed.size(), plain.data(), &length, kProvUuid, 16), RK_OK);
}

TEST_F(ProvOpsTest, TextThatIsNoKeyboxFallsBackToThePreviousContext) {
    Bytes sealed;
    // Decrypted fine under the current context but refused by the content check; the previous
    // context then meets a ciphertext that is not its own and ends in bad padding.
    EXPECT_EQ(unwrap(blobs_["current_other"], &sealed), 13001);
    EXPECT_TRUE(rktest::logged(capture_, "Failed VWBC decryption of new key with error 0."));
    EXPECT_TRUE(rktest::logged(capture_, "Failed VWBC decryption of old key with error 13001."));
}

TEST_F(ProvOpsTest, SealedKeyboxLargerThanTheOutputIsRefused) {
    Bytes sealed;
    EXPECT_EQ(unwrap(blobs_["current"], &sealed, kKeybox.size() + 10), RK_ERR_LENGTH);
}
#endif

TEST_F(ProvOpsTest, MalformedTakBlobsAreRefusedBeforeDecryption) {
    Bytes good = {2, 16, 0};
    good.resize(3 + 16, 0x11);
    good.insert(good.end(), {6, 32, 0});
    good.resize(22 + 32, 0x22);
    auto with = [&](size_t at, uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    Bytes shortBlob(good.begin(), good.end() - 1);  // announces 32 bytes, holds 31
    Bytes bigM = with(21, 0x40);                    // m = 16384 + 32
    bigM[20] = 32;
    Bytes headerOnly(good.begin(), good.begin() + 21);
    struct Case {
        const char* name;
        Bytes blob;
        const char* message;
    } cases[] = {
        {"first tag", with(0, 3), "Wrong tag(0x3) inserted."},
        {"IV length 15", with(1, 15), "Invalid IV length 15."},
        {"ciphertext tag", with(19, 7), "Wrong tag(0x7) inserted."},
        {"length above 16384", bigM, "Invalid TAK Blob length. 16416."},
        {"shorter than announced", shortBlob, "Invalid TAK Blob length. 32."},
        {"header cut short", headerOnly, "Invalid TAK Blob length. 21."},
        {"two bytes", Bytes{2, 16}, "Invalid TAK Blob length. 2."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        EXPECT_EQ(unwrap(c.blob, &out), RK_ERR_WRONG_TAG);
        EXPECT_TRUE(rktest::logged(capture_, c.message));
    }
    EXPECT_FALSE(rktest::logged(capture_, "Failed VWBC decryption of new key with error 13001."));
    Bytes out(64);
    size_t length = out.size();
    EXPECT_EQ(unwrapTakBlob(good.data(), 0, out.data(), &length), RK_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(unwrapTakBlob(good.data(), good.size(), out.data(), nullptr), RK_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(rktest::logged(capture_, "unwrapTakBlob : Invalid agrument."));
}

// Each command takes signing requests from its own application only.
TEST_F(ProvOpsTest, SigningRequestsOpenOnlyFromTheirOwnCreator) {
    Bytes request = rktest::text_bytes("a certificate signing request");
    const struct {
        const char* name;
        const uint8_t* creator;
        bool skmAccepted;
        bool keymasterAccepted;
    } creators[] = {
        {"service key manager", kSkmUuid, true, false},
        {"keymaster", kKeymasterUuid, false, true},
        {"another application", kOtherUuid, false, false},
    };
    for (const auto& c : creators) {
        SCOPED_TRACE(c.name);
        Bytes object = seal(c.creator, kProvUuid, request);
        muraven::AsApp as(muraven::uuid_from_bytes(kProvUuid));
        for (uint32_t appId : {1u, 2u}) {
            Bytes out(32760);
            size_t length = out.size();
            int result = encryptCertificateSigningRequest(appId, object.data(), object.size(), out.data(), &length);
            bool accepted = appId == 1 ? c.skmAccepted : c.keymasterAccepted;
            if (accepted) {
#if defined(ROOTKEY_SERVER_TEST_PRIVATE_KEY)
                EXPECT_EQ(result, RK_OK) << appId;
#else
                EXPECT_NE(result, RK_ERR_CREATOR) << appId;
#endif
            } else {
                EXPECT_EQ(result, RK_ERR_CREATOR) << appId;
            }
        }
    }
}

#if ROOTKEY_VWBC_CONTEXTS_ARE_TEST && defined(ROOTKEY_SERVER_TEST_PRIVATE_KEY)
// The server peer opens what each command makes of a request from its own creator: GCM under a
// fresh key, the key white-box encrypted and wrapped with RSA to the server key; n + 303 bytes.
TEST_F(ProvOpsTest, ServerPeerOpensTheEncryptedSigningRequest) {
    rktest::ScratchDir dir;
    std::string jobs;
    const struct {
        uint32_t appId;
        const uint8_t* creator;
        size_t length;
    } cases[] = {{1, kSkmUuid, 1}, {1, kSkmUuid, 700}, {2, kKeymasterUuid, 4096 - RK_SECURE_OBJECT_OVERHEAD}};
    std::vector<Bytes> requests;
    for (size_t i = 0; i < std::size(cases); ++i) {
        Bytes request(cases[i].length);
        for (size_t k = 0; k < request.size(); ++k) request[k] = static_cast<uint8_t>(k * 13 + i);
        requests.push_back(request);
        Bytes object = seal(cases[i].creator, kProvUuid, request);
        muraven::AsApp as(muraven::uuid_from_bytes(kProvUuid));
        Bytes out(32760);
        size_t length = out.size();
        ASSERT_EQ(encryptCertificateSigningRequest(cases[i].appId, object.data(), object.size(), out.data(), &length),
                  RK_OK);
        EXPECT_EQ(length, request.size() + 303);
        out.resize(length);
        std::string n = std::to_string(i);
        dir.write("encrypted" + n, out);
        jobs += std::string("open-csr ") + ROOTKEY_SERVER_TEST_PRIVATE_KEY + " " + dir.path("encrypted" + n) + " " +
                dir.path("opened" + n) + "\n";
    }
    dir.write("jobs", rktest::text_bytes(jobs));
    ASSERT_TRUE(rktest::run(std::string("python3 ") + ROOTKEY_PROV_PEER + " batch " + dir.path("jobs")));
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(dir.read("opened" + std::to_string(i)), requests[i]) << i;
}
#endif

TEST_F(ProvOpsTest, SigningRequestSizeIsCheckedBeforeOpening) {
    muraven::AsApp as(muraven::uuid_from_bytes(kProvUuid));
    Bytes big(4097, 0x30), out(32760);
    for (size_t length : {size_t{4097}, size_t{0}}) {
        size_t capacity = out.size();
        EXPECT_EQ(encryptCertificateSigningRequest(1, big.data(), length, out.data(), &capacity),
                  RK_ERR_INVALID_ARGUMENT);
    }
    size_t capacity = out.size();
    EXPECT_EQ(encryptCertificateSigningRequest(2, big.data(), 100, out.data(), nullptr), RK_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(rktest::count_logged(capture_, "encryptCertificateSigningRequest : Invalid agrument."), 3);
    EXPECT_FALSE(rktest::logged(capture_, "Invalid secure object creator with error 0x1"));

    // Through the dispatcher: the element is fetched first (-22002 when absent).
    uint8_t payload[8];
    ASSERT_EQ(tlvInit(payload, sizeof payload), RK_OK);
    for (uint32_t command : {0xA702u, 0xA803u, 0xA804u}) {
        const CmdRequest request = {command, payload, sizeof payload};
        capacity = out.size();
        EXPECT_EQ(cmdTableRun(provCommandTable, provCommandCount, &request, out.data(), &capacity), -22002);
    }
}

TEST(RootNameDenyList, RefusesListedNamesAndTheirExtensionsOnly) {
    const std::string listed = rootNameDenyList[0];
    const std::string last = rootNameDenyList[ROOT_NAME_DENY_LIST_COUNT - 1];
    struct Case {
        std::string text;
        size_t length;
        bool allowed;
    } cases[] = {
        {listed, listed.size(), false},
        {last, last.size(), false},
        {listed + ":EXTRA", listed.size() + 6, false},
        {listed, listed.size() - 1, true},  // only a prefix of a listed name lies within the length
        {"PHN-P:20991231:00:00:00000000:ROOT", 34, true},
        {"", 0, false},
        {"x", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(checkRootNameDenyList(c.text.c_str(), c.length), c.allowed);
    }
    EXPECT_FALSE(checkRootNameDenyList(nullptr, 10));
    // The generated names all have the first-generation form.
    for (const char* name : rootNameDenyList) {
        std::string n = name;
        EXPECT_EQ(n.size(), 34u) << n;
        EXPECT_EQ(n.rfind("PHN-P:", 0), 0u) << n;
        EXPECT_EQ(n.substr(n.size() - 5), ":ROOT") << n;
    }
}

}  // namespace

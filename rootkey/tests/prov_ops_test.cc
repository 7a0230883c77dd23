// The provisioning application's operations in process: keybox unwrap with the independent
// server peer (tests/prov_peer.py) writing the TAK blobs, the creator checks of signing-request
// encryption, and the device-root name deny list.
#include "VWBCLibrary_src/vwbc_prov.h"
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
#include <vector>

namespace {

using rktest::Bytes;

// Identities the tests take on through AsApp, and name as creators and targets of sealed objects.
// kOtherUuid plays an application that neither signing-request command accepts.
const uint8_t kSkmUuid[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x53, 0x4b, 0x4d};
const uint8_t kProvUuid[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x50, 0x52, 0x56, 0x54, 0x45, 0x45};
const uint8_t kKeymasterUuid[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x4b, 0x45, 0x59, 0x4d, 0x53, 0x54};
const uint8_t kOtherUuid[16] = {0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
// Sixteen bytes in hex, passed to the peer as text in the job lines. All blobs share it, so two
// blobs of the same text differ by their context alone.
const std::string kIv = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";
// 58 bytes long, so padding to whole 16-byte blocks adds 6 bytes and fills four blocks. The
// altered-blob test asserts that range and takes its masks from this text, so a new text has to
// keep to 49 to 63 bytes.
const std::string kKeybox = "<Keybox><Key algorithm=\"ecdsa\">test keybox</Key></Keybox>\n";
// Compared with the end of a console line, behind the log prefix. Its number, 13001, is also the
// result the altered-blob test expects from unwrapTakBlob.
const std::string kNotAKeyboxLine = "Failed VWBC decryption of keybox with error 13001.";

// Makes a secure object as `creator` that names `target` as its reader. The identity is held by
// the local AsApp, so a caller that already holds one, like the loop over refused objects below,
// counts on having its own back on return. Failures are reported with EXPECT because ASSERT cannot
// be used in a function that returns a value.
Bytes seal(const uint8_t creator[16], const uint8_t target[16], const Bytes& content) {
    muraven::AsApp as(muraven::uuid_from_bytes(creator));
    Bytes object(content.size() + RK_SECURE_OBJECT_OVERHEAD);
    // Capacity on the way in, the object's real size on the way out; the resize below depends on
    // it.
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
    // Writes the input texts, lists one job for each blob, runs them all in one peer process and
    // reads the results into blobs_. It belongs to the fixture, so it also runs where the keybox
    // tests are compiled out.
    static void SetUpTestSuite() {
        // Removed when this function returns, which is why the blobs are kept in memory and not as
        // paths.
        rktest::ScratchDir dir;
        dir.write("keybox", rktest::text_bytes(kKeybox));
        dir.write("other", rktest::text_bytes("not a keybox at all, but long enough"));
        // Begins and ends right, with one byte that is no text.
        dir.write("inner", rktest::text_bytes("<Keybox><Key>\x01</Key></Keybox>"));
        std::string jobs;
        // The first string is both the output file and the key in blobs_; the second is the peer's
        // context and the input file, joined by a colon.
        const char* const made[][2] = {{"current", "keybox_current:keybox"},
                                       {"previous", "keybox_previous:keybox"},
                                       {"current_other", "keybox_current:other"},
                                       {"previous_other", "keybox_previous:other"},
                                       {"previous_inner", "keybox_previous:inner"}};
        for (const auto& m : made) {
            std::string job = m[1];
            // "keybox_previous:inner" gives context "keybox_previous" and input "inner", so the
            // job reads: tak-blob, keybox_previous, the IV, the path of inner, the path of
            // previous_inner.
            std::string context = job.substr(0, job.find(':')), input = job.substr(job.find(':') + 1);
            jobs += "tak-blob " + context + " " + kIv + " " + dir.path(input) + " " + dir.path(m[0]) + "\n";
        }
        dir.write("jobs", rktest::text_bytes(jobs));
        // A failure leaves the function here, before the outputs are read, and blobs_ stays empty.
        ASSERT_TRUE(rktest::run(std::string("python3 ") + ROOTKEY_PROV_PEER + " batch " + dir.path("jobs")));
        for (const auto& m : made) blobs_[m[0]] = dir.read(m[0]);
    }
    // Runs before each test. capture_ is a member and so is already recording at this point.
    void SetUp() override {
        muraven::device::reset();
        rktest::reset_log_ring();
    }

    // Calls unwrapTakBlob as the provisioning application and gives the former identity back on
    // return. On success `out` is cut to the sealed object's size; after a refusal it keeps its
    // full capacity, so its size then says nothing about the result.
    int unwrap(const Bytes& blob, Bytes* out, size_t capacity = 16384) {
        muraven::AsApp as(muraven::uuid_from_bytes(kProvUuid));
        out->assign(capacity, 0);
        size_t length = capacity;
        int result = unwrapTakBlob(blob.data(), blob.size(), out->data(), &length);
        if (result == RK_OK) out->resize(length);
        return result;
    }

    // Static because the suite setup fills it before the first fixture object exists, and each
    // test gets a fixture object of its own.
    static std::map<std::string, Bytes> blobs_;
    platform::log::Capture capture_;
};

std::map<std::string, Bytes> ProvOpsTest::blobs_;

#if ROOTKEY_VWBC_CONTEXTS_ARE_TEST
// unwrapTakBlob hands back a secure object and not the keybox text, so the comparison has to go
// through open_as_keymaster. The caller does not say which context a blob was made under; both
// must work through the same call.
TEST_F(ProvOpsTest, KeyboxUnderEitherContextLeavesSealedForTheKeymaster) {
    Bytes sealed;
    ASSERT_EQ(unwrap(blobs_["current"], &sealed), RK_OK);
    EXPECT_EQ(open_as_keymaster(sealed), rktest::text_bytes(kKeybox));
    ASSERT_EQ(unwrap(blobs_["previous"], &sealed), RK_OK);
    EXPECT_EQ(open_as_keymaster(sealed), rktest::text_bytes(kKeybox));
    // The current context failed first under the previous one's blob, without a word.
    EXPECT_EQ(rktest::count_logged(capture_, kNotAKeyboxLine), 0);

    // Only the keymaster can open it.
    muraven::AsApp as(muraven::uuid_from_bytes(kSkmUuid));
    // The creator given below is the right one and the object has just opened for the keymaster,
    // so the reader's identity is what makes this attempt fail.
    Bytes plain(sealed.size());
    size_t length = plain.size();
    EXPECT_NE(openSecureObject(sealed.data(), sealed.size(), plain.data(), &length, kProvUuid, 16), RK_OK);
}

// Whatever an altered blob decrypts to (noise, bad padding, good padding around text that is no
// whole keybox) under either context, the answer is one code and one log line, so the result
// does not say how the blob decrypted.
TEST_F(ProvOpsTest, EveryBlobThatIsNoKeyboxFailsAlike) {
    // A blob is tag 2 with length 16 (3 bytes), the IV at 3 to 18, tag 6 with a two-byte length at
    // 19 to 21, low byte first, and the ciphertext from 22 on.
    constexpr size_t kHeader = 22;
    // An offset into the blob. Within this test it hides the hex string of the same name above.
    constexpr size_t kIv = 3;
    // The keybox fills four blocks with its padding.
    ASSERT_GT(kKeybox.size(), 48u);
    ASSERT_LT(kKeybox.size(), 64u);
    // 64 - 58 = 6: the last block holds ten bytes of text, then six bytes of 6.
    const auto pad = static_cast<uint8_t>(64 - kKeybox.size());
    // The text as it was encrypted, padding included. The re-padding cases need the old byte at a
    // place to force a new one, since in CBC flipping bits of one ciphertext block, or of the IV,
    // flips the same bits in the next text block. With mask old ^ 1 the byte becomes 1: 6 ^ 7 at
    // the end of block 3, and 0x67 ^ 0x66 at the end of block 0.
    Bytes padded = rktest::text_bytes(kKeybox);
    padded.resize(64, pad);
    // Takes the blob by value, so the genuine one stays intact for the next case.
    auto flipped = [](Bytes b, size_t at, uint8_t bits) {
        b[at] ^= bits;
        return b;
    };
    // The first `length` bytes of the ciphertext, with the length word to match.
    auto cut = [&](Bytes b, size_t length) {
        // The length word has to follow the cut. If it still announced 64 bytes, the header check
        // would answer RK_ERR_WRONG_TAG and the case would not get as far as decryption.
        b.resize(kHeader + length);
        b[20] = static_cast<uint8_t>(length);
        b[21] = static_cast<uint8_t>(length >> 8);
        return b;
    };
    struct Case {
        std::string name;
        Bytes blob;
        // Null makes no claim about the padding. Several cases without a context still decrypt
        // with the genuine padding, and noise can end in valid padding by chance.
        const vwbcKeyContext* wellPadded = nullptr;  // the context it decrypts under with valid padding
    };
    std::vector<Case> cases;
    for (const char* context : {"current", "previous"}) {
        const Bytes& genuine = blobs_[context];
        const std::string c = context;
        const vwbcKeyContext* key = c == "current" ? &vwbcKeyboxContext : &vwbcKeyboxPreviousContext;
        // A flipped ciphertext bit garbles its own text block and flips the same bit in the next
        // one. Blocks 0 to 2 therefore spoil the text and leave the padding whole: for block 2,
        // text byte 53 turns from b to r. Block 3 garbles the block that holds the padding.
        for (size_t block = 0; block < 4; ++block)
            cases.push_back({c + ": a bit of block " + std::to_string(block),
                             flipped(genuine, kHeader + 16 * block + 5, 0x10)});
        // Changes text byte 0 from < to =, so the padding is good and the start of the keybox is
        // wrong.
        cases.push_back({c + ": the IV's first byte", flipped(genuine, kIv, 0x01)});
        // Text byte 9, the K of Key, becomes 0xCB: start, end and padding are right, with a byte
        // inside that is no text.
        cases.push_back({c + ": an IV byte out of text", flipped(genuine, kIv + 9, 0x80)});
        // The text now ends in > (0x3E), which is no padding count for a 16-byte block.
        cases.push_back({c + ": the last block cut", cut(genuine, 48)});
        cases.push_back({c + ": one block left", cut(genuine, 16)});
        // 63 bytes here and none in the next case agree with their length words, so the header
        // checks pass and the refusal has to come from the decryption step with the same 13001.
        cases.push_back({c + ": a byte cut", cut(genuine, 63)});
        cases.push_back({c + ": no ciphertext", cut(genuine, 0)});
        // The tail re-padded to one byte of 1 through the block before it: valid padding,
        // a garbled third block.
        cases.push_back({c + ": the tail re-padded", flipped(genuine, kHeader + 32 + 15, pad ^ 0x01), key});
        // One block left, re-padded through the IV: valid padding around "<Keybox><Key al",
        // which begins like a keybox and does not end like one.
        cases.push_back(
            {c + ": one block re-padded", flipped(cut(genuine, 16), kIv + 15, padded[15] ^ 0x01), key});
    }
    cases.push_back({"previous: well padded text that is no keybox", blobs_["previous_other"],
                     &vwbcKeyboxPreviousContext});
    cases.push_back(
        {"current: well padded text that is no keybox", blobs_["current_other"], &vwbcKeyboxContext});
    cases.push_back({"previous: keybox frame around a byte that is no text", blobs_["previous_inner"],
                     &vwbcKeyboxPreviousContext});
    // Console output of the first case, the pattern all later cases are compared with.
    std::vector<std::string> first;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        if (c.wellPadded != nullptr) {
            // What a padding oracle told apart: this one decrypts with valid padding.
            Bytes plain(c.blob.size());
            size_t length = 0;
            // Proves that the case is what its name says. Without this check a wrongly built mask
            // would just give bad padding, and the test would still pass without having tried
            // well-padded text.
            EXPECT_EQ(vwbcProvDecrypt(c.blob.data() + kHeader, c.blob.size() - kHeader, plain.data(), &length,
                                      c.blob.data() + kIv, c.wellPadded),
                      RK_OK);
        }
        // Has to come after the direct decryption above, so that the lines counted below are those
        // of unwrapTakBlob alone.
        capture_.clear();
        EXPECT_EQ(unwrap(c.blob, &out), 13001);
        std::vector<std::string> lines;
        // Takes lines of every tag, while count_logged looks at the TEE console only. Together the
        // checks allow the one expected line and no other output. Whole messages are compared, so
        // the prefix with file and line number must agree as well.
        for (const auto& line : capture_.lines()) lines.push_back(line.message);
        EXPECT_EQ(rktest::count_logged(capture_, kNotAKeyboxLine), 1);
        EXPECT_EQ(lines.size(), 1u);
        if (first.empty()) first = lines;
        EXPECT_EQ(lines, first);
    }
}

// 68 bytes would hold the 58 bytes of text but not the object sealed around it, so the capacity
// has to be measured against the sealed size.
TEST_F(ProvOpsTest, SealedKeyboxLargerThanTheOutputIsRefused) {
    Bytes sealed;
    EXPECT_EQ(unwrap(blobs_["current"], &sealed, kKeybox.size() + 10), RK_ERR_LENGTH);
}
#endif

// Needs no white-box context, so it runs in every build. Wrong lengths and wrong tags share one
// result code; the message tells which check answered.
TEST_F(ProvOpsTest, MalformedTakBlobsAreRefusedBeforeDecryption) {
    // A well-formed blob of 54 bytes: header and IV, then 32 bytes of filler as ciphertext. Each
    // case below departs from it in one respect.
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
    // Low byte 32 and high byte 0x40 make 0x4020 = 16416, just above the limit of 16384.
    Bytes bigM = with(21, 0x40);                    // m = 16384 + 32
    bigM[20] = 32;
    // One byte less than the 22-byte header. The message then gives the blob's own size, 21,
    // whereas a blob shorter than announced is reported with the announced 32.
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
    // The capture is not cleared between cases. That works because the seven messages differ, so a
    // line found can only come from its own case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        EXPECT_EQ(unwrap(c.blob, &out), RK_ERR_WRONG_TAG);
        EXPECT_TRUE(rktest::logged(capture_, c.message));
    }
    // Covers all cases at once: a failed decryption would have left this line, so none of them got
    // that far.
    EXPECT_FALSE(rktest::logged(capture_, kNotAKeyboxLine));
    Bytes out(64);
    size_t length = out.size();
    // Called directly because the unwrap helper always passes a length pointer. No identity is
    // taken on, since the arguments are refused before anything is sealed.
    EXPECT_EQ(unwrapTakBlob(good.data(), 0, out.data(), &length), RK_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(unwrapTakBlob(good.data(), good.size(), out.data(), nullptr), RK_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(rktest::logged(capture_, "unwrapTakBlob : Invalid agrument."));
}

// Each command takes signing requests from its own application only.
TEST_F(ProvOpsTest, SigningRequestsOpenOnlyFromTheirOwnCreator) {
    // Well formed on purpose: command 1 also checks the form, and here the creator alone should
    // decide.
    Bytes request = rktest::signing_request(rktest::text_bytes("a certificate signing request"));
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
        // Sealed before the provisioning identity is taken on in the next line, so the object
        // carries the row's creator.
        Bytes object = seal(c.creator, kProvUuid, request);
        muraven::AsApp as(muraven::uuid_from_bytes(kProvUuid));
        // 1 is the service key manager's command and 2 the keymaster's. Both get the same object,
        // so each row tests one creator against both.
        for (uint32_t appId : {1u, 2u}) {
            Bytes out(32760);
            size_t length = out.size();
            int result = encryptCertificateSigningRequest(appId, object.data(), object.size(), out.data(), &length);
            bool accepted = appId == 1 ? c.skmAccepted : c.keymasterAccepted;
            if (accepted) {
#if defined(ROOTKEY_SERVER_TEST_PRIVATE_KEY)
                EXPECT_EQ(result, RK_OK) << appId;
#else
                // Without the server test key this test does not ask for success, just that the
                // creator was not the reason for a refusal.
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
    // Sizes at the edges. An empty request still makes 271 bytes of TLV, 700 bytes of data make
    // 971, and the last one seals to exactly 4096 bytes, the largest object accepted.
    const struct {
        uint32_t appId;
        const uint8_t* creator;
        size_t length;
    } cases[] = {{1, kSkmUuid, 0}, {1, kSkmUuid, 700}, {2, kKeymasterUuid, 4096 - RK_SECURE_OBJECT_OVERHEAD}};
    std::vector<Bytes> requests;
    for (size_t i = 0; i < std::size(cases); ++i) {
        Bytes request(cases[i].length);
        // The pattern shifts with the case number, so outputs of different cases cannot be taken
        // for one another.
        for (size_t k = 0; k < request.size(); ++k) request[k] = static_cast<uint8_t>(k * 13 + i);
        // The keymaster's request stays raw, because command 2 does not ask for the TLV form.
        if (cases[i].appId == 1) request = rktest::signing_request(request);
        requests.push_back(request);
        Bytes object = seal(cases[i].creator, kProvUuid, request);
        muraven::AsApp as(muraven::uuid_from_bytes(kProvUuid));
        Bytes out(32760);
        size_t length = out.size();
        ASSERT_EQ(encryptCertificateSigningRequest(cases[i].appId, object.data(), object.size(), out.data(), &length),
                  RK_OK);
        // For the empty request 271 + 303 = 574 bytes.
        EXPECT_EQ(length, request.size() + 303);
        out.resize(length);
        std::string n = std::to_string(i);
        dir.write("encrypted" + n, out);
        // Jobs are collected so that the peer starts once, after all requests have been encrypted.
        jobs += std::string("open-csr ") + ROOTKEY_SERVER_TEST_PRIVATE_KEY + " " + dir.path("encrypted" + n) + " " +
                dir.path("opened" + n) + "\n";
    }
    dir.write("jobs", rktest::text_bytes(jobs));
    ASSERT_TRUE(rktest::run(std::string("python3 ") + ROOTKEY_PROV_PEER + " batch " + dir.path("jobs")));
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(dir.read("opened" + std::to_string(i)), requests[i]) << i;
}
#endif

// 0xA803 forwards to the server only what the service key manager builds as a signing request;
// any other object it sealed for this application, a service key blob above all, stays here.
TEST_F(ProvOpsTest, ServiceKeyManagerObjectsOtherThanSigningRequestsAreRefused) {
    // 283 bytes: 0xFE at 0, outer length 280 at 1 (0x18, 0x01), tag 8 at 3, inner 0xFE at 6, tag
    // 18 at 9, the 12 data bytes from 12, tag 25 at 24, its length 256 at 25, the signature from
    // 27. The offsets used below, some counted from the end, follow from this.
    const Bytes request = rktest::signing_request(rktest::text_bytes("request data"));
    auto with = [&](size_t at, uint8_t value) {
        Bytes b = request;
        b[at] = value;
        return b;
    };
    // One TLV entry with its length low byte first: 300 bytes under tag 1 start with 1, 0x2C,
    // 0x01.
    auto entry = [](uint8_t tag, const Bytes& value) {
        Bytes e{tag, static_cast<uint8_t>(value.size()), static_cast<uint8_t>(value.size() >> 8)};
        e.insert(e.end(), value.begin(), value.end());
        return e;
    };
    // A service key blob: certificates, the private key and a UUID, entries without a header.
    Bytes serviceKeyBlob = entry(1, Bytes(300, 0x30));
    for (const Bytes& e :
         {entry(1, Bytes(280, 0x31)), entry(3, Bytes(1190, 0x02)), entry(4, Bytes(16, 0x50))})
        serviceKeyBlob.insert(serviceKeyBlob.end(), e.begin(), e.end());
    // The outer length stays 280, so the extra byte lies outside the container.
    Bytes trailing = request;
    trailing.push_back(0);
    // Keeps all lengths consistent, so nothing but the fixed signature size can refuse it: the
    // outer length drops from 280 to 279 (0x18 to 0x17, no borrow) and the signature's from 256 to
    // 255.
    Bytes shortSignature(request.begin(), request.end() - 1);
    shortSignature[1] -= 1;
    shortSignature[request.size() - 258] = 0xFF;  // entry 25 announces 255 bytes and has them
    shortSignature[request.size() - 257] = 0x00;
    // Also consistent: four more bytes and an outer length of 284. It is refused for the extra
    // entry, not for a wrong length.
    Bytes thirdEntry = request;
    thirdEntry.insert(thirdEntry.end(), {4, 1, 0, 0x50});
    thirdEntry[1] += 4;
    const struct {
        const char* name;
        Bytes content;
    } cases[] = {
        {"service key blob", serviceKeyBlob},
        {"no container", rktest::text_bytes("a certificate signing request")},
        {"outer length one short", with(1, request[1] - 1)},
        {"first entry not 8", with(3, 18)},
        {"request data no container", with(6, 0xFD)},
        {"signature entry not 25", with(request.size() - 259, 26)},
        {"signature of 255 bytes", shortSignature},
        {"a byte after the signature", trailing},
        {"a third entry", thirdEntry},
    };
    // Held for the whole loop; seal changes the identity for the length of its own call.
    muraven::AsApp as(muraven::uuid_from_bytes(kProvUuid));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture_.clear();
        Bytes object = seal(kSkmUuid, kProvUuid, c.content);
        Bytes out(32760, 0xEE);
        size_t length = out.size();
        EXPECT_EQ(encryptCertificateSigningRequest(1, object.data(), object.size(), out.data(), &length),
                  RK_ERR_WRONG_TAG);
        EXPECT_TRUE(rktest::logged(capture_, "Unwrapped object is not a CSR."));
        // A refusal leaves the caller's length at the full capacity.
        EXPECT_EQ(length, out.size());
        // The keymaster's command takes its own objects as they come.
        Bytes own = seal(kKeymasterUuid, kProvUuid, c.content);
        length = out.size();
        // The same contents pass the form check when they come from the keymaster. The final
        // result depends on the build's server key, so just the form error is ruled out.
        EXPECT_NE(encryptCertificateSigningRequest(2, own.data(), own.size(), out.data(), &length),
                  RK_ERR_WRONG_TAG);
    }
#if defined(ROOTKEY_SERVER_TEST_PRIVATE_KEY)
    Bytes object = seal(kSkmUuid, kProvUuid, request);
    Bytes out(32760);
    size_t length = out.size();
    // The unaltered request goes through, which shows that the refusals above come from the
    // alterations.
    EXPECT_EQ(encryptCertificateSigningRequest(1, object.data(), object.size(), out.data(), &length), RK_OK);
#endif
}

TEST_F(ProvOpsTest, SigningRequestSizeIsCheckedBeforeOpening) {
    muraven::AsApp as(muraven::uuid_from_bytes(kProvUuid));
    // Plain filler and no sealed object: had it been opened, the error would be a different one.
    Bytes big(4097, 0x30), out(32760);
    for (size_t length : {size_t{4097}, size_t{0}}) {
        size_t capacity = out.size();
        EXPECT_EQ(encryptCertificateSigningRequest(1, big.data(), length, out.data(), &capacity),
                  RK_ERR_INVALID_ARGUMENT);
    }
    size_t capacity = out.size();
    // 100 bytes is an allowed size, so the missing length pointer is the cause here.
    EXPECT_EQ(encryptCertificateSigningRequest(2, big.data(), 100, out.data(), nullptr), RK_ERR_INVALID_ARGUMENT);
    // Two from the sizes in the loop and one from the null pointer.
    EXPECT_EQ(rktest::count_logged(capture_, "encryptCertificateSigningRequest : Invalid agrument."), 3);
    EXPECT_FALSE(rktest::logged(capture_, "Invalid secure object creator with error 0x1"));

    // Through the dispatcher: the element is fetched first (-22002 when absent).
    uint8_t payload[8];
    // An initialised container without entries, so the request itself is readable and the lookup
    // of the element is what fails.
    ASSERT_EQ(tlvInit(payload, sizeof payload), RK_OK);
    for (uint32_t command : {0xA702u, 0xA803u, 0xA804u}) {
        const CmdRequest request = {command, payload, sizeof payload};
        // Restored for every command, because the length is also an output.
        capacity = out.size();
        EXPECT_EQ(cmdTableRun(provCommandTable, provCommandCount, &request, out.data(), &capacity), -22002);
    }
}

// The check answers true for a name that may be used. A listed name is refused when the text
// begins with it, within the given length.
TEST(RootNameDenyList, RefusesListedNamesAndTheirExtensionsOnly) {
    const std::string listed = rootNameDenyList[0];
    // The last entry shows that the search runs to the end of the table.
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
    // A null name is refused just like an empty one: what cannot be compared is not allowed.
    EXPECT_FALSE(checkRootNameDenyList(nullptr, 10));
    // The generated names all have the first-generation form.
    for (const char* name : rootNameDenyList) {
        std::string n = name;
        EXPECT_EQ(n.size(), 34u) << n;
        // rfind with position 0 can match at the start only, so 0 means that the name begins with
        // the prefix.
        EXPECT_EQ(n.rfind("PHN-P:", 0), 0u) << n;
        EXPECT_EQ(n.substr(n.size() - 5), ":ROOT") << n;
    }
}

}  // namespace

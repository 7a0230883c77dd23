// securechannel: sealing key blocks on the simulated device, UUID texts, the allow-list,
// wrapping for a target application and the wrap self-test command.
#include <gtest/gtest.h>
#include <muraven/device.h>
#include <muraven/runtime.h>
#include <platform/log_capture.h>
#include <teeq_ext.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/base/cmd_record.h"
#include "core/base/uuid_text.h"
#include "core/store/allowlist.h"
#include "core/store/seal.h"
#include "core/store/wrap.h"
#include "core/store/wrap_selftest.h"
#include "tests/tvk_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Application identity the wrap tests run under, also the allow-list entry at index 14. Only
// timeLow and the last node byte are non-zero, so a field parsed into the wrong place shows at
// once.
constexpr char kSelf[] = "ffffffff-0000-0000-0000-000000000030";

// The device is reset on both sides of a test because its root key outlives a test body:
// RefusalsAndAnotherDevice replaces it, and a leftover key would change what later tests derive.
class TvkSeal : public ::testing::Test {
protected:
    void SetUp() override { muraven::device::reset(); }
    void TearDown() override { muraven::device::reset(); }
    platform::log::Capture quiet_;
    // Byte i is i * 7 modulo 256, for example 3 at index 37. As 7 is odd, the 64 values are all
    // different, so a shifted or swapped byte cannot compare equal.
    Bytes block_ = [] {
        Bytes b(64);
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7);
        return b;
    }();
    std::string label_ = "server-identity";
    // Points into label_ and carries no length of its own, so pass it together with label_len()
    // and leave label_ unchanged while it is in use.
    const uint8_t* label() const { return reinterpret_cast<const uint8_t*>(label_.data()); }
    uint32_t label_len() const { return static_cast<uint32_t>(label_.size()); }
};

// Each direction crosses the two names, sealing with one and opening with the other, which proves
// that both use the same key derivation and blob layout.
TEST_F(TvkSeal, RoundTripBothNames) {
    for (uint32_t n : {48u, 64u}) {
        // A blob is 32 bytes longer than its block. The 0xEE filler keeps the first comparison
        // from passing on a buffer that was never written.
        Bytes blob(n + 32), back(n, 0xEE);
        uint32_t blob_len = 0, back_len = 0;
        ASSERT_EQ(seal_blob(block_.data(), n, blob.data(), &blob_len, label(), label_len()), 1);
        EXPECT_EQ(blob_len, n + 32);  // 80 or 96
        ASSERT_EQ(unseal_blob_b(blob.data(), blob_len, back.data(), &back_len, label(), label_len()), 1);
        EXPECT_EQ(back_len, n);
        EXPECT_EQ(back, Bytes(block_.begin(), block_.begin() + n));
        ASSERT_EQ(seal_blob_b(block_.data(), n, blob.data(), &blob_len, label(), label_len()), 1);
        ASSERT_EQ(unseal_blob(blob.data(), blob_len, back.data(), &back_len, label(), label_len()), 1);
        EXPECT_EQ(back, Bytes(block_.begin(), block_.begin() + n));
    }
    // The empty label and the longest one.
    Bytes blob(96), back(64);
    uint32_t blob_len = 0, back_len = 0;
    // 128 bytes is the last accepted label length; the refusal tests use 129.
    const std::string longest(128, 'L');
    for (const std::string& l : {std::string(), longest}) {
        // data() of an empty string is still a real pointer, so this is a label of length 0 and
        // not the null label that seal_blob refuses with -19.
        const auto* p = reinterpret_cast<const uint8_t*>(l.data());
        ASSERT_EQ(seal_blob(block_.data(), 64, blob.data(), &blob_len, p, static_cast<uint32_t>(l.size())),
                  1);
        ASSERT_EQ(unseal_blob(blob.data(), 96, back.data(), &back_len, p, static_cast<uint32_t>(l.size())),
                  1);
    }
}

// A failed open must give -203 and also overwrite the output with zeros, so a caller that ignores
// the result finds no key bytes.
TEST_F(TvkSeal, AnyChangeFailsAndReleasesNoPlaintext) {
    Bytes blob(96);
    uint32_t blob_len = 0;
    ASSERT_EQ(seal_blob(block_.data(), 64, blob.data(), &blob_len, label(), label_len()), 1);
    struct Case {
        const char* name;
        size_t flip;  // byte flipped, or SIZE_MAX for none
        std::string label;
    };
    // The offsets follow the layout of a 96-byte blob: ciphertext in bytes 0 to 63, tag in 64 to
    // 79, salt in 80 to 95. The flips therefore hit bytes 3, 69 and 95, the last being the final
    // byte of the blob.
    const Case cases[] = {
        {"other label", SIZE_MAX, "server-identitx"},
        {"ciphertext", 3, label_},
        {"tag", 64 + 5, label_},
        {"salt", 80 + 15, label_},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh copy, so exactly one thing is wrong and the failure can be
        // put down to it.
        Bytes forged = blob;
        if (c.flip != SIZE_MAX) forged[c.flip] ^= 0x01;
        // Exactly room for the 64-byte key block: nothing may be written past it.
        auto back = std::make_unique<uint8_t[]>(64);
        // With 0xEE in place beforehand, the zeros expected below can only come from unseal_blob
        // itself.
        std::memset(back.get(), 0xEE, 64);
        uint32_t back_len = 0;
        EXPECT_EQ(unseal_blob(forged.data(), 96, back.get(), &back_len,
                              reinterpret_cast<const uint8_t*>(c.label.data()),
                              static_cast<uint32_t>(c.label.size())),
                  -203)
            << c.name;
        EXPECT_EQ(Bytes(back.get(), back.get() + 64), Bytes(64, 0)) << c.name;
    }
}

// The second names behave alike and report their own source lines, so a log tells them apart.
TEST(TvkSealNames, SecondNamesReportOtherLines) {
    platform::log::Capture capture;
    uint8_t block[48] = {}, blob[80];
    uint32_t blob_len = 0;
    // One byte over the longest label. Block and blob have matching sizes, so the label length is
    // the sole reason for both refusals.
    const std::string l129(129, 'x');
    const auto* p = reinterpret_cast<const uint8_t*>(l129.data());
    EXPECT_EQ(seal_blob(block, 48, blob, &blob_len, p, 129), -19);
    EXPECT_EQ(seal_blob_b(block, 48, blob, &blob_len, p, 129), -19);
    const auto lines = tvktest::console_lines(capture);
    // Each refusal must write exactly one record. The space after -19 in the searches below keeps
    // a longer code such as -190 from matching.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("> -19 "), std::string::npos);
    EXPECT_NE(lines[1].find("> -19 "), std::string::npos);
    EXPECT_NE(lines[0], lines[1]);
}

// Bad arguments have codes of their own, -19 for sealing and -505 for opening, distinct from the
// -203 of a blob that does not authenticate.
TEST_F(TvkSeal, RefusalsAndAnotherDevice) {
    Bytes blob(96), back(64);
    // back_len starts at 7 so that the check after the refused calls can show it was left alone.
    uint32_t blob_len = 0, back_len = 7;
    const std::string l129(129, 'x');
    const auto* p129 = reinterpret_cast<const uint8_t*>(l129.data());
    EXPECT_EQ(seal_blob(block_.data(), 64, blob.data(), &blob_len, p129, 129), -19);
    EXPECT_EQ(seal_blob(block_.data(), 64, blob.data(), nullptr, label(), label_len()), -19);
    // A null label is refused even with length 0; an empty label needs a valid pointer.
    EXPECT_EQ(seal_blob(block_.data(), 64, blob.data(), &blob_len, nullptr, 0), -19);
    EXPECT_EQ(unseal_blob(blob.data(), 96, back.data(), &back_len, p129, 129), -505);
    // 15 bytes cannot even hold the 16-byte salt.
    EXPECT_EQ(unseal_blob(blob.data(), 15, back.data(), &back_len, label(), label_len()), -505);
    EXPECT_EQ(unseal_blob(nullptr, 96, back.data(), &back_len, label(), label_len()), -505);
    EXPECT_EQ(back_len, 7u);
    uint8_t key[16];
    EXPECT_EQ(seal_derive_key(nullptr, 16, block_.data(), 16), -19);
    EXPECT_EQ(seal_derive_key_b(key, 16, nullptr, 16), -19);

    // The same input gives the same key on one device, another key on another device.
    uint8_t k1[16], k2[16], k3[16];
    ASSERT_EQ(seal_derive_key(k1, 16, block_.data(), 32), 1);
    ASSERT_EQ(seal_derive_key_b(k2, 16, block_.data(), 32), 1);
    EXPECT_EQ(std::memcmp(k1, k2, 16), 0);
    // Sealing has to come before the root key is replaced, so that the blob belongs to the first
    // device when the second tries to open it.
    ASSERT_EQ(seal_blob(block_.data(), 64, blob.data(), &blob_len, label(), label_len()), 1);
    const uint8_t other_root[32] = {0x42};
    muraven::device::set_root_key(other_root);
    ASSERT_EQ(seal_derive_key(k3, 16, block_.data(), 32), 1);
    EXPECT_NE(std::memcmp(k1, k3, 16), 0);
    // A foreign device looks just like a forged blob: the same -203 and the same zeroed output.
    EXPECT_EQ(unseal_blob(blob.data(), 96, back.data(), &back_len, label(), label_len()), -203);
    EXPECT_EQ(back, Bytes(64, 0));
}

// The derivation's failures as the host TEE can be made to give them: a key size the platform
// cannot allocate (none, or above its largest secret) is -11 alone; a key length whose bit
// count wraps allocates a small object that the derivation then refuses: -113, then -11. (A
// failed read-out, -114, cannot be provoked: the object always holds the derived length.)
TEST(TvkSealDerive, FailuresReportTheirRecords) {
    // In the last case 0x20000002 bytes times 8 is 0x100000010 bits, of which 32-bit arithmetic
    // keeps 0x10, so the object is made for 16 bits while the derivation is asked for the full
    // length.
    const struct {
        uint32_t key_len;
        const char* records;
    } cases[] = {
        {0, "-11 "},
        {513, "-11 "},
        {0x20000002u, "-113 -11 "},
    };
    const uint8_t input[32] = {7};
    for (const auto& c : cases) {
        // A new capture for each case, since logged_codes returns everything captured so far.
        platform::log::Capture capture;
        // The buffer is much smaller than the two large lengths. That works because every case
        // fails before a key byte is written, which the zero check below confirms.
        uint8_t key[16] = {};
        EXPECT_EQ(seal_derive_key(key, c.key_len, input, sizeof input), -11) << c.key_len;
        EXPECT_EQ(tvktest::logged_codes(capture), c.records) << c.key_len;
        EXPECT_EQ(Bytes(key, key + 16), Bytes(16, 0)) << c.key_len;
    }
}

TEST(TvkUuid, ParseAndHexFields) {
    platform::log::Capture quiet;
    TEE_UUID u{};
    ASSERT_EQ(uuid_parse(kSelf, &u), 0);
    EXPECT_EQ(u.timeLow, 0xFFFFFFFFu);
    EXPECT_EQ(u.timeMid, 0);
    EXPECT_EQ(u.timeHiAndVersion, 0);
    const uint8_t node[8] = {0, 0, 0, 0, 0, 0, 0, 0x30};
    EXPECT_EQ(std::memcmp(u.clockSeqAndNode, node, 8), 0);
    // Digits of either case parse to the same values, unlike the allow-list, which compares the
    // text itself. The last two groups stay in text order as eight bytes.
    ASSERT_EQ(uuid_parse("01234567-89ab-CDEF-8a9B-0c1d2e3f4a5b", &u), 0);
    EXPECT_EQ(u.timeLow, 0x01234567u);
    EXPECT_EQ(u.timeMid, 0x89AB);
    EXPECT_EQ(u.timeHiAndVersion, 0xCDEF);
    const uint8_t node2[8] = {0x8a, 0x9b, 0x0c, 0x1d, 0x2e, 0x3f, 0x4a, 0x5b};
    EXPECT_EQ(std::memcmp(u.clockSeqAndNode, node2, 8), 0);
    // Apart from the first two and the empty text, these are 36 characters long, so only a check
    // of each position rejects them. The space and the extra dash matter because strtoul-style
    // parsing would skip the one and take the other as a sign.
    for (const char* bad : {"ffffffff-0000-0000-0000-00000000003", "ffffffff-0000-0000-0000-0000000000300",
                            "ffffffff+0000-0000-0000-000000000030", "fffffffg-0000-0000-0000-000000000030",
                            "ffffffff-0000-0000-0000-00000000003 ", " fffffff-0000-0000-0000-000000000030",
                            "ffffffff-0000-0000-0000--00000000030", ""}) {
        EXPECT_EQ(uuid_parse(bad, &u), -1) << bad;
    }
    EXPECT_EQ(uuid_parse(nullptr, &u), -1);
    EXPECT_EQ(uuid_parse(kSelf, nullptr), -1);

    uint32_t v = 0;
    char* end = nullptr;
    // A named array, because the end pointer is compared with an address inside it: parsing stops
    // at the dash, index 3.
    const char text[] = "1aF-";
    EXPECT_EQ(parse_hex_u32(text, &end, 16, &v), 1);
    EXPECT_EQ(v, 0x1AFu);
    EXPECT_EQ(end, text + 3);
    // The failures differ by cause: no digit at all is -1, a value needing 33 bits is -25, a null
    // result pointer is -500 and an impossible base is -21. A null end pointer is accepted.
    EXPECT_EQ(parse_hex_u32("-", nullptr, 16, &v), -1);
    EXPECT_EQ(parse_hex_u32("1ffffffff", nullptr, 16, &v), -25);
    EXPECT_EQ(parse_hex_u32("12", nullptr, 16, nullptr), -500);
    EXPECT_EQ(parse_hex_u32("12", nullptr, 99, &v), -21);
}

TEST(TvkUuid, AllowListIsExactAndCaseSensitive) {
    EXPECT_EQ(uuid_allowlist_contains(kSelf, 36), 1);
    EXPECT_EQ(uuid_allowlist_contains("ffffffff-0000-0000-0000-00000000000f", 36), 1);
    EXPECT_EQ(uuid_allowlist_contains("ffffffff-0000-0000-0000-00000000000F", 36), 0);  // stored lower case
    // Neither a 35-character prefix of an entry nor an entry with one character added may match.
    EXPECT_EQ(uuid_allowlist_contains(kSelf, 35), 0);
    EXPECT_EQ(uuid_allowlist_contains("ffffffff-0000-0000-0000-000000000030x", 37), 0);
    // Every payment entry is on the list as stored and off it in the other case.
    int upper = 0, lower = 0;
    // Entries 5 to 13 share the 24-character zero prefix and differ in the last 12 characters.
    // Each needs at least one letter there, or flipping the case would leave it unchanged and
    // still on the list.
    for (size_t i = 5; i < 14; ++i) {
        std::string entry = uuid_allowlist[i];
        ASSERT_EQ(entry.size(), 36u);
        EXPECT_EQ(entry.rfind("00000000-0000-0000-0000-", 0), 0u);
        EXPECT_EQ(uuid_allowlist_contains(entry.data(), 36), 1);
        std::string flipped = entry;
        for (char& ch : flipped)
            ch = std::isupper(ch) ? static_cast<char>(std::tolower(ch)) : static_cast<char>(std::toupper(ch));
        EXPECT_EQ(uuid_allowlist_contains(flipped.data(), 36), 0) << entry;
        (entry != flipped && std::any_of(entry.begin(), entry.end(), ::isupper) ? upper : lower)++;
    }
    // Entries with an upper-case letter count in upper, the others in lower. Requiring both proves
    // that the case check ran in both directions.
    EXPECT_GT(upper, 0);
    EXPECT_GT(lower, 0);
    EXPECT_STREQ(uuid_allowlist[14], kSelf);
}

// Takes over the device reset and log capture under a suite name of its own.
class TvkWrap : public TvkSeal {};

// so_wrap_for_ta returns 1 on success, 0 when there is nothing to wrap or no usable argument, and
// a negative code on failure. Each call here fails, and the capacity in out_len must survive it.
TEST_F(TvkWrap, EdgeTable) {
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    uint8_t out[128];
    struct Case {
        const char* name;
        std::string text;
        uint32_t length;
        int expected;
    };
    // The non-hex and misplaced-dash texts keep the full 36 characters, so their content is what
    // fails. At length 64 a terminator would land at index 64, one past the 64-byte fields used
    // further down.
    const Case cases[] = {
        {"35 characters", "ffffffff-0000-0000-0000-00000000003", 35, -19},
        {"non-hex digit", "ffffffff-0000-0000-0000-00000000003g", 36, -19},
        {"dash misplaced", "ffffffff-00000-000-0000-000000000030", 36, -19},
        {"length 64", std::string(64, 'f'), 64, 0},
        {"length 0", "", 0, 0},
    };
    muraven::AsApp as(*muraven::parse_uuid(kSelf));
    for (const auto& c : cases) {
        // One byte larger than the longest text, so the 64-character case stays terminated.
        char field[65] = {};
        std::memcpy(field, c.text.data(), c.text.size());
        uint32_t out_len = sizeof out;
        EXPECT_EQ(so_wrap_for_ta(data, 5, field, c.length, out, &out_len), c.expected) << c.name;
        EXPECT_EQ(out_len, sizeof out) << c.name;
    }
    char field[64] = {};
    std::memcpy(field, kSelf, 36);
    uint32_t out_len = sizeof out;
    // One argument at a time is null or zero while the others stay valid, so each check is reached
    // separately.
    EXPECT_EQ(so_wrap_for_ta(nullptr, 5, field, 36, out, &out_len), 0);
    EXPECT_EQ(so_wrap_for_ta(data, 0, field, 36, out, &out_len), 0);
    EXPECT_EQ(so_wrap_for_ta(data, 5, nullptr, 36, out, &out_len), 0);
    EXPECT_EQ(so_wrap_for_ta(data, 5, field, 36, out, nullptr), 0);
    // The platform refuses a capacity too small for the object.
    out_len = 10;
    EXPECT_EQ(so_wrap_for_ta(data, 5, field, 36, out, &out_len), -241);
    // The capacity stays as given; the size that would have been needed is not reported through
    // it.
    EXPECT_EQ(out_len, 10u);
}

// The object is made under one identity and opened under others, each held by an AsApp in its own
// scope so that two identities never overlap.
TEST_F(TvkWrap, OnlyTheTargetOpensItAndTheCreatorIsThisApplication) {
    const std::string target = "ffffffff-0000-0000-0000-00000000000f";
    const Bytes data = tvktest::bytes("payment token");
    Bytes object(128);
    uint32_t object_len = static_cast<uint32_t>(object.size());
    {
        muraven::AsApp as(*muraven::parse_uuid(kSelf));
        char field[64] = {};
        // A field whose byte after the text is not a terminator: the wrap terminates it.
        std::memset(field, 'Z', sizeof field);
        std::memcpy(field, target.data(), 36);
        ASSERT_EQ(so_wrap_for_ta(data.data(), static_cast<uint32_t>(data.size()), field, 36, object.data(),
                                 &object_len),
                  1);
        // The wrap writes into the caller's field, so the field must be writable and have room for
        // one byte after the text.
        EXPECT_EQ(field[36], '\0');
        EXPECT_LE(object_len, data.size() + TEEQ_SO_OVERHEAD);
    }
    SecureObjectTarget creator{};
    creator.kind = TEEQ_SO_KIND_NAMED;
    // The same identity as kSelf, as 16 raw bytes in text order.
    const uint8_t self_bytes[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x30};
    std::memcpy(creator.uuid, self_bytes, 16);
    // Eleven bytes are the ten characters of the name and its terminator.
    std::memcpy(creator.group, "vorlane_ta", 11);
    {
        muraven::AsApp as(*muraven::parse_uuid(target));
        EXPECT_EQ(TEEQ_CheckSecureObjectCreator(object.data(), object_len, &creator), TEE_SUCCESS);
        Bytes opened(128);
        uint32_t opened_len = static_cast<uint32_t>(opened.size());
        ASSERT_EQ(TEEQ_UnwrapSecureObject(object.data(), object_len, opened.data(), &opened_len),
                  TEE_SUCCESS);
        EXPECT_EQ(Bytes(opened.begin(), opened.begin() + opened_len), data);
    }
    // Being the creator gives no right to open the object: kSelf is refused just like an unrelated
    // application.
    for (const char* other : {kSelf, "ffffffff-0000-0000-0000-000000000021"}) {
        muraven::AsApp as(*muraven::parse_uuid(other));
        Bytes opened(128);
        uint32_t opened_len = static_cast<uint32_t>(opened.size());
        EXPECT_NE(TEEQ_UnwrapSecureObject(object.data(), object_len, opened.data(), &opened_len), TEE_SUCCESS)
            << other;
    }
}

TEST_F(TvkWrap, SelfTestWritesOneAtTheStatusWord) {
    muraven::AsApp as(*muraven::parse_uuid(kSelf));
    // The 0x5A filler makes a stray write anywhere in the record visible.
    std::vector<uint8_t> rec(CMD_RECORD_SIZE, 0x5A);
    rec_put_u32(rec.data(), REC_CODE, 0x483);
    cmd_wrap_selftest(rec.data());
    EXPECT_EQ(rec_get_i32(rec.data(), DOP_STATUS), 1);
    // Only the result word changes.
    rec_put_i32(rec.data(), DOP_STATUS, 0x5A5A5A5A);
    std::vector<uint8_t> expected(CMD_RECORD_SIZE, 0x5A);
    // The command code is set in the expected record too. With the status word put back to four
    // filler bytes, the two records match only if the self-test touched nothing else.
    rec_put_u32(expected.data(), REC_CODE, 0x483);
    EXPECT_EQ(rec, expected);
}

}  // namespace

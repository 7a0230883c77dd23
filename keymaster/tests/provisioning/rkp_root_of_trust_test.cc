// Command 41: the MACed root of trust, its encoding, its tag under the auth-token key over the
// challenge, and the challenge checks.
#include <gtest/gtest.h>
#include <platform/log_capture.h>

#include "der/km_asn1_util.h"
#include "tests/support/km_device_fixture.h"
#include "tests/support/rkp_fixture.h"

namespace {

using kmtest::Bytes;
using kmtest::concat;
using kmtest::hex;
using kmtest::slice;

// The gatekeeper key is set by the fixture itself, so a test can work out the expected tag on its
// own and compare it byte for byte with the one in the answer.
class RkpRootOfTrust : public kmtest::KmDevice {
protected:
    void SetUp() override {
        KmDevice::SetUp();
        muraven::device::set_gatekeeper_key(gatekeeper_key_);
    }
    // Puts the boot state in place before configure runs. A failed ASSERT in here returns from
    // this helper alone; the calling test carries on.
    void configure_with(const kmtest::BootState& state) {
        set_boot_state(state);
        ASSERT_EQ(configure(), 0);
    }
    // Command 41 with a challenge (none: bin0 absent); its error and answer.
    std::pair<int32_t, Bytes> ask(const Bytes* challenge) {
        KM_INDATA* in = kmtest::new_request(41);
        if (challenge) in->bin0 = km_set_ASN1_OCTET_STRING(challenge->data(), challenge->size());
        KM_OUTDATA* out = dispatch(in);
        // -99999 marks a request that got no response at all, apart from the error codes the tests
        // expect. The answer is copied out before the response that holds it is freed.
        std::pair<int32_t, Bytes> result = {out ? kmtest::err_of(out) : -99999, {}};
        if (out && out->bin0) result.second.assign(out->bin0->data, out->bin0->data + out->bin0->length);
        KM_OUTDATA_free(out);
        return result;
    }
    Bytes gatekeeper_key_ = Bytes(32, 0x6A);
};

// The root of trust array inside an answer.
vcbor::ParseResult root_of_trust(const Bytes& answer) {
    // A COSE_Mac0 is an array of protected header, unprotected header, payload and tag. Index 2 is
    // therefore the payload, a byte string whose contents are CBOR again and need a second parse.
    vcbor::ParseResult mac0 = vcbor::Parse(answer);
    return vcbor::Parse(vcbor::BstrValue(vcbor::ArrayAt(mac0.item.get(), 2)));
}

TEST_F(RkpRootOfTrust, AnswerIsATaggedMac0UnderTheAuthTokenKey) {
    configure_with({});
    Bytes challenge(16, 0);
    auto [err, answer] = ask(&challenge);
    ASSERT_EQ(err, 0);
    EXPECT_EQ(slice(answer, 0, 8), hex("D18443A10105A058"));
    // The eight bytes just checked are tag 17, an array of 4, the protected header A10105 (HMAC
    // 256/256) as a 3-byte string, an empty map, and 58, which opens a byte string with a one-byte
    // length. That length is answer[8], and the payload starts at 9.
    size_t payload_len = answer[8];
    Bytes payload = slice(answer, 9, payload_len);
    EXPECT_EQ(slice(payload, 0, 6), hex("D99C41855820"));
    // With a 32-byte boot hash the payload takes 3 + 1 + 34 + 1 + 1 + 34 + 5 = 79 bytes, which
    // makes the answer 9 + 79 + 2 + 32 = 122.
    ASSERT_EQ(answer.size(), 9 + payload_len + 2 + 32);
    EXPECT_EQ(slice(answer, 9 + payload_len, 2), hex("5820"));
    Bytes tag = slice(answer, 11 + payload_len, 32);
    // The tag covers a structure that is not sent: the text MAC0, the protected header, the
    // challenge as external data (50 opens a 16-byte string) and the payload with its length head.
    EXPECT_EQ(tag, kmtest::hmac_sha256(gatekeeper_key_, concat({hex("84644D41433043A1010550"), challenge,
                                                                 Bytes{0x58, static_cast<uint8_t>(payload_len)},
                                                                 payload})));
    vcbor::ParseResult rot = root_of_trust(answer);
    ASSERT_EQ(vcbor::ArraySize(rot.item.get()), 5u);
    EXPECT_EQ(vcbor::BstrValue(vcbor::ArrayAt(rot.item.get(), 0))[0], 0xB7);  // the boot key
    EXPECT_TRUE(cbor_get_bool(vcbor::ArrayAt(rot.item.get(), 1)));
    // Starts at -1 because 0 is the expected value, so a read that stored nothing would show.
    int64_t state = -1, level = 0;
    ASSERT_TRUE(vcbor::IntValue(vcbor::ArrayAt(rot.item.get(), 2), &state));
    EXPECT_EQ(state, 0);
    EXPECT_EQ(vcbor::BstrValue(vcbor::ArrayAt(rot.item.get(), 3))[31], 0x4D);  // the boot hash
    ASSERT_TRUE(vcbor::IntValue(vcbor::ArrayAt(rot.item.get(), 4), &level));
    EXPECT_EQ(level, 20230505);

    // The same challenge gives the same bytes; another changes only the tag.
    EXPECT_EQ(ask(&challenge).second, answer);
    Bytes other(16, 0x01);
    Bytes changed = ask(&other).second;
    ASSERT_EQ(changed.size(), answer.size());
    // The challenge goes into the MAC but not into the headers or the payload, so everything
    // before the last 32 bytes stays the same.
    EXPECT_EQ(slice(changed, 0, answer.size() - 32), slice(answer, 0, answer.size() - 32));
    EXPECT_NE(slice(changed, answer.size() - 32, 32), tag);
}

TEST_F(RkpRootOfTrust, BootAndLockStatesAsRecorded) {
    kmtest::BootState state;
    state.verified_boot_state = 2;
    state.device_locked = 2;
    configure_with(state);
    Bytes challenge(16, 0x33);
    auto [err, answer] = ask(&challenge);
    ASSERT_EQ(err, 0);
    vcbor::ParseResult rot = root_of_trust(answer);
    // With verified boot state 2 the boot key is reported as 32 zero bytes, not left out, so the
    // array keeps its positions.
    EXPECT_EQ(Bytes(vcbor::BstrValue(vcbor::ArrayAt(rot.item.get(), 0)).begin(),
                    vcbor::BstrValue(vcbor::ArrayAt(rot.item.get(), 0)).end()),
              Bytes(32, 0));
    EXPECT_TRUE(cbor_get_bool(vcbor::ArrayAt(rot.item.get(), 1)));  // any non-zero lock value
    int64_t vb = -1;
    ASSERT_TRUE(vcbor::IntValue(vcbor::ArrayAt(rot.item.get(), 2), &vb));
    EXPECT_EQ(vb, 2);
}

TEST_F(RkpRootOfTrust, ChallengeMustBe16Bytes) {
    // 15 and 17 lie on either side of the one accepted length.
    Bytes empty, short_one(15, 0), long_one(17, 0);
    struct {
        const Bytes* challenge;
        int32_t err;
        const char* line;
    } cases[] = {{&short_one, -38, "Invalid input, challenge size: 15"},
                 {&long_one, -38, "Invalid input, challenge size: 17"},
                 {&empty, -21, nullptr},    // the transport wants 1 to 12288 bytes
                 {nullptr, -32, nullptr}};  // and bin0 itself
    for (const auto& c : cases) {
        platform::log::Capture capture;
        auto [err, answer] = ask(c.challenge);
        EXPECT_EQ(err, c.err);
        EXPECT_TRUE(answer.empty());
        if (c.line) {
            EXPECT_TRUE(kmtest::logged(capture, "ERR", "swd_get_root_of_trust", c.line)) << c.line;
        }
    }
}

// Runs without configure, which command 41 does not need. The key lookup's -1000 must come through
// unchanged, with one log line from each of the three levels it passes.
TEST_F(RkpRootOfTrust, AuthTokenKeyFailureFailsTheCommand) {
    muraven::device::set_gatekeeper_status(2);
    Bytes challenge(16, 0);
    platform::log::Capture capture;
    auto [err, answer] = ask(&challenge);
    EXPECT_EQ(err, -1000);
    EXPECT_TRUE(answer.empty());
    EXPECT_TRUE(kmtest::logged(capture, "ERR", "authtoken_mac", "tz_get_key_ex for AUTHTOKEN failed. ret: -1000"));
    EXPECT_TRUE(kmtest::logged(capture, "ERR", "gen_maced_rot", "constructCoseMac0 failed. err: Error computing public key MAC"));
    EXPECT_TRUE(kmtest::logged(capture, "ERR", "swd_get_root_of_trust", "gen_maced_rot() failed. ret: -1000"));
}

}  // namespace

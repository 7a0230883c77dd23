// Commands 26 to 28: the sharing parameters, the sharing check and timestamp tokens, with the
// key derivation and MACs recomputed by the openssl command line.
#include <gtest/gtest.h>

#include <muraven/device.h>

#include "keys/km_shared_hmac.h"
#include "der/km_asn1_util.h"
#include "der/km_key_records.h"
#include "tests/support/km_client.h"

namespace kmtest {
namespace {

// Runs the sharing commands through the client fixture and recomputes the sharing check and a
// token's MAC with the openssl tool. A test fetches the device's own 64-byte parameter set, sends
// two sets in a chosen order as the context, and can ask for timestamp tokens only after that. The
// key is derived here from the pre-shared key and the same ordered context. Sharing state outlives
// a request, so the fixture resets it around each test.
const std::string kPsk = KM_TEST_HMAC_SHARING_PSK;  // the pre-shared key of in-process tests

Bytes bytes_of(const km_asn1_string* s) { return s ? Bytes(s->data, s->data + s->length) : Bytes{}; }

// Big-endian bytes of v: be(256, 4) shifts by 24, 16, 8 and 0 and gives 00 00 01 00. n must stay
// within 8, since a shift by 64 or more is undefined.
Bytes be(uint64_t v, int n) {
    Bytes b(n);
    for (int i = 0; i < n; i++) b[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
    return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

class SharedHmac : public KmClient {
protected:
    void SetUp() override {
        KmClient::SetUp();
        km_shared_hmac_reset_for_testing();
    }
    void TearDown() override {
        km_shared_hmac_reset_for_testing();
        KmClient::TearDown();
    }
    Bytes parameters() {
        KM_OUTDATA* out = nullptr;
        EXPECT_EQ(run(new_request(26), &out), 0);
        Bytes p = concat({bytes_of(out->bin0), bytes_of(out->bin1)});
        KM_OUTDATA_free(out);
        return p;
    }
    // An empty a or b leaves its field unset in the request. check may be null; when the command
    // gives no output it is set to empty bytes.
    int32_t compute(const Bytes& a, const Bytes& b, Bytes* check) {
        KM_INDATA* in = new_request(27);
        if (!a.empty()) in->bin0 = km_set_ASN1_OCTET_STRING(a.data(), a.size());
        if (!b.empty()) in->bin1 = km_set_ASN1_OCTET_STRING(b.data(), b.size());
        KM_OUTDATA* out = nullptr;
        int32_t err = run(in, &out);
        if (check) *check = out ? bytes_of(out->bin0) : Bytes{};
        KM_OUTDATA_free(out);
        return err;
    }
    // The decoded token is the caller's to free, and null when the command gave no output or the
    // output did not decode.
    int32_t token(uint64_t challenge, KM_TIMESTAMP_TOKEN** decoded) {
        KM_INDATA* in = new_request(28);
        in->long0 = km_set_ASN1_INTEGER_u64(challenge);
        KM_OUTDATA* out = nullptr;
        int32_t err = run(in, &out);
        *decoded = out && out->bin0 ? d2i_KM_TIMESTAMP_TOKEN(out->bin0->data, out->bin0->length) : nullptr;
        KM_OUTDATA_free(out);
        return err;
    }
    // `openssl mac` with `options` and `algorithm` over the data; the MAC as hex.
    std::string mac(const std::string& options, const std::string& algorithm, const Bytes& data) {
        write_file("mac.in", data);
        EXPECT_EQ(openssl("mac " + options + " -in mac.in -out mac.out " + algorithm), 0);
        Bytes out = read_file("mac.out");
        std::string hex_text(out.begin(), out.end());
        while (!hex_text.empty() && (hex_text.back() == '\n' || hex_text.back() == '\r')) hex_text.pop_back();
        // The tool prints upper-case hex, while the result is compared with to_hex text.
        for (char& c : hex_text) c = static_cast<char>(tolower(c));
        return hex_text;
    }
    // The shared key as every participant derives it from the context.
    std::string derived_key(const Bytes& context) {
        std::string key;
        // Counter-mode derivation: one CMAC gives 16 bytes, so counters 1 and 2 give the 32-byte
        // key, kept as 64 hex digits for the hexkey option. With a 128-byte context a block has 4
        // + 18 + 1 + 128 + 4 = 155 bytes.
        for (uint32_t i = 1; i <= 2; i++) {
            Bytes block = concat({be(i, 4), text("KeymasterSharedMac"), Bytes(1, 0), context, be(256, 4)});
            key += mac("-cipher AES-256-CBC -macopt hexkey:" + kPsk, "CMAC", block);
        }
        return key;
    }
};

TEST_F(SharedHmac, NegotiationAgreesWithTheProtocol) {
    Bytes own = parameters();
    ASSERT_EQ(own.size(), 64u);
    EXPECT_EQ(Bytes(own.begin(), own.begin() + 32), Bytes(32, 0));
    EXPECT_EQ(parameters(), own);

    Bytes other(64, 0x21);
    Bytes check, again, swapped;
    ASSERT_EQ(compute(own, other, &check), 0);
    ASSERT_EQ(check.size(), 32u);
    std::string key = derived_key(concat({own, other}));
    EXPECT_EQ(to_hex(check), mac("-digest SHA256 -macopt hexkey:" + key, "HMAC", text("Keymaster HMAC Verification")));
    ASSERT_EQ(compute(own, other, &again), 0);
    EXPECT_EQ(again, check);
    // The context is ordered, so the swapped sets derive another key.
    ASSERT_EQ(compute(other, own, &swapped), 0);
    EXPECT_NE(swapped, check);

    Bytes changed = own;
    // Byte 40 lies in the half that came from bin1, so a single changed bit there is enough to
    // have the set refused.
    changed[40] ^= 1;
    EXPECT_EQ(compute(changed, other, nullptr), -38);
    EXPECT_EQ(compute(Bytes(own.begin(), own.end() - 1), other, nullptr), -38);
    EXPECT_EQ(compute(own, Bytes(193, 1), nullptr), -1000);  // a context of 257 bytes
}

TEST_F(SharedHmac, ParametersComeFirst) {
    // Since the reset in SetUp no parameters have been handed out, so even sets of the right size
    // are refused.
    EXPECT_EQ(compute(Bytes(64, 0), Bytes(64, 1), nullptr), -38);
    KM_TIMESTAMP_TOKEN* t = nullptr;
    EXPECT_EQ(token(5, &t), -1000);
    EXPECT_EQ(t, nullptr);
}

TEST_F(SharedHmac, TimestampTokensCarryTheSharedMac) {
    Bytes own = parameters();
    Bytes other(64, 0x33);
    // The device's own set may also stand second; the key below must follow the same order.
    ASSERT_EQ(compute(other, own, nullptr), 0);
    std::string key = derived_key(concat({other, own}));

    // Eight different bytes, so that a wrong byte order in the MAC input shows.
    const uint64_t challenge = 0x0123456789ABCDEFull;
    KM_TIMESTAMP_TOKEN* first = nullptr;
    ASSERT_EQ(token(challenge, &first), 0);
    ASSERT_NE(first, nullptr);
    uint64_t c = 0, ts = 0, level = 0;
    km_get_ASN1_INTEGER_u64(first->challenge, &c);
    km_get_ASN1_INTEGER_u64(first->timestamp, &ts);
    km_get_ASN1_INTEGER_u64(first->security_level, &level);
    EXPECT_EQ(c, challenge);
    EXPECT_EQ(ts, 1000000u);
    EXPECT_EQ(level, 1u);
    Bytes input = concat({text("Auth Verification"), be(challenge, 8), be(ts, 8), be(1, 4)});
    EXPECT_EQ(to_hex(bytes_of(first->hmac)), mac("-digest SHA256 -macopt hexkey:" + key, "HMAC", input));

    muraven::device::set_time_ms(1000250);
    KM_TIMESTAMP_TOKEN* second = nullptr;
    ASSERT_EQ(token(challenge, &second), 0);
    uint64_t ts2 = 0;
    km_get_ASN1_INTEGER_u64(second->timestamp, &ts2);
    EXPECT_EQ(ts2, 1000250u);
    // Challenge and level are the same as before, so the MACs differ only if the timestamp is
    // covered.
    EXPECT_NE(bytes_of(second->hmac), bytes_of(first->hmac));
    KM_TIMESTAMP_TOKEN_free(first);
    KM_TIMESTAMP_TOKEN_free(second);
}

}  // namespace
}  // namespace kmtest

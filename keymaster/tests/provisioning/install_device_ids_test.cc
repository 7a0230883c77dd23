// Command 40: device identifiers MACed under the device's hardware-bound key and sealed, as the
// KM_DEVICE_IDS record that attestation reads back.
#include <gtest/gtest.h>
#include <openssl/hmac.h>
#include <platform/log_capture.h>

#include <algorithm>

#include "attestation/km_attest_keys.h"
#include "attestation/km_device_ids.h"
#include "params/km_params.h"
#include "log/km_log.h"
#include "tee/tz_keys.h"
#include "tests/support/attest_fixture.h"

namespace {

using kmtest::Bytes;
using kmtest::ParamSet;

// These numbers reappear in the expected texts: 0x9000141A in the "too long" log line is kModel,
// and the negative INTEGER in the asn1parse output is kSerial.
constexpr uint32_t kBrand = 0x90001412, kSerial = 0x90001415, kImei = 0x90001416, kImei2 = 0x90001417,
                   kModel = 0x9000141A;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// HMAC-SHA256 computed directly with OpenSSL, so the expected MACs do not come from the code under
// test. Empty data is valid input and gives the record MAC when no identifier is stored.
Bytes hmac(const Bytes& key, const Bytes& data) {
    Bytes mac(32);
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), mac.data(), &len);
    return mac;
}

// The hardware-bound key of the simulated device, as the keymaster derives it.
Bytes hbk() {
    Bytes key(32);
    // EXPECT is used because ASSERT cannot appear in a function that returns a value; on failure
    // the test goes on with whatever key holds.
    EXPECT_EQ(tz_get_key_ex(key.data(), TZ_KEY_DEVICE_ID_HMAC, nullptr, 0), 0);
    return key;
}

Bytes bytes_of(const km_asn1_string* s) { return s ? Bytes(s->data, s->data + s->length) : Bytes{}; }

// The tags of a parameter set, in order.
std::vector<uint32_t> tags_of(const km_stack* set) {
    // A set without entries gives an empty vector, which is what the rows that store nothing
    // compare with.
    std::vector<uint32_t> tags;
    for (int i = 0; i < km_sk_num(set); i++) tags.push_back(km_param_tag(static_cast<KM_PARAM*>(km_sk_value(set, i))));
    return tags;
}

// What command 40 answered: its error and the record (empty without one).
struct Installed {
    int32_t err;
    // -1 means there was no response at all and 0 a response without parameters; a refused command
    // must give 0.
    int params;
    Bytes record;
};

// Fixture whose install() sends a parameter set through the dispatcher and copies the record out,
// and whose unsealed() opens one sealed identifier of a decoded record.
class KmInstallDeviceIds : public kmtest::KmDevice {
protected:
    void TearDown() override {
        km_log_lines_free();
        KmDevice::TearDown();
    }

    // Command 40 through the dispatcher with the parameters; the set is taken over.
    Installed install(km_stack* par) {
        KM_INDATA* in = kmtest::new_request(40);
        in->par = par;
        KM_OUTDATA* out = dispatch(in);
        Installed result{out ? kmtest::err_of(out) : -99999, out ? std::max(km_sk_num(out->par), 0) : -1, {}};
        // The record is taken only when it is the single output parameter. With anything extra it
        // stays empty, and params tells how many there were.
        if (out && km_sk_num(out->par) == 1 && km_get_tag(out->par, KM_TAG_DEVICE_IDS, 0, nullptr) == 1) {
            result.record = bytes_of(km_get_km_param_value(out->par, KM_TAG_DEVICE_IDS, 0));
        }
        KM_OUTDATA_free(out);
        return result;
    }
    Installed install(ParamSet& par) { return install(par.release()); }

    // The plain identifier sealed in enc_par under `tag`.
    static Bytes unsealed(const KM_DEVICE_IDS* ids, uint32_t tag) {
        // Each value in enc_par is itself a DER-encoded KM_EKEY_BLOB, so it is decoded first and
        // opened second. A missing tag, a decoding error and a failed opening all give empty
        // bytes.
        const km_asn1_string* sealed = km_get_km_param_value(ids->enc_par, tag, 0);
        KM_EKEY_BLOB* blob = sealed ? d2i_KM_EKEY_BLOB(sealed->data, sealed->length) : nullptr;
        // Starts as null so that the free() below is valid even when nothing was opened.
        km_bytes plain = {nullptr, 0};
        Bytes out;
        if (blob && deserialize_attestation_key_blob(blob, &plain) == 0) out.assign(plain.data, plain.data + plain.len);
        free(plain.data);
        KM_EKEY_BLOB_free(blob);
        return out;
    }
};

// Served before the configure command, as the factory runs it: this fixture never configures.
TEST_F(KmInstallDeviceIds, SerialOnlyBeforeConfigure) {
    const Bytes serial = text("SER-0042");
    ParamSet par;
    par.bytes(kSerial, serial);
    Installed got = install(par);
    ASSERT_EQ(got.err, 0);
    ASSERT_EQ(got.params, 1);
    KM_DEVICE_IDS* ids = d2i_KM_DEVICE_IDS(got.record.data(), got.record.size());
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(km_get_ASN1_INTEGER_u32(ids->ver), 1u);
    const Bytes key = hbk();
    // There are two levels under the same key: id_par holds hmac(key, identifier), and the
    // record's hmac covers those MACs joined together. With a single identifier that is the MAC of
    // one 32-byte MAC.
    EXPECT_EQ(bytes_of(ids->hmac), hmac(key, hmac(key, serial)));
    EXPECT_EQ(tags_of(ids->id_par), std::vector<uint32_t>{kSerial});
    EXPECT_EQ(bytes_of(km_get_km_param_value(ids->id_par, kSerial, 0)), hmac(key, serial));
    EXPECT_EQ(tags_of(ids->enc_par), std::vector<uint32_t>{kSerial});
    EXPECT_EQ(unsealed(ids, kSerial), serial);
    KM_DEVICE_IDS_free(ids);

    kmtest::Asn1Parse parsed = kmtest::openssl_asn1parse(got.record);
    EXPECT_EQ(parsed.status, 0) << parsed.text;
    // The tag 0x90001415 has its top bit set, so as a signed 32-bit INTEGER it is negative:
    // 0x100000000 - 0x90001415 = 0x6FFFEBEB, printed with a minus sign.
    for (const char* line : {"INTEGER           :01", "OCTET STRING      [HEX DUMP]:", "cont [ 0 ]", "cont [ 1 ]",
                             "INTEGER           :-6FFFEBEB"}) {
        EXPECT_NE(parsed.text.find(line), std::string::npos) << line << "\n" << parsed.text;
    }
}

TEST_F(KmInstallDeviceIds, AbsentRepeatedAndOversizedIdentifiers) {
    const Bytes key = hbk();
    struct Case {
        const char* what;
        // A list of pairs keeps the order and allows the same tag twice, which the repeated-tag
        // row needs.
        std::vector<std::pair<uint32_t, Bytes>> par;
        int32_t err;
        std::vector<uint32_t> stored;  // tags in id_par and enc_par
        // The identifiers' MACs joined in stored order; empty when nothing is stored.
        Bytes mac_input;               // what hmac is taken over
    };
    const Bytes brand = text("brand"), model = text("watch-1"), longest(32, 'L');
    // A repeated tag drops out completely: neither "watch-1" nor "watch-2" is stored and only the
    // brand remains. A request with none of the tags still succeeds and yields a record with two
    // empty sets. The limit is pinned from both sides, with 32 and 33 bytes.
    const Case cases[] = {
        {"none of the nine tags", {{KM_TAG_APPLICATION_ID, text("app")}}, 0, {}, {}},
        {"a repeated tag is skipped", {{kBrand, brand}, {kModel, model}, {kModel, text("watch-2")}}, 0, {kBrand},
         hmac(key, brand)},
        {"32 bytes fit", {{kModel, longest}}, 0, {kModel}, hmac(key, longest)},
        {"33 bytes fail", {{kBrand, brand}, {kModel, Bytes(33, 'L')}}, -1000, {}, {}},
    };
    // All nine at their longest still fit the record's 4096 bytes.
    Case all_nine{"all nine at 32 bytes", {}, 0, {}, {}};
    for (uint32_t tag : km_stored_id_order) {
        // The fill letter comes from the tag's low four bits, for example 0x90001412 gives 'A' + 2
        // = 'C' and 0x9000141A gives 'K'.
        Bytes id(32, static_cast<uint8_t>('A' + (tag & 0xF)));
        all_nine.par.push_back({tag, id});
        all_nine.stored.push_back(tag);
        Bytes mac = hmac(key, id);
        // The order of appending must follow km_stored_id_order, since the record's MAC depends on
        // it. Nine identifiers give 9 * 32 = 288 bytes.
        all_nine.mac_input.insert(all_nine.mac_input.end(), mac.begin(), mac.end());
    }
    std::vector<Case> table(std::begin(cases), std::end(cases));
    table.push_back(all_nine);
    for (const Case& c : table) {
        // km_add_tag refuses a second non-repeatable tag: a repeated one is pushed as it stands.
        km_stack* par = km_sk_new_null();
        for (const auto& [tag, value] : c.par) {
            km_sk_push(par, kmtest::param(tag, nullptr, km_set_ASN1_OCTET_STRING(value.data(), value.size())));
        }
        platform::log::Capture capture;
        Installed got = install(par);
        ASSERT_EQ(got.err, c.err) << c.what;
        if (c.err != 0) {
            EXPECT_EQ(got.params, 0) << c.what;
            // The text is fixed to the one failing row, kModel with 33 bytes; a further failing
            // row would need its own expected line.
            EXPECT_TRUE(kmtest::logged(capture, "ERR", "swd_get_device_id",
                                       "device id too long: tag 0x9000141A, len 33 > 32"));
            EXPECT_TRUE(kmtest::logged(capture, "ERR", "swd_install_device_ids", "Failed to hmac device ids"));
            continue;
        }
        KM_DEVICE_IDS* ids = d2i_KM_DEVICE_IDS(got.record.data(), got.record.size());
        ASSERT_NE(ids, nullptr) << c.what;
        EXPECT_EQ(km_get_ASN1_INTEGER_u32(ids->ver), 1u);
        EXPECT_EQ(tags_of(ids->id_par), c.stored) << c.what;
        EXPECT_EQ(tags_of(ids->enc_par), c.stored) << c.what;
        EXPECT_EQ(bytes_of(ids->hmac), hmac(key, c.mac_input)) << c.what;
        KM_DEVICE_IDS_free(ids);
    }
}

// The record as attestation reads it back: the IMEI matches either stored IMEI, and one
// altered byte of the record's MAC fails the check.
TEST_F(KmInstallDeviceIds, AttestationAcceptsTheRecord) {
    const Bytes imei = text("350000000000001"), imei2 = text("350000000000002");
    ParamSet par;
    par.bytes(kBrand, text("brand")).bytes(kImei, imei).bytes(kImei2, imei2).bytes(kModel, text("watch-1"));
    Installed got = install(par);
    ASSERT_EQ(got.err, 0);

    Bytes altered = got.record;
    KM_DEVICE_IDS* ids = d2i_KM_DEVICE_IDS(got.record.data(), got.record.size());
    ASSERT_NE(ids, nullptr);
    // Finds the MAC's offset by its content. The iterator points into altered and not into ids, so
    // the decoded record can be freed before the byte is changed.
    auto at = std::search(altered.begin(), altered.end(), ids->hmac->data, ids->hmac->data + ids->hmac->length);
    KM_DEVICE_IDS_free(ids);
    ASSERT_NE(at, altered.end());
    // Flips one bit in the last of the 32 MAC bytes. No length or tag changes, so the record still
    // decodes and only the MAC comparison can fail.
    at[31] ^= 0x01;

    struct Case {
        Bytes record;
        Bytes requested;
        int result;
    };
    // Either stored IMEI is accepted. The altered record is asked for an IMEI it does hold, so its
    // -66 comes from the MAC and not from a mismatch; both causes give the same error.
    const Case cases[] = {{got.record, imei, 0}, {got.record, imei2, 0}, {got.record, text("350000000000003"), -66},
                          {altered, imei, -66}};
    for (const Case& c : cases) {
        ParamSet attest;
        attest.bytes(KM_TAG_DEVICE_IDS, c.record).bytes(KM_TAG_ATTESTATION_ID_IMEI, c.requested);
        EXPECT_EQ(swd_attest_ids_params(attest.get()), c.result);
    }
}

TEST_F(KmInstallDeviceIds, SameIdentifiersSameMacsFreshBlobs) {
    KM_DEVICE_IDS* ids[2] = {};
    // A reference, so the decoded record lands in the array and outlives the pass for the
    // comparison below.
    for (auto& rec : ids) {
        ParamSet par;
        par.bytes(kSerial, text("SER-0042")).bytes(kModel, text("watch-1"));
        Installed got = install(par);
        ASSERT_EQ(got.err, 0);
        rec = d2i_KM_DEVICE_IDS(got.record.data(), got.record.size());
        ASSERT_NE(rec, nullptr);
    }
    EXPECT_EQ(bytes_of(ids[0]->hmac), bytes_of(ids[1]->hmac));
    // Sealing the same identifiers again may change bytes but not the record's length.
    EXPECT_EQ(kmtest::encode(&KM_DEVICE_IDS_type, ids[0]).size(), kmtest::encode(&KM_DEVICE_IDS_type, ids[1]).size());
    for (uint32_t tag : {kSerial, kModel}) {
        EXPECT_EQ(bytes_of(km_get_km_param_value(ids[0]->id_par, tag, 0)),
                  bytes_of(km_get_km_param_value(ids[1]->id_par, tag, 0)));
        // The MACs are equal because key and input are equal, while the sealed blobs must differ
        // although they hold the same identifier.
        EXPECT_NE(bytes_of(km_get_km_param_value(ids[0]->enc_par, tag, 0)),
                  bytes_of(km_get_km_param_value(ids[1]->enc_par, tag, 0)));
    }
    for (auto* rec : ids) KM_DEVICE_IDS_free(rec);
}

// Identifiers never reach the log, whatever happens to them.
TEST_F(KmInstallDeviceIds, IdentifiersStayOutOfTheLog) {
    const std::string secret = "IMEI-SECRET-77";
    km_stack* par = km_sk_new_null();
    // The same IMEI twice takes the path that skips repeated tags, and the 40-byte serial below
    // takes the "too long" path, so one request drives both.
    for (int i = 0; i < 2; i++) {
        km_sk_push(par, kmtest::param(kImei, nullptr, km_set_ASN1_OCTET_STRING(text(secret).data(), secret.size())));
    }
    km_sk_push(par, kmtest::param(kSerial, nullptr, km_set_ASN1_OCTET_STRING(Bytes(40, 'Q').data(), 40)));
    platform::log::Capture capture;
    EXPECT_EQ(install(par).err, -1000);
    for (const auto& line : capture.lines()) {
        EXPECT_EQ(line.message.find(secret), std::string::npos) << line.message;
        // Four letters are enough to catch a shortened copy of the 40-byte identifier as well as a
        // whole one.
        EXPECT_EQ(line.message.find("QQQQ"), std::string::npos) << line.message;
    }
}

}  // namespace

// Device identifier attestation: requested identifiers against the factory record (TAK) and the
// maker's serial and IMEI check against the VAK certificate.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <platform/log_capture.h>

#include "attestation/km_attest_cert.h"
#include "attestation/km_device_ids.h"
#include "params/km_params.h"
#include "log/km_log.h"
#include "tests/support/attest_fixture.h"

namespace {

using kmtest::Bytes;
using kmtest::ParamSet;

// The bytes carry no terminating zero, so lengths such as 5 for "brand" are those of the text
// alone.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Tags used inside the factory record. They differ from the tags of a request: the brand is
// 0x90001412 here and 0x900002C6 when asked for, and the code under test has to pair them.
constexpr uint32_t kBrand = 0x90001412, kSerial = 0x90001415, kImei = 0x90001416, kImei2 = 0x90001417,
                   kModel = 0x9000141A;

class KmDeviceIds : public kmtest::KmAttestDevice {
protected:
    void SetUp() override {
        KmAttestDevice::SetUp();
        // Built anew for each test. It has two IMEI entries and no MEID, and the cases below
        // depend on both.
        record_ = kmtest::device_ids_record({{kBrand, text("brand")},
                                             {kSerial, text("SER123")},
                                             {kImei, text("350000000000001")},
                                             {kImei2, text("350000000000002")},
                                             {kModel, text("watch-1")}});
    }

    Bytes record_;
};

TEST_F(KmDeviceIds, RequestedIdentifiersAgainstTheRecord) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, Bytes>> request;
        int result;
    };
    // Only what is requested is compared, so a model alone passes. An IMEI may match either of the
    // two IMEI entries. A wrong value, an identifier the record lacks and one of 33 bytes all give
    // the same -66.
    const Case cases[] = {
        {"model only", {{KM_TAG_ATTESTATION_ID_MODEL, text("watch-1")}}, 0},
        {"all provisioned", {{KM_TAG_ATTESTATION_ID_BRAND, text("brand")}, {KM_TAG_ATTESTATION_ID_SERIAL, text("SER123")},
                             {KM_TAG_ATTESTATION_ID_IMEI, text("350000000000001")}}, 0},
        {"second IMEI", {{KM_TAG_ATTESTATION_ID_IMEI, text("350000000000002")}}, 0},
        {"wrong model", {{KM_TAG_ATTESTATION_ID_MODEL, text("watch-2")}}, -66},
        {"MEID never provisioned", {{KM_TAG_ATTESTATION_ID_MEID, text("A0000000000001")}}, -66},
        {"identifier over 32 bytes", {{KM_TAG_ATTESTATION_ID_BRAND, Bytes(33, 'b')}}, -66},
    };
    for (const Case& c : cases) {
        ParamSet par;
        par.bytes(KM_TAG_DEVICE_IDS, record_);
        // The requested identifiers go into the same set as the record they are checked against.
        for (const auto& [tag, value] : c.request) par.bytes(tag, value);
        EXPECT_EQ(swd_attest_ids_params(par.get()), c.result) << c.what;
    }
    ParamSet no_record;
    no_record.bytes(KM_TAG_ATTESTATION_ID_MODEL, text("watch-1"));
    EXPECT_EQ(swd_attest_ids_params(no_record.get()), -66);
    ParamSet bad_record;
    // 30 00 is an empty SEQUENCE: well-formed DER, but with none of the record's fields.
    bad_record.bytes(KM_TAG_DEVICE_IDS, Bytes{0x30, 0x00}).bytes(KM_TAG_ATTESTATION_ID_MODEL, text("watch-1"));
    EXPECT_EQ(swd_attest_ids_params(bad_record.get()), -66);
}

TEST_F(KmDeviceIds, MismatchLogsTagsAndLengthsOnly) {
    // The capture has to exist before the call whose lines are checked.
    platform::log::Capture capture;
    ParamSet par;
    par.bytes(KM_TAG_DEVICE_IDS, record_).bytes(KM_TAG_ATTESTATION_ID_BRAND, text("otherbrand"));
    EXPECT_EQ(swd_attest_ids_params(par.get()), -66);
    // The current tag and length are those of the request, 10 for "otherbrand"; the saved ones in
    // the next check are those of the record, 5 for "brand".
    EXPECT_TRUE(kmtest::logged(capture, "WRN", "swd_compare_device_ids",
                               "Device id mismatched. current tag : 0x900002C6, len : 10"));
    EXPECT_TRUE(kmtest::logged(capture, "WRN", "swd_deserialize_device_ids", "saved tag : 0x90001412, len : 5"));
    // Every captured line is searched, not just the two above, so an identifier must not turn up
    // in any other message either.
    for (const auto& line : capture.lines()) {
        EXPECT_EQ(line.message.find("otherbrand"), std::string::npos) << line.message;
        EXPECT_EQ(line.message.find("brand,"), std::string::npos) << line.message;
    }
}

TEST_F(KmDeviceIds, AlteredRecordMacFails) {
    KM_DEVICE_IDS* ids = d2i_KM_DEVICE_IDS(record_.data(), record_.size());
    ASSERT_NE(ids, nullptr);
    // Flipping one bit changes the MAC whatever its value and keeps its length, so the record
    // still decodes and only the MAC comparison can fail.
    ids->hmac->data[0] ^= 1;
    Bytes altered = kmtest::encode(&KM_DEVICE_IDS_type, ids);
    KM_DEVICE_IDS_free(ids);
    platform::log::Capture capture;
    ParamSet par;
    // The model matches the record, so a mismatch of identifiers cannot be what causes the -66.
    par.bytes(KM_TAG_DEVICE_IDS, altered).bytes(KM_TAG_ATTESTATION_ID_MODEL, text("watch-1"));
    EXPECT_EQ(swd_attest_ids_params(par.get()), -66);
    // Every refusal here returns -66, so the log line is what shows that the MAC check was the one
    // that failed.
    EXPECT_TRUE(kmtest::logged(capture, "WRN", "swd_check_device_hmac", "Device ids hmac mismatched."));
}

class KmMakerCheck : public KmDeviceIds {
protected:
    // Decodes a new certificate on each call, which the caller frees. d2i_X509 moves the pointer
    // it is given, hence the local p.
    static X509* vak() {
        const Bytes& der = kmtest::test_pki().vak;
        const unsigned char* p = der.data();
        return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    }
    static std::string value_of(const km_stack* par, uint32_t tag) {
        const km_asn1_string* v = km_get_km_param_value(par, tag, 0);
        return v ? std::string(reinterpret_cast<const char*>(v->data), v->length) : "<none>";
    }
};

TEST_F(KmMakerCheck, OutcomeGoesIntoTheDeviceIdentifier) {
    const kmtest::TestPki& pki = kmtest::test_pki();
    struct Case {
        const char* what;
        Bytes serial;
        uint32_t origin;
        bool with_issuer;
        bool with_device;
        int result;
        // Null where the call is expected to fail; the values left in the set are then not looked
        // at.
        const char* device;
    };
    Bytes wrong = pki.serial;
    // One changed bit keeps the serial's length, so this case gets as far as the digest
    // comparison.
    wrong[0] ^= 1;
    // A wrong digest is not an error: the call returns 0 and the verdict is in the device
    // identifier. What must hold beforehand gives -66 instead: a serial of the right length, a key
    // that was not imported (origin 2 is refused), a VAK certificate, and no device identifier in
    // the request.
    const Case cases[] = {
        {"matching digest", pki.serial, 0, true, false, 0, "ID_Attestation:OK"},
        {"wrong digest", wrong, 0, true, false, 0, "ID_Attestation:Abnormal"},
        {"31-byte serial", Bytes(31, 'S'), 0, true, false, -66, nullptr},
        {"imported key", pki.serial, 2, true, false, -66, nullptr},
        {"no VAK certificate", pki.serial, 0, false, false, -66, nullptr},
        {"device already requested", pki.serial, 0, true, true, -66, nullptr},
    };
    for (const Case& c : cases) {
        // New sets for each case, because a successful call changes par.
        ParamSet key, par;
        key.u32(KM_TAG_ORIGIN, c.origin);
        par.bytes(KM_TAG_ATTESTATION_ID_SERIAL, c.serial).bytes(KM_TAG_ATTESTATION_ID_IMEI, pki.imei);
        if (c.with_device) par.text(KM_TAG_ATTESTATION_ID_DEVICE, "dev");
        X509* issuer = c.with_issuer ? vak() : nullptr;
        // Made inside the loop, so the line looked for below must come from this case.
        platform::log::Capture capture;
        EXPECT_EQ(swd_attest_check_device_id(key.get(), par.get(), issuer), c.result) << c.what;
        if (!c.with_issuer) {
            EXPECT_TRUE(kmtest::logged(capture, "ERR", "vak_huid", "failed to get issuer name"));
        }
        if (c.device) {
            // The call itself has added this tag: the successful cases put no device identifier
            // into par.
            EXPECT_EQ(value_of(par.get(), KM_TAG_ATTESTATION_ID_DEVICE), c.device) << c.what;
            EXPECT_EQ(value_of(par.get(), KM_TAG_ATTESTATION_ID_SERIAL), "");
            EXPECT_EQ(value_of(par.get(), KM_TAG_ATTESTATION_ID_IMEI), "");
        }
        // Does nothing for the case without a certificate, where issuer is null.
        X509_free(issuer);
    }
}

}  // namespace

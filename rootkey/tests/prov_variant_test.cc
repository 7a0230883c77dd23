// What differs in the provisioning application's build of the common library: its log lines,
// its sealing (trusted applications only), its name encoder (no domainComponent), its built-in
// server key and its first-generation device root key profile.

#include "common/log/log.h"
#include "common/log/log_ring.h"
#include "common/rk_errors.h"
#include "common/tee/tee_adapter.h"
#include <teeq_ext.h>
#include "crypto/x509/asn1_builders.h"
#include "cert_factory.h"
#include "crypto/x509/cert_verify.h"
#include "crypto/x509/drk_profile.h"
#include "rk_test_util.h"

#include <muraven/device.h>
#include <muraven/runtime.h>

#include <gtest/gtest.h>

namespace {

using rktest::console_lines;

const uint8_t kProvUuid[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x50, 0x52, 0x56, 0x54, 0x45, 0x45};
const uint8_t kQuvDriver[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08};

// The path is cut to the file name, and the line number is set in four columns: 12 gets two
// blanks, while 12345 is wider and is printed whole.
TEST(ProvVariantTest, LinesCarryTheLevelTagAndAPaddedLineNumber) {
    // The pop below takes the oldest line, so leftovers from an earlier test would be returned in
    // place of the first line here.
    rktest::reset_log_ring();
    platform::log::Capture capture;
    log_print(RK_TAG_ERROR, "src/prov/cmd.cc", 12, "failed %d", -2);
    log_print(RK_TAG_INFO, "cmd.cc", 12345, "ok");
    auto lines = console_lines(capture);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[E]ORMSEAL#PROV cmd.cc            :  12: failed -2");
    EXPECT_EQ(lines[1], "[I]ORMSEAL#PROV cmd.cc            :12345: ok");
    char popped[LOG_RING_SLOT_SIZE];
    size_t n = logRingPop(popped, sizeof popped);
    // The ring stores the console line with a newline added. The string is built from the returned
    // length, not from a terminator.
    EXPECT_EQ(std::string(popped, n), lines[0] + "\n");

    capture.clear();
    // A null file name is refused, and log_print reports that itself in one line under its own
    // file name. The line number is left out of the comparison, as it moves with edits to that
    // file.
    EXPECT_EQ(log_print(RK_TAG_ERROR, nullptr, 1, "x"), RK_ERR_INVALID_ARGUMENT);
    ASSERT_EQ(console_lines(capture).size(), 1u);
    EXPECT_EQ(console_lines(capture)[0].rfind("[E]ORMSEAL#PROV log.cc            :", 0), 0u);
    rktest::reset_log_ring();
}

TEST(ProvVariantTest, DriverUuidIsSealedForTheTrustedApplicationGroup) {
    muraven::device::reset();
    uint8_t content[100] = {7};
    uint8_t object[140];
    size_t objectLength = sizeof object;
    {
        // The block ends this identity before the next one is taken on.
        muraven::AsApp as(muraven::uuid_from_bytes(kProvUuid));
        ASSERT_EQ(createSecureObject(content, sizeof content, object, &objectLength, kQuvDriver, 16), RK_OK);
    }
    uint8_t plain[100];
    uint32_t plainLength = sizeof plain;
    {
        muraven::AsApp as(muraven::uuid_from_bytes(kQuvDriver), "quv_drv");
        // Both attempts use the driver's UUID; the second AsApp argument alone differs. As quv_drv
        // the object stays closed although it was sealed to that very UUID, and as vorlane_ta it
        // opens. The target's UUID is thus not enough without the right group.
        EXPECT_NE(TEEQ_UnwrapSecureObject(object, static_cast<uint32_t>(objectLength), plain, &plainLength), 0u);
    }
    muraven::AsApp as(muraven::uuid_from_bytes(kQuvDriver), "vorlane_ta");
    EXPECT_EQ(TEEQ_UnwrapSecureObject(object, static_cast<uint32_t>(objectLength), plain, &plainLength), 0u);
}

TEST(ProvVariantTest, NameEncoderRefusesDomainComponent) {
    platform::log::Capture capture;
    X509Name name{};
    const uint8_t dc[] = {'c', 'o', 'm'};
    // The value is passed with its length, 3, and has no terminator.
    name.attributes[0] = {X509_ATTR_DC, dc, 3};
    name.count = 1;
    EXPECT_EQ(asn1_build_name(&name), nullptr);
    EXPECT_TRUE(rktest::logged(capture, "Error while generation of attribute with id 1"));
    // The same three bytes pass as a common name, so the attribute type was the reason for the
    // refusal.
    name.attributes[0].type = X509_ATTR_CN;
    Asn1Value* built = asn1_build_name(&name);
    EXPECT_NE(built, nullptr);
    asn1_free_values(built);
    rktest::reset_log_ring();
}

TEST(ProvVariantTest, ServerKeyIsBuiltIn) {
    KEY* key = nullptr;
    // The key comes back as a new handle that this test frees.
    ASSERT_EQ(getCAPublicKey(&key, RK_SERVER_KEY), RK_OK);
    EXPECT_EQ(key->type, KEY_TYPE_RSA);
    // 256 bytes, a 2048-bit modulus.
    EXPECT_EQ(KEY_size(key), 256u);
    KEY_free(key);
    rktest::reset_log_ring();
}

// The provisioning copy checks first-generation UIDs and not the two critical flags.
TEST(ProvVariantTest, FirstGenerationProfile) {
    rktest::CertFactory factory;
    struct Row {
        const char* uid;
        int result;
        const char* line;
    };
    // Fields are counted from 0 after the key class, and the length messages give the expected
    // length before the one found: "abc" yields 2 3, and a field that is absent yields 2 0. The
    // first row shows that a digit after ROOT is accepted.
    const Row rows[] = {
        {"PHN-P1:12345678:ab:cd:87654321:ROOT1", RK_OK, nullptr},
        {"PHN-X1:12345678:ab:cd:87654321:ROOT1", RK_ERR_ISSUER_OR_UID, "DRK V1 Keyclass is invalid - PHN-X1."},
        {"PHN-D1:12345678:abc:cd:87654321:ROOT", RK_ERR_ISSUER_OR_UID, "Field(1) length is invalid - 2 3."},
        {"PHN-D1:12345678:ab", RK_ERR_ISSUER_OR_UID, "Field(2) length is invalid - 2 0."},
        {"PHN-D1:12345678:ab:cd:87654321:LEAF", RK_ERR_ISSUER_OR_UID, "Suffix field is invalid - LEAF."},
    };
    for (const Row& row : rows) {
        // The critical flags are off in every certificate here, so the first row's success also
        // shows that they are not checked.
        rktest::Bytes der = factory.drk(std::string("/C=NO/UID=") + row.uid, "drk_noncritical");
        ParsedCert cert;
        // Fills `cert`, which the profile check reads, so it has to come first.
        ASSERT_EQ(verifyCertificateWithCA(der.data(), der.size(), &cert), RK_OK) << row.uid;
        // Starts after the verification, so the expected line can come from the profile check
        // alone.
        platform::log::Capture capture;
        EXPECT_EQ(validateDrkCert(&cert), row.result) << row.uid;
        if (row.line != nullptr) {
            EXPECT_TRUE(rktest::logged(capture, row.line)) << row.uid;
        }
    }
    rktest::reset_log_ring();
}

}  // namespace

// The configure command with the `Tavo` stand-in: the version record, the root of trust in its
// three forms, the integrity status, and the gate it opens.
#include <gtest/gtest.h>
#include <muraven/device.h>
#include <platform/log_capture.h>

#include "keys/km_root_of_trust.h"
#include "keys/km_integrity.h"
#include "params/km_params.h"
#include "keys/km_configured.h"
#include "keys/swd_configure.h"
#include "tee/tavo_client.h"
#include "tests/support/km_device_fixture.h"

namespace {

using kmtest::BootState;
using kmtest::Bytes;
using kmtest::packed_level;
using kmtest::Versions;

// Bytes count up from `fill`, so key_hex(0xB7, 3) is "b7b8b9" and the 32-byte form runs from b7 to
// d6. Since neighbouring bytes differ, a shifted or shortened copy of the boot key fails the
// comparison, which a constant fill would let through.
std::string key_hex(uint8_t fill, size_t n = 32) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(fill + i);
    return kmtest::to_hex(b);
}

// DER of the root of trust as the getter hands it out; the object belongs to the caller and is
// freed here. A null result becomes an empty string of bytes, so it can't match an expected
// encoding.
Bytes rot_der() {
    KM_ROOT_OF_TRUST* rot = swd_get_root_of_trust();
    Bytes der = rot ? kmtest::encode(&KM_ROOT_OF_TRUST_type, rot) : Bytes{};
    KM_ROOT_OF_TRUST_free(rot);
    return der;
}

// The fixture leaves the application unconfigured, which the first test relies on when it expects
// -64 before its own configure. Each test therefore calls configure itself, after setting any boot
// state it wants read.
class KmConfigure : public kmtest::KmDevice {};

TEST_F(KmConfigure, OpensTheGateWithTheVersionRecordAndRootOfTrust) {
    KM_INDATA* request = kmtest::new_request(3);
    request->key = kmtest::octets(10);
    request->par = km_sk_new_null();
    KM_OUTDATA* out = dispatch(request);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(kmtest::err_of(out), -64) << "key commands wait for configure";
    KM_OUTDATA_free(out);

    ASSERT_EQ(configure(), 0);
    EXPECT_EQ(km_is_configured(), 1);
    const km_ver_lev_t* v = swd_get_ver_lev();
    // The first three values come from the request and the boot patch level from the packed level
    // in the root of trust item. The vendor day is 06 and the boot day 05, so mixing up the two
    // fields would show.
    EXPECT_EQ(v->os_version, 130000u);
    EXPECT_EQ(v->os_patchlevel, 202305u);
    EXPECT_EQ(v->vendor_patchlevel, 20230506u);
    EXPECT_EQ(v->boot_patchlevel, 20230505u);

    const km_rot_record* r = swd_get_rot();
    EXPECT_EQ(r->verified_boot_state, 0u);
    EXPECT_EQ(r->device_locked, 1u);
    EXPECT_EQ(kmtest::to_hex(Bytes(r->verified_boot_key, r->verified_boot_key + 32)), key_hex(0xB7));
    EXPECT_EQ(Bytes(r->verified_boot_hash, r->verified_boot_hash + 32), Bytes(32, 0x4D));
    // verified_boot_key, device_locked TRUE, verified_boot_state 0, verified_boot_hash.
    EXPECT_EQ(kmtest::to_hex(rot_der()), "304a0420" + key_hex(0xB7) + "0101ff0a01000420" + kmtest::to_hex(Bytes(32, 0x4D)));
    // A second parser has to accept the same bytes. The length 0x4a is 74: 2 + 32 for the key, 3
    // for the boolean, 3 for the enumerated state and 2 + 32 for the hash.
    auto parsed = kmtest::openssl_asn1parse(rot_der());
    EXPECT_EQ(parsed.status, 0) << parsed.text;
    EXPECT_EQ(km_get_integrity_status(), 0u);
}

// An unusable value doesn't make configure fail; it is replaced from another source. OS version,
// OS patch level and vendor level fall back to the item, while the boot level falls back to the OS
// patch level with day 01, so 202305 becomes 20230501.
TEST_F(KmConfigure, VersionRecordRepairsFromTheRootOfTrustItem) {
    struct Case {
        const char* name;
        Versions request;
        uint32_t boot_packed;
        km_ver_lev_t expected;
    } cases[] = {
        {"os_version 0 takes the item's 13.0.0", {0, 202305, 20230506}, packed_level(2023, 5, 5),
         {130000, 202305, 20230506, 20230505}},
        {"month 13 takes the item's patch level", {130000, 202113, 20230506}, packed_level(2023, 5, 5),
         {130000, 202305, 20230506, 20230505}},
        {"201801 is valid", {130000, 201801, 20230506}, packed_level(2023, 5, 5), {130000, 201801, 20230506, 20230505}},
        {"vendor day 0 takes the item's", {130000, 202305, 20230100}, packed_level(2023, 5, 5),
         {130000, 202305, 20230506, 20230505}},
        {"boot day 0 follows the OS patch level", {130000, 202305, 20230506}, packed_level(2023, 5, 0),
         {130000, 202305, 20230506, 20230501}},
        {"boot before 2018 follows the OS patch level", {130000, 202305, 20230506}, packed_level(2017, 5, 3),
         {130000, 202305, 20230506, 20230501}},
    };
    // The cases share one device and configure again each time, so each also shows that the record
    // is rebuilt and keeps nothing from the case before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BootState s;
        s.boot_patchlevel_packed = c.boot_packed;
        set_boot_state(s);
        ASSERT_EQ(configure(c.request), 0);
        const km_ver_lev_t* v = swd_get_ver_lev();
        EXPECT_EQ(v->os_version, c.expected.os_version);
        EXPECT_EQ(v->os_patchlevel, c.expected.os_patchlevel);
        EXPECT_EQ(v->vendor_patchlevel, c.expected.vendor_patchlevel);
        EXPECT_EQ(v->boot_patchlevel, c.expected.boot_patchlevel);
    }
    // The result is the decimal yyyymmdd: 2018 * 10000 + 12 * 100 + 31 = 20181231. Month 13 gives
    // 0 instead of carrying over into the next year.
    EXPECT_EQ(swd_convert_patchlevel(packed_level(2018, 12, 31)), 20181231u);
    EXPECT_EQ(swd_convert_patchlevel(packed_level(2018, 13, 1)), 0u);
}

TEST_F(KmConfigure, MissingVersionTagLeavesTheApplicationUnconfigured) {
    // kAbsent leaves the vendor patch level out of the request. That differs from a bad value such
    // as day 0, which is repaired: here configure answers -38 and the gate stays shut, so the next
    // command gets -64.
    EXPECT_EQ(configure({130000, 202305, kmtest::kAbsent}), -38);
    EXPECT_EQ(km_is_configured(), 0);
    KM_INDATA* in = kmtest::new_request(2);
    in->par = km_sk_new_null();
    KM_OUTDATA* out = dispatch(in);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(kmtest::err_of(out), -64);
    KM_OUTDATA_free(out);
}

// The second configure refreshes the version record and the raw root of trust record, but the DER
// form stays as first built. Afterwards the two disagree on purpose: the record says unlocked,
// while the DER still carries TRUE and the 0x4D hash.
TEST_F(KmConfigure, LaterConfigureKeepsTheFirstDerRootOfTrust) {
    ASSERT_EQ(configure(), 0);
    Bytes first = rot_der();
    BootState s;
    s.device_locked = 0;
    s.hash_fill = 0x11;
    set_boot_state(s);
    ASSERT_EQ(configure({130000, 202307, 20230701}), 0);
    EXPECT_EQ(swd_get_ver_lev()->os_patchlevel, 202307u);
    EXPECT_EQ(swd_get_rot()->device_locked, 0u);
    EXPECT_EQ(rot_der(), first);
}

// Configure still succeeds when the item can't be read, but with the least favourable values: boot
// state 2, unlocked, a zero key and both integrity bits set. The boot patch level stays 0 here and
// isn't derived from the OS patch level as it is for a bad day.
TEST_F(KmConfigure, UnreachableTavoGivesTheDefaultRootOfTrust) {
    muraven::device::set_tavo_reachable(false);
    ASSERT_EQ(configure(), 0);
    const km_rot_record* r = swd_get_rot();
    EXPECT_EQ(r->verified_boot_state, 2u);
    EXPECT_EQ(r->device_locked, 0u);
    EXPECT_EQ(Bytes(r->verified_boot_key, r->verified_boot_key + 32), Bytes(32, 0));
    EXPECT_EQ(swd_get_ver_lev()->boot_patchlevel, 0u);
    EXPECT_EQ(km_get_integrity_status(), KM_INTEGRITY_TRUSTBOOT | KM_INTEGRITY_WARRANTY);
}

// Only the boot state differs from the default, so the item still holds its usual key; configure
// itself zeroes the key in the record for state 2.
TEST_F(KmConfigure, UnverifiedBootHidesTheKey) {
    BootState s;
    s.verified_boot_state = 2;
    set_boot_state(s);
    ASSERT_EQ(configure(), 0);
    EXPECT_EQ(Bytes(swd_get_rot()->verified_boot_key, swd_get_rot()->verified_boot_key + 32), Bytes(32, 0));
}

// Any build type other than exactly "user" sets the trust boot bit, even when the flag read is 0.
// The "use" case guards against a comparison that accepts a prefix. The warranty case follows the
// trust boot case and expects its own bit alone, so bits must not pile up across configures.
TEST_F(KmConfigure, IntegrityStatusFollowsBuildTypeWarrantyAndTrustBoot) {
    struct Case {
        const char* build;
        uint32_t trustboot;
        uint32_t warranty;
        uint32_t status;
    } cases[] = {
        {"user", 0, 0, 0},
        {"user", 1, 0, KM_INTEGRITY_TRUSTBOOT},
        {"user", 0, 1, KM_INTEGRITY_WARRANTY},
        {"userdebug", 0, 0, KM_INTEGRITY_TRUSTBOOT},
        {"use", 0, 0, KM_INTEGRITY_TRUSTBOOT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.build);
        BootState s;
        s.trustboot = c.trustboot;
        s.warranty = c.warranty;
        set_boot_state(s);
        ASSERT_EQ(configure({}, c.build), 0);
        EXPECT_EQ(km_get_integrity_status(), c.status);
    }
    // The hash is set after the last configure and still turns up in the record, so the
    // attestation copy is read at the time of the call.
    muraven::device::set_tavo_item(TAVO_ID_ATN_BLOB_HASH, Bytes(32, 0xA5));
    km_attestation_integrity record;
    EXPECT_EQ(tz_check_attestation_integrity_status(&record), 0);
    EXPECT_EQ(record.trustboot, 0u) << "the attestation copy reports what was read, whatever the build";
    EXPECT_EQ(record.warranty, 0u);
    EXPECT_EQ(record.compromised, 0u);
    EXPECT_EQ(Bytes(record.atn_blob_hash, record.atn_blob_hash + 32), Bytes(32, 0xA5));

    muraven::device::set_flag(5, 1);
    // TearDown without SetUp drops the application's state but doesn't prepare a new device, so
    // configure finds flag 5 still set.
    kmtest::KmDevice::TearDown();
    ASSERT_EQ(configure(), 0);
    EXPECT_EQ(km_get_integrity_status(), KM_INTEGRITY_COMPROMISED);
    muraven::device::set_tavo_reachable(false);
    EXPECT_EQ(tz_check_attestation_integrity_status(&record), -1000);
    // On a failed read the record is still filled: the hash is zeroed, but the compromised mark
    // stays, as it doesn't depend on Tavo. Callers must look at the return value to tell a zero
    // hash from a real one.
    EXPECT_EQ(record.compromised, 1u);
    EXPECT_EQ(Bytes(record.atn_blob_hash, record.atn_blob_hash + 32), Bytes(32, 0));
}

TEST_F(KmConfigure, RootOfTrustParameterAndShortStatusRecord) {
    ASSERT_EQ(configure(), 0);
    km_stack* set = km_sk_new_null();
    ASSERT_EQ(swd_add_rot(set), 0);
    ASSERT_EQ(swd_add_rot(set), 0);
    ASSERT_EQ(km_sk_num(set), 1) << "added only when absent";
    const KM_PARAM* p = km_get_km_param(set, KM_TAG_ROOT_OF_TRUST, 0);
    EXPECT_TRUE(p->flags & KM_PARAM_FLAG_HIDDEN);
    // The key's copy differs from the attestation copy only in the zeroed boot digest.
    Bytes attest = rot_der();
    Bytes bound(p->b->data, p->b->data + p->b->length);
    ASSERT_EQ(bound.size(), attest.size());
    EXPECT_EQ(Bytes(bound.begin(), bound.end() - 32), Bytes(attest.begin(), attest.end() - 32));
    EXPECT_EQ(Bytes(bound.end() - 32, bound.end()), Bytes(32, 0));
    km_param_set_free(set);

    platform::log::Capture capture;
    set = km_sk_new_null();
    ASSERT_EQ(swd_set_rot_integrity_status(set), 0);
    p = km_get_km_param(set, KM_TAG_ROOT_OF_TRUST, 0);
    EXPECT_EQ(p->flags, 0u) << "returned to the client";
    // The short record is 16 bytes: integrity flag 00, lock state 01, boot state 00, then the
    // first 13 bytes of the boot key.
    EXPECT_EQ(kmtest::to_hex(Bytes(p->b->data, p->b->data + p->b->length)), "000100" + key_hex(0xB7, 13));
    EXPECT_TRUE(capture.lines().empty());
    km_param_set_free(set);
    EXPECT_EQ(swd_set_rot_integrity_status(nullptr), -38);

    // The same capture is still running, so the empty check above and the warning below together
    // show that the line is logged only for a non-zero flag.
    ASSERT_EQ(configure({}, "eng"), 0);
    set = km_sk_new_null();
    ASSERT_EQ(swd_set_rot_integrity_status(set), 0);
    p = km_get_km_param(set, KM_TAG_ROOT_OF_TRUST, 0);
    EXPECT_EQ(p->b->data[0], 0x12) << "trust boot abnormal and not a user build";
    EXPECT_TRUE(kmtest::logged(capture, "WRN", "swd_set_rot_integrity_status",
                               "Integrity broken state integrity_flag=0x12,lock_state=1,boot_state=0"));
    km_param_set_free(set);

    uint8_t yes = 1;
    set = km_sk_new_null();
    EXPECT_EQ(km_is_rot_required(set), 0);
    km_add_tag(set, KM_TAG_VORLANE_ROT_REQUIRED, &yes, 0);
    EXPECT_EQ(km_is_rot_required(set), 1);
    km_param_set_free(set);
}

TEST_F(KmConfigure, PurposeAndCurvePredicates) {
    km_stack* set = km_sk_new_null();
    uint32_t sign = 2, verify = 3, curve = 4;
    km_add_tag(set, KM_TAG_PURPOSE, &sign, 0);
    km_add_tag(set, KM_TAG_PURPOSE, &verify, 0);
    // The purpose tag repeats, and 3 is the second one added, so the predicate has to look beyond
    // the first match of the tag.
    EXPECT_EQ(km_has_purpose(set, 3), 1);
    EXPECT_EQ(km_has_purpose(set, 0), 0);
    EXPECT_EQ(km_is_curve_25519(set), 0);
    km_add_tag(set, KM_TAG_EC_CURVE, &curve, 0);
    EXPECT_EQ(km_is_curve_25519(set), 1);
    km_param_set_free(set);
}

}  // namespace

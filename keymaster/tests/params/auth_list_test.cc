// Authorization lists from parameter sets, checked with openssl.
#include <gtest/gtest.h>

#include <string>

#include "params/km_auth_list.h"
#include "params/km_params.h"
#include "tests/support/km_test_util.h"

namespace {

TEST(KmAuthList, ParameterSetFillsTheHardwareAndSoftwareLists) {
    km_stack* set = km_sk_new_null();
    // km_add_tag takes its value through an untyped pointer, so each variable must have the exact
    // type its tag expects: 32 bits for numbers, 64 for dates, one byte for booleans and a km_blob
    // for bytes. The compiler can't catch a mismatch.
    uint32_t sign = 2, verify = 3, ec = 3, size = 256, digest = 4, origin = 0;
    uint64_t active = 1700000000000ull, created = 1600000000000ull;
    uint8_t yes = 1;
    uint8_t brand[] = "brand";
    // The length is given as 5 to leave out the closing zero of the array; 11 does the same for
    // the application name below.
    km_blob brand_blob = {brand, 5};
    uint8_t app[] = "com.example";
    km_blob app_blob = {app, 11};
    const struct {
        uint32_t tag;
        const void* value;
    } params[] = {
        {KM_TAG_PURPOSE, &sign},          {KM_TAG_PURPOSE, &verify},
        {KM_TAG_ALGORITHM, &ec},          {KM_TAG_KEY_SIZE, &size},
        {KM_TAG_DIGEST, &digest},         {KM_TAG_NO_AUTH_REQUIRED, &yes},
        {KM_TAG_ORIGIN, &origin},         {KM_TAG_ACTIVE_DATETIME, &active},
        {KM_TAG_CREATION_DATETIME, &created}, {KM_TAG_ROLLBACK_RESISTANCE, &yes},
        {KM_TAG_ALL_APPLICATIONS, &yes},  {KM_TAG_ATTESTATION_ID_BRAND, &brand_blob},
        {KM_TAG_ATTESTATION_APPLICATION_ID, &app_blob},
    };
    // A return of 1 means the entry was added. PURPOSE is accepted twice because it is a
    // repeatable tag.
    for (const auto& p : params) ASSERT_EQ(km_add_tag(set, p.tag, p.value, 0), 1);

    KM_KEY_DESCRIPTION* desc = KM_KEY_DESCRIPTION_new();
    // One call sorts the tags between the two lists. The attestation application id is not handled
    // by it and needs the second call, which is given the software list alone.
    ASSERT_EQ(km_build_auth_list(set, desc->tee_enforced, desc->software_enforced), 0);
    ASSERT_EQ(km_build_auth_attestation_application_id(set, desc->software_enforced), 0);

    EXPECT_EQ(km_sk_num(desc->tee_enforced->purpose), 2);
    EXPECT_NE(desc->tee_enforced->no_auth_required, nullptr);
    EXPECT_NE(desc->tee_enforced->attestation_id_brand, nullptr);
    // Dates belong to the software list, so the hardware list must not have this one.
    EXPECT_EQ(desc->tee_enforced->active_date_time, nullptr);
    EXPECT_NE(desc->software_enforced->active_date_time, nullptr);
    EXPECT_NE(desc->software_enforced->creation_date_time, nullptr);
    // Rollback resistance is in the set but belongs to neither list. Such a tag is left out
    // without making the build fail.
    EXPECT_EQ(desc->tee_enforced->rollback_resistance, nullptr);
    EXPECT_EQ(desc->software_enforced->rollback_resistance, nullptr);
    EXPECT_EQ(desc->software_enforced->all_applications, nullptr);
    EXPECT_NE(desc->software_enforced->attestation_application_id, nullptr);
    EXPECT_EQ(desc->tee_enforced->attestation_application_id, nullptr);

    // The encoding is read by openssl, so the check does not depend on the project's own decoder.
    kmtest::Bytes der = kmtest::encode(&KM_KEY_DESCRIPTION_type, desc);
    auto parsed = kmtest::openssl_asn1parse(der);
    ASSERT_EQ(parsed.status, 0) << parsed.text;
    // The number in brackets is the low part of the tag, without its type bits. KEY_SIZE is
    // 0x30000003, for example, and appears as 3. Both purposes share the single field 1.
    for (const char* present : {"cont [ 1 ]", "cont [ 2 ]", "cont [ 3 ]", "cont [ 5 ]", "cont [ 400 ]", "cont [ 503 ]",
                                "cont [ 701 ]", "cont [ 702 ]", "cont [ 709 ]", "cont [ 710 ]"}) {
        EXPECT_NE(parsed.text.find(present), std::string::npos) << present;
    }
    for (const char* absent : {"cont [ 303 ]", "cont [ 600 ]", "cont [ 601 ]"}) {
        EXPECT_EQ(parsed.text.find(absent), std::string::npos) << absent;
    }
    KM_KEY_DESCRIPTION* back = d2i_KM_KEY_DESCRIPTION(der.data(), der.size());
    ASSERT_NE(back, nullptr);
    // Decoding and encoding again must give the same bytes, so nothing is lost or reordered on the
    // way.
    EXPECT_EQ(kmtest::encode(&KM_KEY_DESCRIPTION_type, back), der);
    // The decoded copy, the description and the parameter set are freed separately, as building
    // the lists does not take over the set.
    KM_KEY_DESCRIPTION_free(back);
    KM_KEY_DESCRIPTION_free(desc);
    km_param_set_free(set);
}

TEST(KmAuthList, MissingListsSkipTheirTags) {
    km_stack* set = km_sk_new_null();
    uint64_t active = 5;
    uint32_t size = 128;
    km_add_tag(set, KM_TAG_ACTIVE_DATETIME, &active, 0);
    km_add_tag(set, KM_TAG_KEY_SIZE, &size, 0);
    KM_AUTH_LIST* hw = KM_AUTH_LIST_new();
    // With no software list the date has nowhere to go. It is skipped and the call still returns
    // 0; it must not land in the hardware list instead.
    EXPECT_EQ(km_build_auth_list(set, hw, nullptr), 0);
    EXPECT_NE(hw->key_size, nullptr);
    EXPECT_EQ(hw->active_date_time, nullptr);
    KM_AUTH_LIST_free(hw);
    km_param_set_free(set);
}

TEST(KmAuthList, TagByIndexAndEnforcementTables) {
    // Zero stands for no tag. It is the answer for gaps among the used indexes, such as 24 and 25,
    // and also for the negative index.
    struct {
        int index;
        uint32_t tag;
    } by_index[] = {
        {0, KM_TAG_PURPOSE},      {9, KM_TAG_RSA_PUBLIC_EXPONENT}, {11, KM_TAG_ROLLBACK_RESISTANCE},
        {24, 0},                  {25, 0},                         {28, KM_TAG_ROOT_OF_TRUST},
        {31, KM_TAG_ATTESTATION_APPLICATION_ID}, {41, KM_TAG_BOOT_PATCHLEVEL}, {42, 0}, {43, 0}, {-1, 0}, {44, 0},
    };
    for (const auto& c : by_index) EXPECT_EQ(km_auth_list_tag_at(c.index), c.tag) << c.index;

    // Class 1 goes to the hardware list and 100 to the software list, as PURPOSE and
    // ACTIVE_DATETIME do in the first test. The value -1 means neither, which is why the
    // attestation application id needs its own build call.
    struct {
        uint32_t tag;
        int cls;
    } enforcement[] = {
        {KM_TAG_PURPOSE, 1},          {KM_TAG_ORIGIN, 1},         {KM_TAG_ACTIVE_DATETIME, 100},
        {KM_TAG_USAGE_COUNT_LIMIT, 100}, {KM_TAG_ROLLBACK_RESISTANCE, -1}, {KM_TAG_ATTESTATION_APPLICATION_ID, -1},
        {KM_TAG_APPLICATION_ID, -1},  {KM_TAG_NONCE, -1},         {0, -1},
    };
    for (const auto& c : enforcement) EXPECT_EQ(km_tag_enforcement(c.tag), c.cls) << std::hex << c.tag;
}

}  // namespace

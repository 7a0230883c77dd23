// Key characteristics, version binding and key upgrade through the dispatcher; the entropy
// command; the characteristics a client may not set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keys/km_key_characteristics.h"
#include "keys/km_key_levels.h"
#include "params/km_params.h"
#include "log/km_log.h"
#include "keys/swd_configure.h"
#include "tests/support/km_device_fixture.h"

namespace {

using kmtest::BootState;
using kmtest::Bytes;
using kmtest::Versions;

// Seals keys at one set of system levels, configures the device with another, and checks which
// blobs are still accepted, which need an upgrade and which are refused. The fixture's helpers
// send requests for characteristics and upgrade, while the version table calls the level check
// directly and compares its log output through these snapshots. Calling configure() again within a
// test is what moves the system forwards or backwards. The remaining tests cover forbidden
// creation parameters, entropy sizes and damaged blobs.
std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    for (int i = 0; i < km_log_lines_num(); i++) lines.emplace_back(km_log_line_at(i));
    return lines;
}

uint32_t tag_u32(const km_stack* set, uint32_t tag) {
    uint32_t v = 0;
    // Only a result of exactly 1 counts, so a missing tag yields the all-ones value, which matches
    // none of the levels expected here.
    return km_get_tag(set, tag, 0, &v) == 1 ? v : 0xFFFFFFFF;
}

class KmKeyUpgrade : public kmtest::KmDevice {
protected:
    void SetUp() override {
        KmDevice::SetUp();
        ASSERT_EQ(configure(), 0);
    }
    // Upgrades a blob; returns the error and the new blob (empty when none came back).
    int32_t upgrade(const Bytes& blob, Bytes* upgraded) {
        KM_OUTDATA* out = nullptr;
        int32_t err = run(key_request(16, blob, kmtest::kAppId, kmtest::kAppData), &out);
        // Clears what an earlier call left, so an empty vector reliably means that this upgrade
        // returned no blob.
        upgraded->clear();
        if (out && out->bin1) upgraded->assign(out->bin1->data, out->bin1->data + out->bin1->length);
        KM_OUTDATA_free(out);
        return err;
    }
    int32_t characteristics(const Bytes& blob, km_stack** par = nullptr) {
        KM_OUTDATA* out = nullptr;
        int32_t err = run(key_request(3, blob, kmtest::kAppId, kmtest::kAppData), &out);
        if (par && out) {
            *par = out->par;
            // Detaches the parameters before the response is freed. The caller then owns them and
            // releases them with km_param_set_free; if no response came back, its pointer is left
            // untouched.
            out->par = nullptr;
        }
        KM_OUTDATA_free(out);
        return err;
    }
};

TEST_F(KmKeyUpgrade, PatchLevelIncreaseNeedsOneUpgrade) {
    Bytes old_blob = make_key(32);
    uint32_t origin = 0;
    Bytes unused;
    // With the levels unchanged the command succeeds but returns no blob, so callers must look at
    // the blob as well as the error.
    EXPECT_EQ(upgrade(old_blob, &unused), 0);
    EXPECT_TRUE(unused.empty()) << "nothing to upgrade yet";

    ASSERT_EQ(configure({130000, 202307, 20230506}), 0);
    // The key was sealed at patch level 202305 and the system is now at 202307, so the blob is
    // refused until it is upgraded.
    EXPECT_EQ(characteristics(old_blob), -62);
    Bytes new_blob;
    ASSERT_EQ(upgrade(old_blob, &new_blob), 0);
    ASSERT_FALSE(new_blob.empty());
    km_stack* par = nullptr;
    ASSERT_EQ(characteristics(new_blob, &par), 0);
    EXPECT_EQ(tag_u32(par, KM_TAG_OS_PATCHLEVEL), 202307u);
    // This level is not among the values given to configure(), whose third argument is the vendor
    // level 20230506.
    EXPECT_EQ(tag_u32(par, KM_TAG_BOOT_PATCHLEVEL), 20230505u);
    EXPECT_EQ(km_get_tag(par, KM_TAG_ORIGIN, 0, &origin), 1);
    EXPECT_EQ(origin, 0u) << "the stored origin is kept";
    EXPECT_EQ(tag_u32(par, KM_TAG_ALGORITHM), 32u);
    km_param_set_free(par);

    Bytes again;
    EXPECT_EQ(upgrade(new_blob, &again), 0);
    EXPECT_TRUE(again.empty()) << "a second upgrade returns no blob";
    // Upgrading produces a new blob and does not make the old one usable again.
    EXPECT_EQ(characteristics(old_blob), -62);
}

TEST_F(KmKeyUpgrade, KeysNewerThanTheSystem) {
    ASSERT_EQ(configure({130000, 202307, 20230506}), 0);
    Bytes blob = make_key(32);
    // Takes the system back from 202307 to 202305, below the level the key was sealed at. Ordinary
    // use then fails with -33 and an upgrade with -38, since upgrading cannot lower a level.
    ASSERT_EQ(configure({130000, 202305, 20230506}), 0);
    Bytes unused;
    EXPECT_EQ(characteristics(blob), -33);
    EXPECT_EQ(upgrade(blob, &unused), -38);
}

TEST_F(KmKeyUpgrade, VersionCheckTable) {
    struct Case {
        const char* name;
        uint32_t key[4];  // os_version, os_patchlevel, vendor, boot; 0xFFFFFFFF leaves the tag out
        // A current version of 0 changes how a newer key version is treated. A key at 140000
        // cannot be upgraded on 130000 (-38), but on 0 it can once another level is older: boot
        // 20230401 gives 0, while equal levels give -62.
        uint32_t current_os_version;
        int normal;
        // Expected result once the upgrade flag is set. Here -62 means there is nothing to
        // upgrade, a situation the upgrade command itself answers with 0 and no blob.
        int upgrade;
    } cases[] = {
        {"same levels", {130000, 202305, 20230506, 20230505}, 130000, 0, -62},
        {"older os patch", {130000, 202304, 20230506, 20230505}, 130000, -62, 0},
        {"older boot", {130000, 202305, 20230506, 20230504}, 130000, -62, 0},
        {"newer boot", {130000, 202305, 20230506, 20230506}, 130000, -33, -38},
        {"newer os version", {140000, 202305, 20230506, 20230505}, 130000, -33, -38},
        {"newer os version, current 0, nothing older", {140000, 202305, 20230506, 20230505}, 0, -33, -62},
        {"newer os version, current 0, boot older", {140000, 202305, 20230506, 20230401}, 0, -62, 0},
        {"no vendor patch level", {130000, 202305, 0xFFFFFFFF, 20230505}, 130000, -62, 0},
        {"no os version", {0xFFFFFFFF, 202305, 20230506, 20230505}, 130000, -33, -33},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BootState s;
        // With the packed boot version at zero, the version passed to configure() is the one in
        // force, including 0; the assertion after it confirms this.
        s.os_version_packed = 0;
        set_boot_state(s);
        ASSERT_EQ(configure({c.current_os_version, 202305, 20230506}), 0);
        ASSERT_EQ(swd_get_ver_lev()->os_version, c.current_os_version);
        km_stack* key = km_sk_new_null();
        const uint32_t tags[4] = {KM_TAG_OS_VERSION, KM_TAG_OS_PATCHLEVEL, KM_TAG_VENDOR_PATCHLEVEL,
                                  KM_TAG_BOOT_PATCHLEVEL};
        for (int i = 0; i < 4; i++) {
            if (c.key[i] != 0xFFFFFFFF) km_add_tag(key, tags[i], &c.key[i], 0);
        }
        // A key's levels read once check as its parameters do, with the same log lines.
        km_key_levels levels;
        bool readable = km_read_key_levels(key, &levels);
        // In this table only a missing OS version makes the levels unreadable. A missing vendor
        // level can still be read and leads to an upgrade.
        EXPECT_EQ(readable, c.key[0] != 0xFFFFFFFF);
        auto check_both = [&](const km_stack* deser, int expected) {
            // The log is emptied before each of the two checks, so that the snapshots hold the
            // lines of one check only and can be compared.
            km_log_lines_free();
            EXPECT_EQ(km_check_key_os_version_patchlevels(key, deser), expected);
            std::vector<std::string> from_params = log_lines();
            // Unreadable levels have no second form to compare, so only the parameter form is
            // checked.
            if (!readable) return;
            km_log_lines_free();
            EXPECT_EQ(km_check_key_os_version_patchlevels(&levels, deser), expected);
            EXPECT_EQ(log_lines(), from_params);
        };
        km_stack* deser = km_sk_new_null();
        check_both(deser, c.normal);
        uint32_t one = 1;
        // Adds the flag to the same set, so the second round differs from the first by this tag
        // alone.
        km_add_tag(deser, KM_TAG_EKEY_BLOB_DO_UPGRADE, &one, 0);
        check_both(deser, c.upgrade);
        km_param_set_free(key);
        km_param_set_free(deser);
    }
}

TEST_F(KmKeyUpgrade, CharacteristicsTheClientMayNotSet) {
    struct Case {
        const char* name;
        uint32_t tag;
        uint32_t value;
        int second;  // 0: one parameter; 1: the tag twice
        int err;
    } cases[] = {
        {"origin", KM_TAG_ORIGIN, 0, 0, -1000},
        {"standalone blob usage", KM_TAG_BLOB_USAGE_REQUIREMENTS, 0, 0, 0},
        {"other blob usage", KM_TAG_BLOB_USAGE_REQUIREMENTS, 1, 0, -1000},
        {"blob usage twice", KM_TAG_BLOB_USAGE_REQUIREMENTS, 0, 1, -1000},
        {"os version", KM_TAG_OS_VERSION, 130000, 0, -1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        km_stack* par = kmtest::app_params();
        km_add_tag(par, c.tag, &c.value, 0);
        if (c.second) km_sk_push(par, kmtest::param(c.tag, kmtest::integer(c.value), nullptr));
        // Starts at a value no case expects, so a call that never sets the error cannot pass by
        // accident.
        int err = 1;
        make_key(16, par, &err);
        EXPECT_EQ(err, c.err);
    }
}

TEST_F(KmKeyUpgrade, EntropyUpTo2048Bytes) {
    // The limit is inclusive: an empty input and 2048 bytes are accepted, and 2049 is the first
    // length refused.
    for (size_t len : {size_t{0}, size_t{2048}, size_t{2049}}) {
        KM_INDATA* in = kmtest::new_request(1);
        in->bin0 = kmtest::octets(len);
        EXPECT_EQ(run(in), len > 2048 ? -21 : 0) << len;
    }
}

TEST_F(KmKeyUpgrade, BrokenBlobsAndMissingKeys) {
    Bytes blob = make_key(32);
    // Flips a single bit in the middle of the blob, leaving its length as it was.
    blob[blob.size() / 2] ^= 0x40;
    EXPECT_EQ(characteristics(blob), -33);
    EXPECT_EQ(characteristics(Bytes{0x01}), -33);
    Bytes unused;
    // An empty DER sequence is well formed but has none of the envelope's fields. The upgrade path
    // reports it with -33, not with the -38 of a key that is too new.
    EXPECT_EQ(upgrade(Bytes{0x30, 0x00}, &unused), -33);
}

}  // namespace

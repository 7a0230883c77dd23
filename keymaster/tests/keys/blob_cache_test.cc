// Kept key-blob openings: a kept opening answers exactly as a fresh one, anything that differs
// from what the blob was opened with finds nothing kept, the checks after opening run on every
// use, and the cache stays bounded and follows the device.
#include <gtest/gtest.h>
#include <muraven/device.h>
#include <platform/log_capture.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "keys/km_root_of_trust.h"
#include "keys/km_key_objects.h"
#include "keys/km_blob_cache.h"
#include "keys/km_integrity.h"
#include "keys/km_key_blob.h"
#include "keys/km_key_characteristics.h"
#include "operations/km_key_cache.h"
#include "params/km_params.h"
#include "log/km_log.h"
#include "tests/support/km_device_fixture.h"

namespace {

using kmtest::Bytes;

constexpr uint32_t kCmdCharacteristics = 3;
constexpr uint32_t kCmdBegin = 8;
constexpr uint32_t kCmdUpgrade = 16;

void append(Bytes& out, const km_asn1_string* s) {
    if (!s) {
        out.push_back(0xFF);
        return;
    }
    out.push_back(static_cast<uint8_t>(s->type));
    out.push_back(static_cast<uint8_t>(s->length));
    out.push_back(static_cast<uint8_t>(s->length >> 8));
    out.insert(out.end(), s->data, s->data + s->length);
}

// Everything of a plaintext record a caller can see: version, key bytes, and each parameter with
// its flags, in order.
Bytes snapshot(const KM_KEY_BLOB* key) {
    Bytes out;
    append(out, key->ver);
    append(out, key->key);
    for (int i = 0; i < km_sk_num(key->par); i++) {
        const auto* p = static_cast<const KM_PARAM*>(km_sk_value(key->par, i));
        append(out, p->tag);
        append(out, p->i);
        append(out, p->b);
        out.push_back(static_cast<uint8_t>(p->flags));
    }
    return out;
}

struct Opening {
    int err;
    std::vector<std::string> log;
    Bytes record;
    bool operator==(const Opening&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Opening& o) {
    os << "err " << o.err << ", " << o.record.size() << " record bytes";
    for (const std::string& line : o.log) os << "\n  " << line;
    return os;
}

class KmBlobCache : public kmtest::KmDevice {
protected:
    void SetUp() override {
        KmDevice::SetUp();
        ASSERT_EQ(configure(), 0);
    }
    // A fresh application instance on a fresh device, configured.
    void restart() {
        KmDevice::TearDown();
        KmDevice::SetUp();
        ASSERT_EQ(configure(), 0);
    }
    // Opens a blob the way a command does, as one request: its result, its log lines and the
    // plaintext it gives.
    Opening open(const Bytes& blob, uint32_t cmd = kCmdCharacteristics, const std::string& id = kmtest::kAppId,
                 const std::string& data = kmtest::kAppData) {
        km_log_lines_free();
        KM_INDATA* in = key_request(cmd, blob, id, data);
        KM_KEY_BLOB* key = nullptr;
        Opening o{km_deserialize_key(in, &key), {}, {}};
        for (int i = 0; i < km_log_lines_num(); i++) o.log.emplace_back(km_log_line_at(i));
        if (key) o.record = snapshot(key);
        KM_KEY_BLOB_free(key);
        KM_INDATA_free(in);
        km_log_lines_free();
        km_key_objects_clean();
        return o;
    }
    // Whether an opening of `blob` with the test application's id and data is kept; `opening`,
    // when given, receives it.
    bool kept(const Bytes& blob, km_kept_opening* lent = nullptr) {
        km_stack* set = kmtest::app_params();
        EXPECT_EQ(swd_add_rot(set), 0);
        EXPECT_EQ(swd_add_integrity_status(set), 0);
        km_asn1_string* b = kmtest::octets(0);
        km_asn1_string_set(b, blob.data(), blob.size());
        km_blob_inputs inputs;
        EXPECT_TRUE(km_blob_inputs_of(set, &inputs));
        km_kept_opening opening;
        bool found = km_blob_cache_lend(b, &inputs, &opening);
        if (lent) *lent = opening;
        km_asn1_string_free(b);
        km_param_set_free(set);
        return found;
    }
    km_stack* limited(uint32_t tag, uint32_t value) {
        km_stack* par = kmtest::app_params();
        km_add_tag(par, tag, &value, 0);
        return par;
    }
};

TEST_F(KmBlobCache, AKeptOpeningAnswersAsAFreshOne) {
    struct Case {
        const char* name;
        std::function<void(KmBlobCache*, Bytes&)> change;
        uint32_t cmd;
        std::string id;
        std::string data;
        int err;
    } cases[] = {
        {"the same request", [](KmBlobCache*, Bytes&) {}, kCmdCharacteristics, kmtest::kAppId, kmtest::kAppData, 0},
        {"a begin", [](KmBlobCache*, Bytes&) {}, kCmdBegin, kmtest::kAppId, kmtest::kAppData, 0},
        // The version check on the kept levels, read with the upgrade marker: nothing to upgrade.
        {"an upgrade", [](KmBlobCache*, Bytes&) {}, kCmdUpgrade, kmtest::kAppId, kmtest::kAppData, -62},
        {"another application id", [](KmBlobCache*, Bytes&) {}, kCmdCharacteristics, "com.example.other",
         kmtest::kAppData, -33},
        {"no application data", [](KmBlobCache*, Bytes&) {}, kCmdCharacteristics, kmtest::kAppId, "", -33},
        {"one blob byte changed", [](KmBlobCache*, Bytes& blob) { blob[blob.size() / 2] ^= 0x01; },
         kCmdCharacteristics, kmtest::kAppId, kmtest::kAppData, -33},
        {"integrity status changed", [](KmBlobCache* t, Bytes&) {
             kmtest::BootState s;
             s.warranty = 1;
             t->set_boot_state(s);
             ASSERT_EQ(t->configure(), 0);
         }, kCmdCharacteristics, kmtest::kAppId, kmtest::kAppData, -33},
        {"another root key", [](KmBlobCache*, Bytes&) { muraven::device::set_root_key(Bytes(32, 0x5E)); },
         kCmdCharacteristics, kmtest::kAppId, kmtest::kAppData, -33},
        {"OS patch level raised", [](KmBlobCache* t, Bytes&) {
             kmtest::Versions v;
             v.os_patchlevel = 202306;
             ASSERT_EQ(t->configure(v), 0);
         }, kCmdCharacteristics, kmtest::kAppId, kmtest::kAppData, -62},
        {"key newer than the system", [](KmBlobCache* t, Bytes&) {
             kmtest::Versions v;
             v.os_patchlevel = 202304;
             v.vendor_patchlevel = 20230401;
             ASSERT_EQ(t->configure(v), 0);
         }, kCmdCharacteristics, kmtest::kAppId, kmtest::kAppData, -33},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Small blobs are sealed by the TEE's service, large ones under a derived key.
        for (size_t key_len : {size_t{32}, size_t{5000}}) {
            SCOPED_TRACE(key_len);
            restart();
            Bytes blob = make_key(key_len);
            ASSERT_FALSE(blob.empty());
            Opening first = open(blob);
            ASSERT_EQ(first.err, 0);
            ASSERT_TRUE(kept(blob));
            c.change(this, blob);
            Opening warm = open(blob, c.cmd, c.id, c.data);
            km_blob_cache_clear();
            Opening cold = open(blob, c.cmd, c.id, c.data);
            EXPECT_EQ(warm.err, c.err);
            EXPECT_EQ(warm, cold);
            if (c.err == 0) {
                EXPECT_EQ(warm.record, first.record);
            }
        }
    }
}

TEST_F(KmBlobCache, UsageLimitsHoldAcrossKeptOpenings) {
    platform::log::Capture capture;
    Bytes twice = make_key(32, limited(KM_TAG_MAX_USES_PER_BOOT, 2));
    EXPECT_EQ(open(twice, kCmdBegin).err, 0);
    EXPECT_TRUE(kept(twice));
    EXPECT_EQ(open(twice, kCmdBegin).err, 0);
    EXPECT_EQ(open(twice, kCmdBegin).err, -56);
    EXPECT_EQ(open(twice, kCmdCharacteristics).err, -56);
    EXPECT_TRUE(kmtest::logged(capture, "ERR", "key_object_validate_velocity", "Key can not be used more than 2 times."));

    Bytes spaced = make_key(32, limited(KM_TAG_MIN_SECONDS_BETWEEN_OPS, 5));
    EXPECT_EQ(open(spaced).err, 0);
    EXPECT_TRUE(kept(spaced));
    muraven::device::advance_time_ms(4999);
    EXPECT_EQ(open(spaced).err, -54);
    muraven::device::advance_time_ms(1);
    EXPECT_EQ(open(spaced).err, 0);
}

TEST_F(KmBlobCache, BoundedLeastRecentlyUsedAndFollowsTheDevice) {
    std::vector<Bytes> blobs;
    for (size_t i = 0; i <= KM_BLOB_CACHE_SIZE; i++) blobs.push_back(make_key(32));
    for (size_t i = 0; i < KM_BLOB_CACHE_SIZE; i++) ASSERT_EQ(open(blobs[i]).err, 0);
    EXPECT_EQ(km_blob_cache_count(), KM_BLOB_CACHE_SIZE);
    ASSERT_EQ(open(blobs[0]).err, 0);  // now the most recently used
    ASSERT_EQ(open(blobs[KM_BLOB_CACHE_SIZE]).err, 0);
    EXPECT_EQ(km_blob_cache_count(), KM_BLOB_CACHE_SIZE);
    EXPECT_TRUE(kept(blobs[0]));
    EXPECT_FALSE(kept(blobs[1])) << "the one used longest ago makes room";
    EXPECT_TRUE(kept(blobs[KM_BLOB_CACHE_SIZE]));

    // A failed opening is never kept.
    Bytes flipped = blobs[2];
    flipped[flipped.size() / 2] ^= 0x01;
    EXPECT_EQ(open(flipped).err, -33);
    EXPECT_FALSE(kept(flipped));

    // Reconfiguring, even to the same values, may change the boot state: everything goes.
    kmtest::BootState s;
    s.verified_boot_state = 2;
    set_boot_state(s);
    ASSERT_EQ(configure(), 0);
    EXPECT_FALSE(kept(blobs[0]));
    EXPECT_EQ(km_blob_cache_count(), 0u);
    ASSERT_EQ(open(blobs[0]).err, 0);
    EXPECT_EQ(km_blob_cache_count(), 1u);
    km_blob_cache_clear();
    EXPECT_EQ(km_blob_cache_count(), 0u);
}

// A kept plaintext answers the digest of its key bytes, the one the key cache names the key by;
// a copy of it, or a plaintext no longer kept, answers none.
TEST_F(KmBlobCache, AKeptPlaintextAnswersTheDigestOfItsKeyBytes) {
    Bytes blob = make_key(32);
    ASSERT_EQ(open(blob).err, 0);
    km_kept_opening opening;
    ASSERT_TRUE(kept(blob, &opening));
    km_key_id id;
    ASSERT_TRUE(km_key_id_of(0, opening.key->key->data, opening.key->key->length, &id));
    for (int ask = 0; ask < 2; ask++) {  // made on the first demand, kept for the next
        uint8_t digest[32] = {};
        ASSERT_TRUE(km_blob_cache_key_digest(opening.key, digest));
        EXPECT_EQ(Bytes(digest, digest + 32), Bytes(id.digest, id.digest + 32));
    }
    uint8_t digest[32];
    KM_KEY_BLOB* copy = km_blob_plaintext_dup(opening.key);
    EXPECT_FALSE(km_blob_cache_key_digest(copy, digest));
    km_blob_plaintext_free(copy);
    const KM_KEY_BLOB* gone = opening.key;
    km_blob_cache_clear();
    EXPECT_FALSE(km_blob_cache_key_digest(gone, digest));
}

TEST_F(KmBlobCache, OnlyOpeningsReadingKnownInputsAreKept) {
    uint32_t one = 1;
    km_blob aad = {reinterpret_cast<const uint8_t*>("aad"), 3};
    km_blob rot = {reinterpret_cast<const uint8_t*>("rot"), 3};
    struct Case {
        const char* name;
        std::function<void(km_stack*)> add;
        bool keepable;
    } cases[] = {
        {"inputs and markers", [&](km_stack* s) {
             km_add_tag(s, KM_TAG_ROOT_OF_TRUST, &rot, 0);
             km_add_tag(s, KM_TAG_INTEGRITY_STATUS, &one, 0);
             km_add_tag(s, KM_TAG_EKEY_BLOB_DO_UPGRADE, &one, 0);
             km_add_tag(s, KM_TAG_EKEY_BLOB_INC_USE_COUNT, &one, 0);
         }, true},
        {"associated data", [&](km_stack* s) { km_add_tag(s, KM_TAG_ASSOCIATED_DATA, &aad, 0); }, false},
        {"envelope version", [&](km_stack* s) { km_add_tag(s, KM_TAG_EKEY_BLOB_ENC_VER, &one, 0); }, false},
        {"raw form", [&](km_stack* s) { km_add_tag(s, KM_TAG_EKEY_BLOB_RAW, &one, 0); }, false},
        {"an input twice", [&](km_stack* s) {
             km_sk_push(s, km_dup_param(km_get_km_param(s, KM_TAG_APPLICATION_ID, 0)));  // adding refuses it
         }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        km_stack* set = kmtest::app_params();
        c.add(set);
        km_blob_inputs inputs;
        EXPECT_EQ(km_blob_inputs_of(set, &inputs), c.keepable);
        km_param_set_free(set);
    }

    // A root of trust other than the device's opens nothing, kept or not.
    Bytes blob = make_key(32);
    ASSERT_EQ(open(blob).err, 0);
    km_stack* set = kmtest::app_params();
    km_add_tag(set, KM_TAG_ROOT_OF_TRUST, &rot, KM_PARAM_FLAG_HIDDEN);
    ASSERT_EQ(swd_add_integrity_status(set), 0);
    km_asn1_string* b = kmtest::octets(0);
    km_asn1_string_set(b, blob.data(), blob.size());
    KM_KEY_BLOB* key = nullptr;
    EXPECT_EQ(swd_key_deserialize(b, set, &key), -33);
    EXPECT_EQ(key, nullptr);
    km_asn1_string_free(b);
    km_param_set_free(set);
    km_key_objects_clean();
}

}  // namespace

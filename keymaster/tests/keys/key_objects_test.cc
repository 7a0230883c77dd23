// Key objects: uses per boot, minimum intervals on a controllable clock, pruning and eviction.
#include <gtest/gtest.h>
#include <muraven/device.h>
#include <platform/log_capture.h>

#include <vector>

#include "keys/km_key_objects.h"
#include "params/km_params.h"
#include "log/km_log.h"
#include "tests/support/km_test_util.h"

namespace {

// Exercises the list that remembers how often and when a key was used, with hand-built keys in
// place of sealed ones. A Key pairs an envelope with a decrypted blob; use() hands both to
// km_key_object_add, end_request() prunes the list as the end of a request would, and object()
// finds the entry by its authentication tag. The list outlives a single test, so TearDown empties
// it. Time starts at this value in milliseconds and is moved on by hand.
constexpr uint64_t kStart = 1000000;

// A deserialized key: its envelope (with the authentication tag) and its decrypted blob.
struct Key {
    KM_EKEY_BLOB* ekey = KM_EKEY_BLOB_new();
    KM_KEY_BLOB* blob = KM_KEY_BLOB_new();

    explicit Key(uint8_t id, uint32_t max_uses = 0, uint32_t min_secs = 0, bool begin = false) {
        uint8_t tag[16];
        // Consecutive bytes from the id make the tag: id 6 gives 6 to 21 and id 7 gives 7 to 22.
        // Keys with the same id therefore share one list entry, and different ids do not.
        for (int i = 0; i < 16; i++) tag[i] = static_cast<uint8_t>(id + i);
        km_blob auth = {tag, sizeof(tag)};
        km_add_tag(ekey->enc_par, KM_TAG_EKEY_BLOB_AUTH_TAG, &auth, 0);
        // This tag sits in the envelope and marks a deserialization that counts as a use; without
        // it the limit is checked but the count stays.
        if (begin) {
            uint32_t one = 1;
            km_add_tag(ekey->enc_par, KM_TAG_EKEY_BLOB_INC_USE_COUNT, &one, 0);
        }
        blob->par = km_sk_new_null();
        uint32_t algorithm = 32;
        km_add_tag(blob->par, KM_TAG_ALGORITHM, &algorithm, 0);
        // A zero limit leaves the tag out altogether, which makes the key unlimited.
        if (max_uses) km_add_tag(blob->par, KM_TAG_MAX_USES_PER_BOOT, &max_uses, 0);
        if (min_secs) km_add_tag(blob->par, KM_TAG_MIN_SECONDS_BETWEEN_OPS, &min_secs, 0);
    }
    ~Key() {
        KM_EKEY_BLOB_free(ekey);
        KM_KEY_BLOB_free(blob);
    }
    int use() { return km_key_object_add(ekey, blob); }
    KM_KEY_OBJECT* object() {
        // Gives null once the entry has been evicted.
        return key_objects_get(km_get_km_param(ekey->enc_par, KM_TAG_EKEY_BLOB_AUTH_TAG, 0)->b);
    }
};

class KmKeyObjects : public ::testing::Test {
protected:
    void SetUp() override {
        muraven::device::reset();
        muraven::device::set_time_ms(kStart);
    }
    void TearDown() override {
        km_key_objects_reset_for_testing();
        km_log_lines_free();
    }
    // A request ends: its key objects are pruned.
    void end_request() { km_key_objects_clean(); }
};

TEST_F(KmKeyObjects, MaxUsesPerBootRefusesEveryLaterDeserialization) {
    platform::log::Capture capture;
    Key begin(1, 2, 0, true);
    EXPECT_EQ(begin.use(), 0);
    end_request();
    EXPECT_EQ(begin.use(), 0);
    end_request();
    EXPECT_EQ(begin.use(), -56);
    EXPECT_TRUE(kmtest::logged(capture, "ERR", "key_object_validate_velocity", "Key can not be used more than 2 times."));
    // Characteristics, export or attestation read the same key without counting a use.
    Key read(1, 2, 0, false);
    // Reading adds no use, but it is refused all the same once the count has reached the limit.
    EXPECT_EQ(read.use(), -56);
    end_request();
    ASSERT_NE(begin.object(), nullptr);
    uint32_t count = 0;
    EXPECT_EQ(km_get_tag(begin.object()->par, KM_TAG_BLOB_USAGE_COUNT, 0, &count), 1);
    // The refused attempts did not raise the count past 2.
    EXPECT_EQ(count, 2u);
}

TEST_F(KmKeyObjects, MinimumIntervalOnTheClock) {
    Key key(2, 0, 5);
    EXPECT_EQ(key.use(), 0);
    end_request();
    muraven::device::advance_time_ms(4999);
    EXPECT_EQ(key.use(), -54);
    end_request();
    // 4999 + 1 ms reaches the 5 seconds exactly. It also shows that the refused attempt did not
    // restart the interval, or one more millisecond would not be enough.
    muraven::device::advance_time_ms(1);
    EXPECT_EQ(key.use(), 0);

    KM_OPERATION op{};
    op.key_object = key.object();
    // Passing 0 blocks the key and 1 releases it. The block survives pruning and gives -48 even
    // though 60 seconds satisfy the interval.
    EXPECT_EQ(km_modify_key_usage(&op, 0), 0);
    end_request();
    muraven::device::advance_time_ms(60000);
    EXPECT_EQ(key.use(), -48);
    EXPECT_EQ(km_modify_key_usage(&op, 1), 0);
    EXPECT_EQ(key.use(), 0);
    KM_OPERATION orphan{};
    EXPECT_EQ(km_modify_key_usage(&orphan, 0), -32);
}

TEST_F(KmKeyObjects, IntervalWhoseMillisecondsOverflow32BitsFailsAfterFirstUse) {
    Key too_long(3, 0, KM_MAX_MIN_SECONDS_BETWEEN_OPS);
    EXPECT_EQ(too_long.use(), 0);
    // The first use has no earlier one to measure from, so it passes. A jump of 2^40 ms exceeds
    // any 32-bit interval, so the second failure cannot come from waiting too briefly.
    muraven::device::advance_time_ms(1ull << 40);
    EXPECT_EQ(too_long.use(), -1000);

    Key longest(4, 0, KM_MAX_MIN_SECONDS_BETWEEN_OPS - 1);
    EXPECT_EQ(longest.use(), 0);
    // One millisecond short of the longest accepted interval. The cast widens the product to 64
    // bits before multiplying.
    muraven::device::advance_time_ms(static_cast<uint64_t>(KM_MAX_MIN_SECONDS_BETWEEN_OPS - 1) * 1000 - 1);
    EXPECT_EQ(longest.use(), -54);
    muraven::device::advance_time_ms(1);
    EXPECT_EQ(longest.use(), 0);
}

TEST_F(KmKeyObjects, UnlimitedKeysAndUnreadableBlobsLeaveNothingBehind) {
    Key plain(5);
    EXPECT_EQ(plain.use(), 0);
    EXPECT_EQ(km_key_objects_count(), 1);
    EXPECT_EQ(km_key_object_add(plain.ekey, nullptr), -33);  // not decrypted: still tracked this request
    end_request();
    EXPECT_EQ(km_key_objects_count(), 0);

    KM_EKEY_BLOB* no_tag = KM_EKEY_BLOB_new();
    // Without an authentication tag there is nothing to list the object under.
    EXPECT_EQ(km_key_object_add(no_tag, nullptr), -33);
    KM_EKEY_BLOB_free(no_tag);
}

TEST_F(KmKeyObjects, SameMaterialUnderDifferentAuthTagsIsTwoObjects) {
    Key a(6, 1), b(7, 1);
    EXPECT_EQ(a.use(), 0);
    EXPECT_EQ(b.use(), 0);
    end_request();
    // Both keys have a use limit, so pruning keeps them, although neither use was counted.
    EXPECT_EQ(km_key_objects_count(), 2);
    EXPECT_NE(a.object(), b.object());
}

TEST_F(KmKeyObjects, FullListEvictsOnlyObjectsWithoutLimits) {
    std::vector<Key*> limited;
    for (int i = 0; i < KM_MAX_KEY_OBJECTS - 1; i++) {
        // Even ids cannot collide with the odd 251, 253 and 255 used below. The cast to a byte
        // would repeat ids after 128 keys.
        limited.push_back(new Key(static_cast<uint8_t>(i * 2), 1, 0, true));
        ASSERT_EQ(limited.back()->use(), 0);
    }
    Key plain(251);
    // No request ends in this test, so the unlimited key stays listed and fills the last place.
    ASSERT_EQ(plain.use(), 0);
    ASSERT_EQ(km_key_objects_count(), KM_MAX_KEY_OBJECTS);

    // The only object without a limit makes room.
    Key newcomer(253, 1, 0, true);
    EXPECT_EQ(newcomer.use(), 0);
    EXPECT_EQ(km_key_objects_count(), KM_MAX_KEY_OBJECTS);
    EXPECT_EQ(plain.object(), nullptr);

    // Every object now holds a use count: none is given up, and the newcomer is refused.
    Key refused(255);
    // A key without limits needs a place too, so a full list turns it away with -48.
    EXPECT_EQ(refused.use(), -48);
    for (Key* k : limited) {
        EXPECT_EQ(k->use(), -56);  // each still remembers its single use
        delete k;
    }
}

}  // namespace

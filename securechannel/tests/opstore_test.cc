// securechannel: the operation store: add, find and remove by handle, the records it hands out,
// the wipe before release and the backend selector.
#include <gtest/gtest.h>
#include <platform/log_capture.h>
#include <tee_internal_api.h>

#include <array>
#include <cstring>
#include <thread>
#include <vector>

#include "core/base/op_record.h"
#include "core/store/opstore.h"

namespace {

using Record = std::array<uint8_t, OPSTORE_RECORD_SIZE>;

Record channel(int32_t handle, uint8_t fill) {
    Record r;
    r.fill(fill);
    std::memcpy(r.data() + OPSTORE_HANDLE_OFFSET, &handle, sizeof handle);
    // The stream references of a channel record hold library objects or null, never filler.
    auto* op = reinterpret_cast<op_record*>(r.data() + OPSTORE_OP_OFFSET);
    op->hmac_state = nullptr;
    op->cipher_ctx = nullptr;
    return r;
}

// What each record held at the moment the store released it.
std::vector<Record> g_released;
void capture_release(void* record) {
    Record seen;
    std::memcpy(seen.data(), record, seen.size());
    g_released.push_back(seen);
    TEE_Free(record);
}

class TvkOpstore : public ::testing::Test {
protected:
    void SetUp() override { g_released.clear(); }
    void TearDown() override {
        opstore_set_selector_for_testing(1);
        opstore_clear_for_testing();
        opstore_set_release_for_testing(nullptr);
    }
    platform::log::Capture quiet_;
};

TEST_F(TvkOpstore, AddFindRemove) {
    Record a = channel(0x1111, 0xA1);
    Record b = channel(0x2222, 0xB2);
    ASSERT_EQ(opstore_add(a.data()), 1);
    ASSERT_EQ(opstore_add(b.data()), 1);
    // The store keeps copies: the caller's record may be wiped right after.
    a.fill(0);

    uint8_t* found = nullptr;
    ASSERT_EQ(opstore_find(0x1111, &found), 1);
    EXPECT_EQ(found[0], 0xA1);
    EXPECT_EQ(std::memcmp(found, channel(0x1111, 0xA1).data(), OPSTORE_RECORD_SIZE), 0);
    // The stored record itself is handed out: a change through it is there on the next find.
    found[100] = 0x5C;
    uint8_t* again = nullptr;
    ASSERT_EQ(opstore_find(0x1111, &again), 1);
    EXPECT_EQ(again, found);
    EXPECT_EQ(again[100], 0x5C);

    // Removing one leaves the other.
    EXPECT_EQ(opstore_remove(0x1111), 1);
    uint8_t* untouched = reinterpret_cast<uint8_t*>(0x1234);
    EXPECT_EQ(opstore_find(0x1111, &untouched), -81);
    EXPECT_EQ(untouched, reinterpret_cast<uint8_t*>(0x1234));
    ASSERT_EQ(opstore_find(0x2222, &found), 1);
    EXPECT_EQ(found[0], 0xB2);
}

TEST_F(TvkOpstore, RemoveWipesBeforeReleaseAndOnlyOnce) {
    opstore_set_release_for_testing(capture_release);
    Record r = channel(77, 0xEE);
    ASSERT_EQ(opstore_add(r.data()), 1);
    EXPECT_EQ(opstore_remove(77), 1);
    EXPECT_EQ(opstore_remove(77), -81);
    ASSERT_EQ(g_released.size(), 1u);
    Record zeros{};
    EXPECT_EQ(g_released[0], zeros);
}

TEST_F(TvkOpstore, RefusalsAndTheUnsupportedBackend) {
    EXPECT_EQ(opstore_add(nullptr), -42);
    uint8_t* out = nullptr;
    EXPECT_EQ(opstore_find(5, &out), -81);
    EXPECT_EQ(opstore_remove(5), -81);

    Record r = channel(5, 1);
    ASSERT_EQ(opstore_add(r.data()), 1);
    opstore_set_selector_for_testing(0);
    EXPECT_EQ(opstore_add(r.data()), -26);
    EXPECT_EQ(opstore_find(5, &out), -26);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(opstore_remove(5), -26);
    // Nothing changed behind the refusing backend.
    opstore_set_selector_for_testing(1);
    EXPECT_EQ(opstore_find(5, &out), 1);
}

// The locked calls are the list backend's under the store's mutex: two threads adding at once
// leave every record findable, and each call leaves the mutex free for the next.
TEST_F(TvkOpstore, LockedCallsShareTheListBackend) {
    constexpr int32_t kPerThread = 30;
    auto add_range = [](int32_t first) {
        for (int32_t h = first; h < first + kPerThread; ++h) {
            Record r = channel(h, static_cast<uint8_t>(h));
            EXPECT_EQ(opstore_locked_add(r.data()), 1);
        }
    };
    std::thread a(add_range, 1000);
    std::thread b(add_range, 2000);
    a.join();
    b.join();
    for (int32_t first : {1000, 2000}) {
        for (int32_t h = first; h < first + kPerThread; ++h) {
            uint8_t* found = nullptr;
            ASSERT_EQ(opstore_locked_find(h, &found), 1) << h;
            EXPECT_EQ(found[0], static_cast<uint8_t>(h));
            uint8_t* same = nullptr;
            ASSERT_EQ(opstore_find(h, &same), 1);
            EXPECT_EQ(same, found);
        }
    }
    EXPECT_EQ(opstore_locked_remove(1000), 1);
    EXPECT_EQ(opstore_locked_remove(1000), -81);
    uint8_t* out = nullptr;
    EXPECT_EQ(opstore_locked_find(1000, &out), -81);
    EXPECT_EQ(opstore_locked_add(nullptr), -42);
}

}  // namespace

// The arena allocator: initialisation limits, best fit with splitting, coalescing, the pointers
// it ignores, and a long random run checked against a model of the arena.

#include "common/arena/arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

// The arena's 8-byte block header, read the way the allocator lays it out.
struct Header {
    // Zero in the arena's first block, which has none before it.
    uint32_t backLink;
    // Payload bytes without the header: one free block over 4096 bytes shows 4088.
    uint32_t size;
};

// Every test gets a new fixture and so a newly initialised arena. Blocks a test leaves allocated
// need no cleanup, because the memory is a member of the fixture.
class ArenaTest : public ::testing::Test {
protected:
    static constexpr size_t kSize = 4096;
    void SetUp() override { ASSERT_EQ(arena_init(memory_, kSize), 1); }
    Header first() const {
        Header h;
        // Copied out because the arena is a byte array; reading it through a Header pointer would
        // break the aliasing rules.
        std::memcpy(&h, memory_, sizeof h);
        return h;
    }
    // The arena is one free block again: the first header covers it all.
    void expect_whole() const {
        Header h = first();
        EXPECT_EQ(h.backLink, 0u);
        EXPECT_EQ(h.size, kSize - 8);
        EXPECT_EQ(arena_validate(), 1);
    }
    // The alignment makes the offsets 1, 2 and 4 used below mean what they say. The 64 spare bytes
    // let a 4096-byte arena start at offset 4 and keep the "outside" pointer at kSize + 16 within
    // this array.
    alignas(8) uint8_t memory_[kSize + 64] = {};
};

// Brackets the limits: 4095 bytes are refused and 4096 accepted, and offsets 1 and 2 are refused
// while 4 is accepted, so the start needs 4-byte alignment.
TEST_F(ArenaTest, InitRefusesMissingUnalignedTinyAndHugeArenas) {
    EXPECT_EQ(arena_init(nullptr, 4096), 0);
    EXPECT_EQ(arena_init(memory_, 4095), 0);
    EXPECT_EQ(arena_init(memory_ + 1, 4096), 0);
    EXPECT_EQ(arena_init(memory_ + 2, 4096), 0);
    EXPECT_EQ(arena_init(memory_, 268435456u + 4), 0);  // checked before the memory is touched
    EXPECT_EQ(arena_init(memory_ + 4, 4096), 1);
    // Moves the arena back to the start of memory_, where expect_whole reads the first header.
    EXPECT_EQ(arena_init(memory_, kSize), 1);
    expect_whole();
}

TEST_F(ArenaTest, SmallRequestsTakeTwentyBytesBackToBack) {
    auto* a = static_cast<uint8_t*>(arena_malloc(20));
    auto* b = static_cast<uint8_t*>(arena_malloc(1));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a, memory_ + 8);
    // 28 is an 8-byte header plus the 20-byte payload that a's block takes.
    EXPECT_EQ(b - a, 28);
    auto* c = static_cast<uint8_t*>(arena_malloc(21));
    EXPECT_EQ(c - b, 28) << "21 rounds to 24 after b's 20";
    EXPECT_EQ(arena_validate(), 1);
}

TEST_F(ArenaTest, FreeingInAnyOrderCoalescesToOneBlock) {
    // All six orders of three blocks, so a freed block meets a free neighbour before it, after it
    // and on both sides; in {0, 2, 1} the last free has to join both.
    const int orders[][3] = {{0, 1, 2}, {2, 1, 0}, {1, 0, 2}, {1, 2, 0}, {0, 2, 1}, {2, 0, 1}};
    for (const auto& order : orders) {
        void* blocks[3] = {arena_malloc(20), arena_malloc(20), arena_malloc(20)};
        for (int i : order) {
            arena_free(blocks[i]);
            EXPECT_EQ(arena_validate(), 1);
        }
        expect_whole();
    }
}

TEST_F(ArenaTest, IgnoresPointersThatAreNotLiveBlocks) {
    auto* a = static_cast<uint8_t*>(arena_malloc(40));
    auto* b = static_cast<uint8_t*>(arena_malloc(40));
    arena_free(a);
    arena_free(a);  // already free
    arena_free(b + 4);  // inside a payload, not a block
    arena_free(b + 1);  // unaligned
    arena_free(memory_ + kSize + 16);  // outside the arena
    arena_free(nullptr);
    EXPECT_EQ(arena_validate(), 1);
    EXPECT_EQ(arena_realloc(b + 4, 8), nullptr);
    EXPECT_EQ(arena_realloc(memory_ + kSize + 16, 8), nullptr);
    // b is still live after the ignored calls; if one of them had released or damaged it, the
    // arena would not come back whole.
    arena_free(b);
    expect_whole();
    // Ownership goes by address range, end excluded, and not by whether the address is a block.
    EXPECT_EQ(arena_owns(memory_), 1);
    EXPECT_EQ(arena_owns(memory_ + kSize - 1), 1);
    EXPECT_EQ(arena_owns(memory_ + kSize), 0);
    // Starts nonzero so that the zero below must have been written by arena_stats.
    size_t stats = 99;
    arena_stats(&stats);
    EXPECT_EQ(stats, 0u);
}

TEST_F(ArenaTest, BestFitPrefersTheExactSizeThenTheSmallestLarger) {
    // Free holes of 100, 60 and 60 bytes between blocks in use.
    void* hole100 = arena_malloc(100);
    // The 20-byte blocks stay allocated as separators; without them the freed holes would merge
    // into one.
    arena_malloc(20);
    void* hole60a = arena_malloc(60);
    arena_malloc(20);
    void* hole60b = arena_malloc(60);
    arena_malloc(20);
    arena_free(hole100);
    arena_free(hole60a);
    arena_free(hole60b);
    ASSERT_EQ(arena_validate(), 1);
    void* exact = arena_malloc(60);
    // The two 60-byte holes fit equally well, so the test does not fix which one comes first.
    EXPECT_TRUE(exact == hole60a || exact == hole60b);
    void* exact2 = arena_malloc(60);
    EXPECT_TRUE((exact2 == hole60a || exact2 == hole60b) && exact2 != exact);
    // 64 fits only the 100-byte hole; the 36 left over hold a header and a node, so it splits.
    EXPECT_EQ(arena_malloc(64), hole100);
    // 100 - 64 leaves 36, of which 8 become a header, so a 28-byte payload starts at 64 + 8 = 72.
    // It is an exact fit and wins over the large tail.
    EXPECT_EQ(arena_malloc(28), static_cast<uint8_t*>(hole100) + 72);
    EXPECT_EQ(arena_validate(), 1);
}

TEST_F(ArenaTest, SplitsOnlyWhenTheRestHoldsAFreeBlock) {
    // A rest must hold at least 28 bytes, an 8-byte header and the 20-byte minimum payload; the
    // two halves of this test sit on either side of that limit.
    void* a = arena_malloc(48);
    arena_malloc(20);  // keeps a's block from merging with the tail
    arena_free(a);
    // 48 - 20 = 28: split, the rest is a 20-byte free block.
    ASSERT_EQ(arena_malloc(20), a);
    Header h;
    std::memcpy(&h, static_cast<uint8_t*>(a) - 8, sizeof h);
    EXPECT_EQ(h.size, 20u);
    // The block joins its 20-byte rest again, 20 + 8 + 20 = 48, which restores the hole for the
    // second half.
    arena_free(a);
    ASSERT_EQ(arena_validate(), 1);
    // 48 - 24 = 24: no split, the whole 48 bytes go to the request.
    ASSERT_EQ(arena_malloc(24), a);
    std::memcpy(&h, static_cast<uint8_t*>(a) - 8, sizeof h);
    EXPECT_EQ(h.size, 48u);
    EXPECT_EQ(arena_validate(), 1);
}

TEST_F(ArenaTest, ReallocMovesTheContents) {
    // One byte more than the 4088 that an empty arena can give.
    EXPECT_EQ(arena_malloc(4089), nullptr);
    auto* a = static_cast<uint8_t*>(arena_realloc(nullptr, 16));
    ASSERT_NE(a, nullptr);
    // Fills 20 bytes although 16 were asked for, since that is the smallest payload a block has.
    for (int i = 0; i < 20; ++i) a[i] = static_cast<uint8_t>(i);
    auto* b = static_cast<uint8_t*>(arena_realloc(a, 200));
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(b[i], i);
    // Shrinking to 8 bytes still leaves a 20-byte payload, so all 20 values must survive.
    auto* c = static_cast<uint8_t*>(arena_realloc(b, 8));
    ASSERT_NE(c, nullptr);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(c[i], i);
    EXPECT_EQ(arena_realloc(c, 5000), nullptr) << "no room: the old block stays";
    EXPECT_EQ(c[19], 19);
    arena_free(c);
    expect_whole();
}

TEST_F(ArenaTest, RandomRunAgainstAModel) {
    // A fixed seed, and mt19937's sequence is set by the standard, so a failing run can be
    // repeated.
    std::mt19937 random(20261217);
    struct Live {
        size_t size;
        uint8_t fill;
    };
    // Ordered by address, which lets check_model compare each block with the one just below it.
    std::map<uint8_t*, Live> live;
    auto check_model = [&] {
        ASSERT_EQ(arena_validate(), 1);
        uint8_t* end = nullptr;
        for (const auto& [at, block] : live) {
            ASSERT_GE(at, memory_ + 8);
            ASSERT_LE(at + block.size, memory_ + kSize);
            // Two payloads must lie at least 8 bytes apart, because the second one's header sits
            // between them.
            ASSERT_TRUE(end == nullptr || at >= end + 8) << "blocks overlap";
            end = at + block.size;
            for (size_t i = 0; i < block.size; ++i) ASSERT_EQ(at[i], block.fill) << "contents changed";
        }
    };
    for (int step = 0; step < 4000; ++step) {
        // 0 to 4 allocate, 5 to 7 free and 8 or 9 reallocate; with nothing live the last two kinds
        // do no more than check the model.
        int action = static_cast<int>(random() % 10);
        if (action < 5) {
            size_t size = random() % 200;
            auto* at = static_cast<uint8_t*>(arena_malloc(size));
            if (at == nullptr) continue;
            uint8_t fill = static_cast<uint8_t>(random());
            std::memset(at, fill, size);
            live[at] = {size, fill};
        } else if (!live.empty() && action < 8) {
            auto it = std::next(live.begin(), static_cast<long>(random() % live.size()));
            arena_free(it->first);
            live.erase(it);
        } else if (!live.empty()) {
            auto it = std::next(live.begin(), static_cast<long>(random() % live.size()));
            size_t size = random() % 300;
            auto* at = static_cast<uint8_t*>(arena_realloc(it->first, size));
            // The entry stays in the model, so the next check demands that the old block is still
            // intact.
            if (at == nullptr) continue;
            Live block = it->second;
            // Erased before the new entry goes in, because the block may keep its address and the
            // erase would then remove the new entry. The copy above is needed since the erase
            // invalidates the iterator.
            live.erase(it);
            // Only bytes that existed before and still fit have known contents: growing 50 to 120
            // keeps checking 50, and shrinking 120 to 50 checks 50 as well.
            block.size = size < block.size ? size : block.size;
            live[at] = block;
        }
        check_model();
        // A failed ASSERT inside the lambda returns from the lambda alone, so the loop has to be
        // stopped here.
        if (HasFatalFailure()) return;
    }
    for (const auto& entry : live) arena_free(entry.first);
    expect_whole();
}

}  // namespace

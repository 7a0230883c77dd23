// The device's random source: small draws come from a pool, and no byte goes out twice.

#include "device_state.h"
#include "random_pool.h"

#include <muraven/device.h>
#include <tee_internal_api.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using muraven::internal::RandomPool;
using Bytes = std::vector<uint8_t>;

bool all_zero(std::span<const uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

Bytes generate(size_t n) {
    Bytes out(n);
    TEE_GenerateRandom(out.data(), static_cast<uint32_t>(n));
    return out;
}

class RandomTest : public ::testing::Test {
protected:
    void SetUp() override { muraven::device::reset(); }
    void TearDown() override { muraven::device::reset(); }
};

// Draws of mixed sizes across many refills of the pool: a byte served twice, or a draw that
// overlapped the one before, would repeat an 8-byte sequence of the output.
TEST_F(RandomTest, SmallDrawsNeverRepeatBytes) {
    const size_t sizes[] = {1, 8, 12, 13, 31, 64, 7, 63};
    std::string stream;
    for (size_t i = 0; stream.size() < 64 * 1024; ++i) {
        Bytes b = generate(sizes[i % std::size(sizes)]);
        stream.append(b.begin(), b.end());
    }
    std::set<std::string> windows;
    for (size_t at = 0; at + 8 <= stream.size(); ++at)
        ASSERT_TRUE(windows.insert(stream.substr(at, 8)).second) << "repeated at " << at;
}

TEST_F(RandomTest, LargeDrawsComeStraightFromTheHost) {
    for (size_t n : {RandomPool::kMaxPooledDraw + 1, RandomPool::kBlockSize + 1, size_t{100000}}) {
        Bytes a = generate(n), b = generate(n);
        EXPECT_FALSE(all_zero(a)) << n;
        EXPECT_NE(a, b) << n;
    }
}

// A forked child must not serve the bytes its parent serves next.
TEST_F(RandomTest, ForkedChildDrawsOtherBytesThanItsParent) {
    generate(8);  // the pool now holds bytes both processes would otherwise share
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Bytes b = generate(32);
        _exit(write(pipe_fds[1], b.data(), b.size()) == 32 ? 0 : 1);
    }
    close(pipe_fds[1]);
    Bytes child(32);
    ssize_t n = read(pipe_fds[0], child.data(), child.size());
    close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(n, 32);
    EXPECT_NE(child, generate(32));
}

TEST_F(RandomTest, PoolWipesWhatItServesAndWhatIsLeft) {
    RandomPool pool;
    EXPECT_TRUE(all_zero(pool.block_for_testing()));
    std::array<uint8_t, 8> out{};
    ASSERT_TRUE(pool.draw(out));
    auto block = pool.block_for_testing();
    EXPECT_TRUE(all_zero(block.first(8)));
    EXPECT_FALSE(all_zero(block.subspan(8)));
    EXPECT_FALSE(all_zero(out));

    RandomPool other;
    ASSERT_TRUE(other.draw(out));
    other = pool;  // assigning over a pool wipes it and copies nothing
    EXPECT_TRUE(all_zero(other.block_for_testing()));
    pool.clear();
    EXPECT_TRUE(all_zero(pool.block_for_testing()));

    // Draining the block to its last byte and one more refills it.
    for (size_t served = 0; served < RandomPool::kBlockSize; served += out.size()) ASSERT_TRUE(pool.draw(out));
    EXPECT_TRUE(all_zero(pool.block_for_testing()));
    ASSERT_TRUE(pool.draw(out));
    EXPECT_FALSE(all_zero(pool.block_for_testing().subspan(8)));
}

TEST_F(RandomTest, DeviceResetAndSeedingWipeThePool) {
    auto pool = [] { return muraven::internal::device_state().random_pool.block_for_testing(); };
    generate(8);
    EXPECT_FALSE(all_zero(pool()));
    muraven::device::reset();
    EXPECT_TRUE(all_zero(pool()));
    generate(8);
    const uint8_t seed[] = {1};
    muraven::device::set_random_seed(seed);
    EXPECT_TRUE(all_zero(pool()));
    generate(8);  // the seeded source leaves the pool alone
    EXPECT_TRUE(all_zero(pool()));
}

}  // namespace

namespace {

TEST_F(RandomTest, StuckSourceServesZerosUntilReleasedOrReset) {
    muraven::device::set_random_stuck_at_zero(true);
    EXPECT_TRUE(all_zero(generate(8)));
    EXPECT_TRUE(all_zero(generate(200)));
    muraven::device::set_random_stuck_at_zero(false);
    EXPECT_FALSE(all_zero(generate(32)));
    muraven::device::set_random_stuck_at_zero(true);
    muraven::device::reset();
    EXPECT_FALSE(all_zero(generate(32)));
}

}  // namespace

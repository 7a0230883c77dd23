// securechannel: the byte cursor, bounded strings, wipe, random bytes, CRC-32 and size rounding.
#include <gtest/gtest.h>
#include <muraven/device.h>
#include <platform/log_capture.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/base/bcur.h"
#include "core/base/bstr.h"
#include "core/base/crc32.h"
#include "core/base/random.h"
#include "core/base/size_round.h"
#include "core/base/wipe.h"

using namespace std::string_literals;

namespace {

// The null variants are separate operations because a step carries only a number, so it has no
// other way to ask for a missing source or destination.
enum class Op { kSkip, kSeek, kWrite, kFill, kPut, kRead, kReadNull, kWriteNull, kRemaining, kTell, kPeek, kRewind };

struct Step {
    Op op;
    // Length or target offset for skip, seek, write, fill and read; put, peek, remaining, tell and
    // rewind ignore it.
    uint32_t n;
    uint8_t status;   // after the step
    uint32_t offset;  // of the position after the step
    int64_t value;    // what remaining, tell and peek return; -1 when the step returns nothing
};

// Each scenario runs on a fresh cursor over 8 bytes of 0xEE; a failing step changes none of them.
struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

TEST(TvkBcur, Scenarios) {
    // A refused write or put gives status 7, read or peek 2, skip 6, seek 10 and fill 8.
    // Successful steps give 0, except seek and rewind, which keep the previous status. Write does
    // not move the position: after skip 3, writing 5 fits exactly and the offset stays 3, so
    // writing 6 is one too many.
    const Scenario scenarios[] = {
        {"write exactly the remaining bytes, then one more",
         {{Op::kSkip, 3, 0, 3, -1}, {Op::kWrite, 5, 0, 3, -1}, {Op::kWrite, 6, 7, 3, -1}}},
        {"seek to the end: put and peek fail",
         {{Op::kSeek, 8, 0, 8, -1}, {Op::kPut, 0, 7, 8, -1}, {Op::kPeek, 0, 2, 8, 0}, {Op::kRemaining, 0, 0, 8, 0}}},
        {"a successful call clears the status of a failed one",
         {{Op::kWrite, 9, 7, 0, -1}, {Op::kRemaining, 0, 0, 0, 8}}},
        {"skip, seek, fill and read past the end",
         {{Op::kSkip, 2, 0, 2, -1},
          {Op::kSkip, 7, 6, 2, -1},
          {Op::kSeek, 9, 10, 2, -1},
          {Op::kFill, 7, 8, 2, -1},
          {Op::kRead, 7, 2, 2, -1},
          {Op::kTell, 0, 0, 2, 2}}},
        {"missing source or destination", {{Op::kWriteNull, 1, 7, 0, -1}, {Op::kReadNull, 1, 2, 0, -1}}},
        {"lengths near 2^32 do not wrap", {{Op::kSkip, 1, 0, 1, -1}, {Op::kWrite, 0xFFFFFFFFu, 7, 1, -1},
                                          {Op::kSkip, 0xFFFFFFFFu, 6, 1, -1}}},
        {"seek and rewind leave the status", {{Op::kWrite, 9, 7, 0, -1}, {Op::kSeek, 4, 7, 4, -1},
                                              {Op::kRewind, 0, 7, 0, -1}, {Op::kPeek, 0, 0, 0, 0xEE}}},
    };
    platform::log::Capture quiet;
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.name);
        uint8_t buffer[8];
        std::memset(buffer, 0xEE, sizeof buffer);
        // Sixteen bytes cover the small lengths, but the 0xFFFFFFFF write has to be refused before
        // its source is read.
        uint8_t scratch[16] = {};
        // The cursor must start zeroed, since binding depends on what it already holds: one that
        // is already bound refuses a new buffer.
        bcur c{};
        bcur_init(&c, buffer, sizeof buffer);
        ASSERT_EQ(c.status, BCUR_OK);
        for (size_t i = 0; i < s.steps.size(); ++i) {
            const Step& step = s.steps[i];
            SCOPED_TRACE(i);
            int64_t value = -1;
            // Taken before each step rather than once per scenario, because earlier steps may
            // legitimately write: in the first scenario bytes 3 to 7 are already zero when the
            // write of 6 is refused.
            std::vector<uint8_t> before(buffer, buffer + sizeof buffer);
            switch (step.op) {
                case Op::kSkip: bcur_skip(&c, step.n); break;
                case Op::kSeek: bcur_seek(&c, step.n); break;
                case Op::kWrite: bcur_write(&c, scratch, step.n); break;
                case Op::kWriteNull: bcur_write(&c, nullptr, step.n); break;
                case Op::kFill: bcur_fill(&c, 0x11, step.n); break;
                case Op::kPut: bcur_put_u8(&c, 0x22); break;
                case Op::kRead: bcur_read(&c, scratch, step.n); break;
                case Op::kReadNull: bcur_read(&c, nullptr, step.n); break;
                case Op::kRemaining: value = bcur_remaining(&c); break;
                case Op::kTell: value = bcur_tell(&c); break;
                // Peek returns 0 when it fails at the end, so only the status tells that apart
                // from a real zero byte.
                case Op::kPeek: value = bcur_peek_u8(&c); break;
                case Op::kRewind: bcur_rewind(&c); break;
            }
            EXPECT_EQ(c.status, step.status);
            EXPECT_EQ(c.position - c.base, static_cast<ptrdiff_t>(step.offset));
            EXPECT_EQ(value, step.value);
            // This also covers a seek or rewind that succeeds while an older failure status is
            // still standing; neither may touch the buffer.
            if (step.status != BCUR_OK) {
                EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + sizeof buffer), before) << "a failed call wrote";
            }
        }
    }
}

// One cursor runs through the whole test, so order matters: it must stay bound to the first buffer
// until the corruption checks are done, and only then is it zeroed.
TEST(TvkBcur, BindingCorruptionAndNullCursor) {
    platform::log::Capture quiet;
    uint8_t first[4] = {1, 2, 3, 4};
    uint8_t second[4] = {};
    bcur c{};
    bcur_init(&c, first, 4);
    bcur_init(&c, second, 4);
    EXPECT_EQ(c.status, BCUR_BIND_REFUSED);
    EXPECT_EQ(c.base, first);
    EXPECT_EQ(c.size, 4u);

    // The size is signed, so a negative one must be refused rather than taken as a huge unsigned
    // length.
    for (int32_t size : {0, -1}) {
        bcur unbound{};
        bcur_init(&unbound, first, size);
        EXPECT_EQ(unbound.status, BCUR_BIND_REFUSED);
        EXPECT_EQ(unbound.base, nullptr);
    }
    bcur unbound{};
    bcur_init(&unbound, nullptr, 4);
    EXPECT_EQ(unbound.base, nullptr);
    uint8_t out = 0x55;
    bcur_read(&unbound, &out, 1);  // unbound: logged, nothing read
    EXPECT_EQ(out, 0x55);
    // A write without a buffer is reported as a write past the end, not as corruption.
    bcur_write(&unbound, &out, 1);
    EXPECT_EQ(unbound.status, BCUR_WRITE_PAST_END);

    // A position outside its buffer is corrupt: reported, and nothing is touched.
    c.position = c.base + 5;
    // With size 4, base + 4 is still the valid end position; base + 5 is the first one outside.
    EXPECT_EQ(bcur_remaining(&c), 0u);
    EXPECT_EQ(c.status, BCUR_CORRUPT);
    bcur_put_u8(&c, 9);
    EXPECT_EQ(c.status, BCUR_CORRUPT);
    // The other side of the range: tell must answer 0 here, not an offset of -1 wrapped to a large
    // number.
    c.position = c.base - 1;
    EXPECT_EQ(bcur_tell(&c), 0u);
    EXPECT_EQ(c.status, BCUR_CORRUPT);
    EXPECT_EQ(std::vector<uint8_t>(first, first + 4), (std::vector<uint8_t>{1, 2, 3, 4}));

    bcur_zero(&c);
    EXPECT_EQ(c.base, nullptr);
    EXPECT_EQ(c.size, 0u);
    // A null cursor only logs.
    bcur_skip(nullptr, 1);
    bcur_write(nullptr, first, 1);
    EXPECT_EQ(bcur_remaining(nullptr), 0u);
    EXPECT_EQ(bcur_peek_u8(nullptr), 0);
}

TEST(TvkBstr, Table) {
    // bstr_len reads at most its bound: the text below has no terminator inside it.
    auto unterminated = std::make_unique<char[]>(3);
    // Copies the letters without a terminator into an allocation of exactly 3 bytes, so reading a
    // fourth would leave the heap block, which a sanitizer build reports.
    std::memcpy(unterminated.get(), "abc", 3);
    EXPECT_EQ(bstr_len(unterminated.get(), 3), 3u);
    EXPECT_EQ(bstr_len("abcdefghij", 3), 3u);
    EXPECT_EQ(bstr_len("ab", 10), 2u);
    EXPECT_EQ(bstr_len(nullptr, 10), 0u);

    // The size includes the terminator, and the result is the source length capped at the size.
    // "abcdef" into 4 writes "abc" and returns 4; a result equal to a nonzero size therefore means
    // the text was cut.
    struct {
        const char* source;
        size_t size;
        const char* written;  // null: nothing written
        size_t result;
    } copies[] = {
        {"abcdef", 4, "abc", 4}, {"ab", 8, "ab", 2}, {"abc", 0, nullptr, 0}, {"", 4, "", 0}, {"abcd", 4, "abc", 4},
    };
    for (const auto& c : copies) {
        SCOPED_TRACE(c.source);
        char dest[8];
        std::memset(dest, 'x', sizeof dest);
        EXPECT_EQ(bstr_copy(dest, c.source, c.size), c.result);
        if (c.written == nullptr) {
            EXPECT_EQ(dest[0], 'x');
        } else {
            EXPECT_STREQ(dest, c.written);
        }
    }

    // Here the result can exceed the size: "abc" plus "defgh" returns 3 + 5 = 8 although only
    // "abcde" fits in 6. In the last row the destination counts as 6, its length within the size,
    // and 6 + 2 gives 8.
    struct {
        const char* dest;
        const char* source;
        size_t size;
        const char* expected;
        size_t result;
    } appends[] = {
        {"ab", "cd", 8, "abcd", 4},
        {"abc", "defgh", 6, "abcde", 8},
        {"abcdef", "gh", 6, nullptr, 8},  // no terminator within the size: nothing appended
    };
    for (const auto& a : appends) {
        SCOPED_TRACE(a.dest);
        // Zero filling supplies the terminator that the copy below omits. In the last row it sits
        // at index 6, just outside the size of 6 but inside the array, so the string comparison
        // stays bounded.
        char dest[16] = {};
        std::memcpy(dest, a.dest, std::strlen(a.dest));
        EXPECT_EQ(bstr_append(dest, a.source, a.size), a.result);
        EXPECT_STREQ(dest, a.expected ? a.expected : a.dest);
    }
}

TEST(TvkWipe, LeavesZerosAndReturnsTheBuffer) {
    // An odd length, not a multiple of any word size, so leftover tail bytes are checked too.
    uint8_t key[37];
    std::memset(key, 0x5A, sizeof key);
    EXPECT_EQ(secure_wipe(key, sizeof key), key);
    for (uint8_t b : key) EXPECT_EQ(b, 0);
    EXPECT_EQ(secure_wipe(nullptr, 4), nullptr);
}

TEST(TvkRandom, DrawsAndRefusals) {
    muraven::device::reset();
    platform::log::Capture quiet;
    uint8_t buffer[32];
    std::memset(buffer, 0xAB, sizeof buffer);
    // A zero length counts as a refusal, returning 0 rather than 1, and leaves the buffer alone.
    EXPECT_EQ(rand_bytes(0, buffer), 0);
    for (uint8_t b : buffer) EXPECT_EQ(b, 0xAB);
    EXPECT_EQ(rand_bytes(16, nullptr), 0);
    uint8_t a[32], b[32];
    EXPECT_EQ(rand_bytes(sizeof a, a), 1);
    EXPECT_EQ(rand_bytes(sizeof b, b), 1);
    // Two random 32-byte draws match by chance with probability 2^-256, so equality means the
    // generator repeated itself.
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

TEST(TvkCrc32, KnownAnswersAndContinuation) {
    auto crc = [](const std::string& s) {
        return crc32_update(0, reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint32_t>(s.size()));
    };
    EXPECT_EQ(crc("abc"), 0x352441C2u);
    EXPECT_EQ(crc("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc(""), 0u);
    // The s suffix keeps the embedded zero and what follows, 25 bytes in all; a plain literal
    // would stop after 15.
    const std::string whole = "client identity\0with more"s;
    uint32_t first = crc32_update(0, reinterpret_cast<const uint8_t*>(whole.data()), 7);
    // The returned value serves directly as the next start value, so 7 bytes and then the other 18
    // must equal one pass over all 25.
    EXPECT_EQ(crc32_update(first, reinterpret_cast<const uint8_t*>(whole.data()) + 7,
                           static_cast<uint32_t>(whole.size() - 7)),
              crc(whole));
}

// Cross-check against Python's zlib.crc32 over random data of awkward lengths (one Python run:
// starting processes from a sanitizer build is slow).
TEST(TvkCrc32, MatchesZlib) {
    // The fixed seed gives the same data on every run, so a mismatch can be reproduced.
    std::mt19937 gen(32);
    const size_t lengths[] = {1, 255, 4099};
    std::vector<std::vector<uint8_t>> data;
    // The \n is a real newline inside the quoted script, needed because Python does not allow a
    // for statement after a semicolon. It prints one decimal per file, in argument order.
    std::string cmd = "python3 -c 'import zlib,sys\nfor f in sys.argv[1:]: print(zlib.crc32(open(f,\"rb\").read()))'";
    for (size_t length : lengths) {
        data.emplace_back(length);
        for (auto& b : data.back()) b = static_cast<uint8_t>(gen());
        std::string path = testing::TempDir() + "tvk_crc_" + std::to_string(length);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before Python opens it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.back().data()), length);
        cmd += " " + path;
    }
    // popen succeeds as long as the shell starts, so a missing python3 shows up only in the exit
    // status and the number of values read.
    FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<unsigned long> expected;
    unsigned long value = 0;
    while (std::fscanf(p, "%lu", &value) == 1) expected.push_back(value);
    int status = pclose(p);
    // Runs after pclose has waited for Python to finish with the files, and before the skip, so
    // they are removed on that path too.
    for (size_t length : lengths) std::remove((testing::TempDir() + "tvk_crc_" + std::to_string(length)).c_str());
    if (status != 0 || expected.size() != data.size()) GTEST_SKIP() << "python3 with zlib not available";
    for (size_t i = 0; i < data.size(); ++i) {
        EXPECT_EQ(crc32_update(0, data[i].data(), static_cast<uint32_t>(data[i].size())), expected[i]) << lengths[i];
    }
}

TEST(TvkSizeRound, Table) {
    // Rounds up to a multiple of 8, as 20 to 24. The last two rows fit dropping the top bit first:
    // 0x80000001 becomes 1 and then 8, and 0xFFFFFFFF becomes 0x7FFFFFFF and then 0x80000000.
    struct {
        uint32_t in, out;
    } cases[] = {{0, 0}, {1, 8}, {8, 8}, {9, 16}, {20, 24}, {720, 720}, {0x80000001u, 8}, {0xFFFFFFFFu, 0x80000000u}};
    for (const auto& c : cases) EXPECT_EQ(size_round8(c.in), c.out) << std::hex << c.in;
}

}  // namespace

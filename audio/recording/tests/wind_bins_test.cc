// The four-bin form of the per-bin suppression against the one-bin form, word for word.
#include "wind/wind_bins.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using tessalune::wind::BinChannel;

// Sixteen whole groups of four, so no partial group is left over for the four-bin form.
constexpr int kBins = 64;

// One channel's arrays, filled at random within the case's ranges.
struct Channel {
    std::vector<ComplexInt> bins, out;
    std::vector<int32_t> power;
    std::vector<int16_t> u1re, u1im, u2re, u2im;
    // The pointers lead into this object's own vectors, so a view is valid only while the object
    // lives and its vectors do not grow. Copying a Channel copies the storage, so a copy needs a
    // view of its own.
    BinChannel View() {
        return {bins.data(), power.data(), out.data(), u1re.data(), u1im.data(), u2re.data(), u2im.data()};
    }
    bool operator==(const Channel& o) const {
        // Indexes b by the length of a, so both must be equally long; Make gives every array kBins
        // entries.
        const auto same = [](const std::vector<ComplexInt>& a, const std::vector<ComplexInt>& b) {
            for (size_t i = 0; i < a.size(); ++i) {
                if (a[i].re != b[i].re || a[i].im != b[i].im) return false;
            }
            return true;
        };
        return same(bins, o.bins) && same(out, o.out) && u1re == o.u1re && u1im == o.u1im &&
               u2re == o.u2re && u2im == o.u2im;
    }
};

struct Range {
    const char* name;
    int32_t bin;       // bins and previous outputs within +-bin
    int32_t power;     // powers and cross spectrum within +-power
    int32_t minPower;  // lowest power (zero and below take the floor gain)
    int16_t phase;     // unit phase parts within +-phase
};

// The draws follow a fixed order, braced pairs included (they evaluate left to right), so the
// generator's state alone decides the data.
Channel Make(const Range& r, std::mt19937& rng) {
    // The span is symmetric: with bin at INT32_MAX the lowest word is -INT32_MAX, and INT32_MIN
    // does not occur.
    std::uniform_int_distribution<int32_t> bin(-r.bin, r.bin), power(r.minPower, r.power);
    std::uniform_int_distribution<int> phase(-r.phase, r.phase);
    Channel c;
    for (int k = 0; k < kBins; ++k) {
        c.bins.push_back({bin(rng), bin(rng)});
        c.out.push_back({bin(rng), bin(rng)});
        c.power.push_back(power(rng));
        c.u1re.push_back(static_cast<int16_t>(phase(rng)));
        c.u1im.push_back(static_cast<int16_t>(phase(rng)));
        c.u2re.push_back(static_cast<int16_t>(phase(rng)));
        c.u2im.push_back(static_cast<int16_t>(phase(rng)));
    }
    return c;
}

TEST(WindBins, FourBinLanesMatchOneBinAtATime) {
    // The skip returns from the test, so SuppressBinLanes is not reached on a CPU without the
    // instructions.
    if (!tessalune::wind::HasBinLanes()) GTEST_SKIP() << "no AVX2 on this CPU";
    const Range ranges[] = {
        {"program level", 1 << 24, 1 << 20, 0, 16384},
        {"normalised powers at their 29-bit limit", 1 << 28, (1 << 29) - 1, 0, 16384},
        {"full-scale words everywhere", INT32_MAX, (1 << 29) - 1, 0, INT16_MAX},
        {"tiny, zero and negative powers", 1 << 12, 64, -64, 16384},
    };
    for (const Range& r : ranges) {
        // Reseeding per range keeps each range's data independent of the others. The three
        // allowances inside it continue one stream and so see different data.
        std::mt19937 rng(7);
        for (int32_t allowance : {0, 517, 1126}) {
            std::uniform_int_distribution<int32_t> cross(-r.power, r.power);
            std::vector<int32_t> xRe(kBins), xIm(kBins);
            for (int k = 0; k < kBins; ++k) xRe[k] = cross(rng), xIm[k] = cross(rng);
            Channel left = Make(r, rng), right = Make(r, rng);
            // Copied before either form runs, because out holds the previous outputs going in and
            // the results coming out. Both forms must start from the same words.
            Channel laneLeft = left, laneRight = right;
            for (int k = 0; k < kBins; ++k) {
                tessalune::wind::SuppressBin(xRe.data(), xIm.data(), allowance, left.View(), right.View(), k);
            }
            tessalune::wind::SuppressBinLanes(xRe.data(), xIm.data(), allowance, laneLeft.View(),
                                              laneRight.View(), kBins);
            EXPECT_TRUE(laneLeft == left) << r.name << ", allowance " << allowance;
            EXPECT_TRUE(laneRight == right) << r.name << ", allowance " << allowance;
        }
    }
}

}  // namespace

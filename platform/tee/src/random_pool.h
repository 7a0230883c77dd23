// A block of the host's random bytes from which small draws are served, so that an operation
// handle or a nonce does not pay a whole call into the host's generator (its locking, its fork
// and reseed checks). Every byte goes out once: it is wiped as it is served, and whatever is
// left is wiped when the pool is cleared, refilled or assigned over.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace muraven::internal {

class RandomPool {
public:
    // Draws above this size go straight to the host's generator.
    static constexpr size_t kMaxPooledDraw = 64;
    // A call into the host's generator costs a few microseconds whatever it returns, and bytes
    // beyond the first cost little: a larger block spreads that call over more draws.
    static constexpr size_t kBlockSize = 4096;

    RandomPool() = default;
    // A copy starts empty, and assigning over a pool wipes it: no two pools hold the same bytes.
    RandomPool(const RandomPool&) {}
    RandomPool& operator=(const RandomPool&) {
        clear();
        return *this;
    }
    ~RandomPool() { clear(); }

    // Fills `out` with fresh random bytes; false only when the host's generator fails.
    bool draw(std::span<uint8_t> out);
    // Wipes the bytes not yet served; the next small draw refills the block.
    void clear();

    std::span<const uint8_t> block_for_testing() const { return block_; }

private:
    std::array<uint8_t, kBlockSize> block_{};
    size_t next_ = kBlockSize;  // the first byte not yet served
};

}  // namespace muraven::internal

// Small draws served from a block of the host's generator.

#include "random_pool.h"

#include <openssl/rand.h>

#include <string.h>

namespace muraven::internal {

// Serves small draws from the tail of block_ that starts at next_, and refills the whole block
// when a draw is longer than that tail.
bool RandomPool::draw(std::span<uint8_t> out) {
    if (out.empty()) return true;
    if (out.size() > kMaxPooledDraw) return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
    if (out.size() > block_.size() - next_) {
        // A draw is not split across blocks: with 10 bytes left and 16 asked for, the 10 are wiped
        // unused. next_ then sits at the end, so a failed refill leaves the pool empty.
        clear();
        if (RAND_bytes(block_.data(), static_cast<int>(block_.size())) != 1) {
            explicit_bzero(block_.data(), block_.size());
            return false;
        }
        next_ = 0;
    }
    uint8_t* served = block_.data() + next_;
    memcpy(out.data(), served, out.size());
    explicit_bzero(served, out.size());
    next_ += out.size();
    return true;
}

void RandomPool::clear() {
    explicit_bzero(block_.data() + next_, block_.size() - next_);
    next_ = block_.size();
}

}  // namespace muraven::internal

// The floor that interface-call benchmarks are compared with: a raw ping-pong of the same
// byte counts over a Unix socket pair to a forked peer, with no transport logic at all.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace platform::hidl::testing {

class SocketFloor {
public:
    // Starts a peer that answers every `ping` bytes it reads with `pong` bytes.
    SocketFloor(size_t ping, size_t pong);
    ~SocketFloor();
    SocketFloor(const SocketFloor&) = delete;
    SocketFloor& operator=(const SocketFloor&) = delete;

    bool ok() const { return peer_ > 0; }
    // One ping out and its pong back; false once the peer is gone.
    bool roundTrip();
    size_t pingBytes() const { return ping_; }
    size_t pongBytes() const { return pong_; }

private:
    size_t ping_, pong_;
    int fd_[2] = {-1, -1};
    pid_t peer_ = -1;
    std::vector<char> buffer_;
};

}  // namespace platform::hidl::testing

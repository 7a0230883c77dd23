// One message with its descriptors over a SOCK_SEQPACKET Unix socket.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <vector>

namespace muraven::wire {

// Sends `size` bytes and the descriptors (SCM_RIGHTS) as one message; false on failure.
bool send_message(int sock, const void* data, size_t size, const int* fds, size_t fd_count);
// The same, gathered from `count` pieces.
bool send_message(int sock, const iovec* pieces, size_t count, const int* fds, size_t fd_count);

// Receives one message of at most `capacity` bytes; the descriptors that came with it are
// appended to `fds` (the caller closes them). Returns the message size, 0 when the peer closed,
// -1 on failure or on a truncated message or descriptor list (whose descriptors are closed).
ssize_t receive_message(int sock, void* buffer, size_t capacity, std::vector<int>* fds);
// The same, scattered over `count` pieces in order.
ssize_t receive_message(int sock, const iovec* pieces, size_t count, std::vector<int>* fds);

}  // namespace muraven::wire

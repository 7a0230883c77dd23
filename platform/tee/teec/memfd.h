// Shared memory files for tee-host: memfds sealed against shrinking, so the TEE can map them.
#pragma once

#include <cstddef>

namespace muraven::teec {

// A memfd of `size` bytes (at least one page of file is never needed: size 0 gives an empty
// file), sealed against shrinking and growing; -1 on failure.
int make_shared_file(size_t size);

}  // namespace muraven::teec

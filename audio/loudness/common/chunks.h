// Runs a block on a stream of frames in chunks of at most a fixed size, so that its work
// buffers stay fixed in size.
#pragma once

#include <algorithm>

namespace plenivox {

// Calls fn(first frame, frame count) for each chunk in turn; returns the frames handled.
template <typename Fn>
int ForEachChunk(int frames, int chunk, Fn&& fn) {
    for (int done = 0; done < frames; done += chunk) fn(done, std::min(chunk, frames - done));
    return std::max(frames, 0);
}

}  // namespace plenivox

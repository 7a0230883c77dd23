// Where the scatter-gather buffers of a message stand, for the wire tests of HIDL packages.
// Header-only: it asserts with GoogleTest, which only the test binaries link.
#pragma once

#include <gtest/gtest.h>
#include <platform/ipc/message.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::hidl::testing {

// One buffer as expected: its parent and the offset of its pointer there (0 and 0 for a buffer
// without parent, as the carrier keeps them), and its size (0 for a null buffer).
struct Placed {
    bool has_parent;
    uint32_t parent;
    uint64_t offset;
    size_t size;
};

// The message's buffers are exactly `expect`, in order.
inline void expectBuffers(const platform::ipc::Message& m, const std::vector<Placed>& expect) {
    ASSERT_EQ(m.buffers.size(), expect.size());
    for (size_t i = 0; i < expect.size(); ++i) {
        EXPECT_EQ(m.buffers[i].has_parent, expect[i].has_parent) << i;
        EXPECT_EQ(m.buffers[i].parent, expect[i].parent) << i;
        EXPECT_EQ(m.buffers[i].parent_offset, expect[i].offset) << i;
        EXPECT_EQ(m.buffers[i].data ? m.buffers[i].size : 0, expect[i].size) << i;
    }
}

}  // namespace platform::hidl::testing

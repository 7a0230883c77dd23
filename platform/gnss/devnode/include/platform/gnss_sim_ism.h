// The chip's ISM rings as simulated chip memory holds them: the DDR window (1024 blocks of
// 1 KiB from its start address), its control block in block 0 (five 24-byte channel
// descriptors) and ring blocks whose content says which block they are. A test writes them
// into the chip driver's memory or into the modem's CP memory, which its copy engine reads.
#pragma once

#include <stdint.h>

#include <functional>
#include <vector>

namespace platform::gnss {

class SimChipDriver;
class SimModem;

struct IsmDescriptor {
    uint64_t write_position = 0;
    uint32_t stream_word = 0;
    uint16_t ring_blocks = 0;
    uint16_t first_block = 0;
    uint8_t stopped = 0;
    uint8_t channel = 0;
    uint8_t format = 0;
    uint8_t sample_format = 0;
};

class SimIsmWindow {
public:
    static constexpr uint32_t kBlock = 1024;
    static constexpr uint32_t kBlocks = 1024;
    static constexpr uint32_t kNoBlock = 0xFFFFFFFF;
    using Writer = std::function<void(uint32_t address, const std::vector<uint8_t>& bytes)>;

    // Writes every block of the window (block 0 with an empty control block).
    SimIsmWindow(uint32_t window_start, Writer writer);
    static Writer writer_of(SimChipDriver& driver);
    static Writer writer_of(SimModem& modem);

    // One write of the descriptor's 24 bytes, so a reader never sees half of it.
    void set_descriptor(int index, const IsmDescriptor& descriptor);
    // The block a delivered 1 KiB block is, or kNoBlock when its content is not a window
    // block's (a wrong range or corrupted data).
    static uint32_t block_of(const uint8_t* block);

private:
    uint32_t start_;
    Writer writer_;
};

}  // namespace platform::gnss

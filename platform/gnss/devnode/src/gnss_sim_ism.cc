/*
 * Fills a 1 MiB window with blocks whose content follows from their number, and recognises a
 * delivered block by the same rule. The constructor sends the whole window through the writer, and
 * set_descriptor then replaces single descriptors in block 0. block_of is static and looks only at
 * the delivered bytes.
 */
#include <platform/gnss_sim_ism.h>

#include <platform/gnss_sim_chip.h>
#include <platform/gnss_sim_modem.h>

namespace platform::gnss {
namespace {

// Bytes 0..119 of block 0 are the control block; every block carries its number at the
// end (bytes 1020..1023: number, then "IS") and a pattern of that number in between.
constexpr uint32_t kControlBytes = 120;
constexpr uint32_t kTag = SimIsmWindow::kBlock - 4;

// Wraps at 256: block 40, byte 0 is 280, stored as 24. Blocks 256 apart share a pattern, so the
// number in the tag is needed to tell them apart.
uint8_t pattern(uint32_t block, uint32_t i) { return static_cast<uint8_t>(block * 7 + i); }

void put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

SimIsmWindow::SimIsmWindow(uint32_t window_start, Writer writer) : start_(window_start), writer_(std::move(writer)) {
    std::vector<uint8_t> window(kBlocks * kBlock, 0);
    for (uint32_t b = 0; b < kBlocks; b++) {
        uint8_t* block = &window[b * kBlock];
        for (uint32_t i = b == 0 ? kControlBytes : 0; i < kTag; i++) block[i] = pattern(b, i);
        block[kTag] = static_cast<uint8_t>(b);
        block[kTag + 1] = static_cast<uint8_t>(b >> 8);
        block[kTag + 2] = 'I';
        block[kTag + 3] = 'S';
    }
    writer_(start_, window);
}

SimIsmWindow::Writer SimIsmWindow::writer_of(SimChipDriver& driver) {
    // The driver is captured by reference and must outlive the writer and any window holding it.
    return [&driver](uint32_t address, const std::vector<uint8_t>& bytes) { driver.write_memory(address, bytes); };
}

SimIsmWindow::Writer SimIsmWindow::writer_of(SimModem& modem) {
    return [&modem](uint32_t address, const std::vector<uint8_t>& bytes) { modem.write_cp_memory(address, bytes); };
}

void SimIsmWindow::set_descriptor(int index, const IsmDescriptor& d) {
    std::vector<uint8_t> bytes;
    put(bytes, d.write_position, 8);
    put(bytes, d.stream_word, 4);
    put(bytes, d.ring_blocks, 2);
    put(bytes, d.first_block, 2);
    for (uint8_t b : {d.stopped, d.channel, d.format, d.sample_format}) bytes.push_back(b);
    // Pads the 20 bytes so far to the 24-byte stride, so index 2 lands 48 bytes into the window.
    put(bytes, 0, 4);
    writer_(start_ + static_cast<uint32_t>(index) * 24, bytes);
}

uint32_t SimIsmWindow::block_of(const uint8_t* block) {
    if (block[kTag + 2] != 'I' || block[kTag + 3] != 'S') return kNoBlock;
    const uint32_t b = block[kTag] | block[kTag + 1] << 8;
    if (b >= kBlocks) return kNoBlock;
    // Block 0 is compared from byte 120 on, because set_descriptor changes the bytes before that.
    for (uint32_t i = b == 0 ? kControlBytes : 0; i < kTag; i++)
        if (block[i] != pattern(b, i)) return kNoBlock;
    return b;
}

}  // namespace platform::gnss

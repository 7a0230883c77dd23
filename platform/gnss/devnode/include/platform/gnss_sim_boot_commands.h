// The boot-loader commands a simulated Zelmar chip answers by itself, whichever node carries
// them (the chip driver's boot-command ioctl, the modem's boot-command SIT message): read and
// write one memory word, latch the real-time clock, read its frequency.
#pragma once

#include <stdint.h>

#include <functional>

namespace platform::gnss {

constexpr uint16_t kBlcReadWord = 5;
constexpr uint16_t kBlcWriteWord = 6;
constexpr uint16_t kBlcLatchRtc = 35;
constexpr uint16_t kBlcRtcFrequency = 36;

struct SimRtc {
    uint32_t latch = 0x12345678;  // what the next latch reads
    float frequency = 32768.0f;   // Hz, answered as the float's bits
};

struct SimWordMemory {
    std::function<uint32_t(uint32_t address)> read;
    std::function<void(uint32_t address, uint32_t value)> write;
};

// The result word of `command`; false (result 0) for a command the chip does not know.
bool sim_boot_command(uint16_t command, uint32_t value1, uint32_t value2, const SimRtc& rtc,
                      const SimWordMemory& memory, uint32_t* result);

}  // namespace platform::gnss

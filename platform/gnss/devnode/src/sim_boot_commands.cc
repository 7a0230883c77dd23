/*
 * Answers one boot command by calling a word-memory callback or reading a clock field. Writes,
 * unknown commands and reads without a callback answer 0, and the return value alone tells an
 * unknown command apart.
 */
#include <platform/gnss_sim_boot_commands.h>

#include <string.h>

namespace platform::gnss {

bool sim_boot_command(uint16_t command, uint32_t value1, uint32_t value2, const SimRtc& rtc,
                      const SimWordMemory& memory, uint32_t* result) {
    uint32_t answer = 0;
    bool known = true;
    switch (command) {
        case kBlcReadWord:
            answer = memory.read ? memory.read(value1) : 0;
            break;
        case kBlcWriteWord:
            if (memory.write) memory.write(value1, value2);
            break;
        case kBlcLatchRtc:
            answer = rtc.latch;
            break;
        case kBlcRtcFrequency:
            // Copies the first four bytes of frequency as a bit pattern, with no numeric
            // conversion.
            memcpy(&answer, &rtc.frequency, sizeof answer);
            break;
        default:
            known = false;
            break;
    }
    if (result) *result = answer;
    return known;
}

}  // namespace platform::gnss
